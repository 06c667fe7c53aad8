/*
 * Supplies hostile inputs for the tests that compare two readings of one body: a fixed table of
 * shapes, each a name, its markup and a compacts flag, and two generators that return as many
 * random documents as asked. Each generator seeds its own mt19937 with a fixed value on every
 * call, so a given count always yields the same documents in the same order, and the first k
 * documents of any larger count are the same as those of count k. That lets a failure reported by
 * its index be replayed. generated() strings together random start tags with attributes, end tags,
 * comment-like openers and text, while nested() joins 4 to 15 fixed fragments.
 */
#pragma once
// Markup that makes a parser read a body otherwise than it looks: a table
// of shapes and a generator of random documents, for the tests that compare
// two readings of one body.
#include <random>
#include <string>
#include <vector>

namespace hostile {

// `compacts`: with every run compacted, the runs are put back; otherwise
// the body is parsed as it is, either because nothing is compacted or
// because a marker did not land where it is safe.
struct Shape {
    // Label the round-trip checks pass to SCOPED_TRACE, so a failure names its shape.
    const char* name;
    std::string html;
    bool compacts;
};

// The shapes that make a parser read text differently from how it looks.
inline std::vector<Shape> shapes() {
    // The text repeated in most shapes; run.substr(0, 5) is "Lorem", used where a short piece goes
    // into an address or an unquoted value.
    const std::string run = "Lorem ipsum dolor sit amet, consectetur";
    // The vector is built anew on each call, so callers may keep or change their copy.
    return {
        {"paragraphs", "<html><body><p>" + run + "</p>\n<p> " + run + " </p></body></html>", true},
        {"links and images",
         "<a href=\"https://evil.example/login/" + run.substr(0, 5) + "\">bank.example " + run +
             "</a><img src='https://cdn.example/a.png' width=1 height=1><img src=\"https://cdn.example/hero.jpg\">",
         true},
        {"duplicate attributes: the first wins",
         R"(<a href="https://evil.example/" href="https://bank.example/">bank.example</a>)"
         R"(<img src="https://cdn.example/p.gif" style="display:none" STYLE="display:block">)",
         true},
        {"a base", R"(<base href="https://evil.example/"><a href="login/page">bank.example is here</a>)", true},
        {"foster parenting out of a table",
         "<table>" + run + "<tr><td>" + run + "</td></tr>  " + run + "<a href=\"https://evil.example/\">bank.example</a></table>",
         true},
        {"text in a table that is only white space", "<table> \n <tr><td>x</td></tr>\n</table>", true},
        {"a hidden input stays in the table", "<table><input type=\"hidden\" name=\"a\"><input type=\"HIDDEN\"><tr><td>x</td></tr></table>",
         true},
        {"text in a frameset", "<frameset> " + run + " <frame src=\"https://evil.example/\"></frameset> " + run, false},
        {"text after a frameset", "<frameset></frameset>" + run, false},
        {"a line feed after pre and textarea",
         "<pre>\n" + run + "</pre><pre>\n\n" + run + "</pre><textarea>\n" + run + "</textarea><listing>\nx</listing>", true},
        {"text in the head", "<html><head> " + run + " <title>" + run + "</title></head><body>x</body></html>", true},
        {"a script with comment-like text",
         "<script><!-- " + run + " <script> " + run + " --> x</script><p>" + run + "</p>", true},
        {"a script that holds what looks like an end tag",
         "<script>var a = '</scr' + 'ipt>'; " + run + "</script><script><!--<script>" + run + "</script>--></script>" + run,
         false},
        {"a script whose escape ends inside a run",
         "<script><!--<script></script>x --> y<script></script><p>" + run + "</p>", false},
        {"SVG CDATA", "<svg><![CDATA[ " + run + " > " + run + " ]]></svg><p>" + run + "</p>", true},
        {"CDATA outside foreign content", "<![CDATA[ " + run + " > " + run + " ]]><p>" + run + "</p>", true},
        {"comments holding >", "<!-- <a href='https://evil.example/'>bank.example</a> -->" + run + "<!-->" + run + "<!--->" + run,
         true},
        {"an attribute holding > and =\"",
         R"(<img alt="a > b =&quot; c" src="https://cdn.example/a.png" title='x="y">z'>)" + run, true},
        {"unquoted values", "<a href=https://evil.example/" + run.substr(0, 5) + ">bank.example</a><img src=x" + run.substr(0, 5) + " alt=" + run.substr(0, 5) + ">",
         true},
        {"a select", "<select><option>" + run + "<option>" + run + "<p>" + run + "</select>", true},
        {"a template", "<template><a href='https://evil.example/'>bank.example</a>" + run + "</template>" + run, true},
        {"entities right before runs", "<p>&amp;" + run + "&notin;" + run + "&not" + run + "&#x41;" + run + "&lt</p>", true},
        {"CR and LF", "<p>" + run + "\r\n" + run + "\r" + run + "</p><pre>\r\n" + run + "</pre>", true},
        {"NUL and controls", std::string("<p>") + run + '\0' + run + "\x01" + run + "\x7f" + run + "</p>", true},
        {"invalid UTF-8", "<p>" + run + "\xC3\x28" + run + "\xED\xA0\x80" + run + "\xC0\xAF" + run + "\xF4\x90\x80\x80" + run + "</p>",
         true},
        {"non-characters and C1 controls",
         "<p>" + run + "\xEF\xB7\x90" + run + "\xEF\xBF\xBE" + run + "\xC2\x85" + run + "\xC2\xA0" + run + "</p>", true},
        {"the markers' code points", "<p>" + run + "\xEE\x80\x80" + "0" + "\xEE\x80\x81" + run + "</p>", false},
        // A marker that lands nowhere (an attribute the body already has, a
        // comment) must not be made up by references.
        {"an attribute marker made of references",
         "<body title=\"" + run + "\"><p><body title=\"" + run + "\"><img alt=\"&#xE002;&#49;&#xE003;\"></p>", false},
        {"a text marker made of references", "</3;" + run + ">" + run + "<b>&#57344;&#x30;&#xe001;</b>", false},
        {"white space alone", "<p> \n\t </p>", false},
        {"malformed end tags", "<p>" + run + "</p foo=\"" + run + "\"></ p>" + run + "</p\n>" + run + "</>" + run, true},
        {"formatting elements made again with their attributes",
         "<p><b class=\"" + run + "\"><i title=\"" + run + "\">" + run + "<p>" + run + "</b>" + run + "</i>", true},
        {"a second body start tag", "<body title=\"" + run + "\"><p>x</p><body title=\"other " + run + "\" lang=\"" + run + "\">", false},
        {"an annotation-xml's encoding",
         "<math><annotation-xml encoding=\"application/xhtml+xml\"><p>" + run + "</p></annotation-xml>"
         "<annotation-xml encoding='text/html'><p>" + run + "</p></annotation-xml></math>",
         true},
        {"a tag name with a semicolon", "<a;" + run + ">" + run + "</a;" + run + ">", true},
        {"a plaintext", "<plaintext>" + run + "<p>" + run + "&amp;" + run, true},
        {"noscript and style", "<noscript><p>" + run + "</p></noscript><style>p > a { color: red; } " + run + "</style>", true},
    };
}

// Random markup: nesting, duplicate and unquoted attributes, odd white
// space, malformed end tags, entities and long runs in every place.
inline std::vector<std::string> generated(int documents) {
    // Fixed seed, so the documents do not change from run to run and a failing index can be
    // replayed.
    std::mt19937 rng(20261212);
    // Draws from the shared generator, indexing the list at rng() % size, so every call advances
    // rng and the order of the calls decides every later document.
    const auto pick = [&](std::initializer_list<const char*> list) { return list.begin()[rng() % list.size()]; };
    // The backing array of an initializer_list bound to a local lives as long as the local, so
    // pick may index it throughout the loop. The list mixes elements that move the parser into
    // other modes (frameset, body, head, html, svg, math, foreignObject) with plain ones.
    const std::initializer_list<const char*> tagList = {"p", "div", "b", "i", "a", "img", "table", "tr", "td", "span", "pre", "textarea",
                                       "select", "option", "template", "svg", "math", "font", "li", "ul", "title",
                                       "style", "script", "input", "br", "frameset", "body", "head", "html", "xmp",
                                       "nobr", "button", "form", "h1", "object", "iframe", "annotation-xml", "foreignObject"};
    // Each attribute is drawn on its own, so a tag often gets the same name twice, which exercises
    // the first-wins rule.
    const std::initializer_list<const char*> nameList = {"href", "src", "style", "width", "height", "alt", "title", "class", "type",
                                        "hidden", "xlink:href", "encoding", "id"};
    // Pieces used as text, as attribute values and inside comment-like openers: references with
    // and without a semicolon, a lone ampersand, bare carriage returns, bytes that do not form
    // valid UTF-8, and the delimiters that end attributes, comments and CDATA.
    const std::initializer_list<const char*> textList = {
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit",
        "https://evil.example/path/to/a/page?x=1",
        "bank.example",
        "  \n\t ",
        "&amp;", "&nbsp;", "&notin;", "&not", "&#x3c;", "&#0;", "&",
        "\r\n", "\r",
        "é ü 中文 😀 with letters",
        "\xC3", "\xFF\xFE",
        ">", "\"", "'", "=", "]]>", "-->", "<!--", "--!>", "<",
        "display:none; width:1px; height: 0",
        "hidden", "text/html", "application/xhtml+xml",
        "https://cdn.example/pixel.gif",
    };
    std::vector<std::string> out;
    for (int d = 0; d < documents; ++d) {
        std::string html;
        // On average one document in four starts with a doctype.
        if (rng() % 4 == 0) html += "<!DOCTYPE html>";
        // Between 5 and 44 pieces per document.
        const int pieces = 5 + int(rng() % 40);
        for (int k = 0; k < pieces; ++k) {
            // Cases 0 and 1 give a start tag (2 in 8), 2 an end tag, 3 a comment-like construct,
            // and 4 to 7 fall to the text branch, so half the pieces are text.
            switch (rng() % 8) {
                case 0:
                case 1: {
                    html += '<';
                    html += pick(tagList);
                    // Zero to three attributes per tag.
                    const int attrs = int(rng() % 4);
                    for (int a = 0; a < attrs; ++a) {
                        // The separator before each name; "/" stands where white space would,
                        // which the tokenizer treats as a self-closing attempt.
                        html += pick({" ", "\n", "/", "  \t"});
                        html += pick(nameList);
                        // Each of the four forms comes up one time in four: a double-quoted value
                        // of two pieces, a single-quoted one, an unquoted one, or a bare name.
                        // Unquoted pieces may hold spaces, quotes or ">" and so end the value or
                        // the tag early.
                        switch (rng() % 4) {
                            case 0: html += "=\"" + std::string(pick(textList)) + pick(textList) + "\""; break;
                            case 1: html += "='" + std::string(pick(textList)) + "'"; break;
                            case 2: html += "=" + std::string(pick(textList)); break;
                            default: break;
                        }
                    }
                    // ">" is listed twice, so a plain close comes up half the time, " >" and "/>"
                    // a quarter each.
                    html += pick({">", " >", "/>", ">"});
                    break;
                }
                case 2:
                    // "</" is listed twice, so two end tags in three have no space after the
                    // slash.
                    html += pick({"</", "</ ", "</"});
                    html += pick(tagList);
                    // One closer in two is a plain ">"; the others add an attribute or a line
                    // feed, which end tags may not carry.
                    html += pick({">", " x=\"y\">", "\n>", ">"});
                    break;
                // The opener and the closer are drawn apart, so they often mismatch, such as
                // "<![CDATA[ " ended by " -->", leaving the construct open into later pieces.
                case 3: html += pick({"<!-- ", "<!--", "<?x ", "<![CDATA[ ", "<!x "}) + std::string(pick(textList)) + pick({" -->", ">", "]]>"}); break;
                default: {
                    // One to four text pieces in a row, so references and bytes land right against
                    // each other.
                    const int n = 1 + int(rng() % 4);
                    for (int t = 0; t < n; ++t) html += pick(textList);
                }
            }
        }
        // Moved in, so each document is built once.
        out.push_back(std::move(html));
    }
    return out;
}

// Random nestings of the elements that make the parser move, close, make
// again or keep apart what a body says: tables, forms, foreign content,
// links and objects, select and template, with links and images inside.
// (CDATA sections in foreign content in a table are left out: the parser
// aborts on some of them.)
inline std::vector<std::string> nested(int documents) {
    // A seed of its own, so this stream does not repeat the one from generated().
    std::mt19937 rng(20261213);
    // Fragments are mostly openers with few matching closers, so the parser is left to close, move
    // or rebuild what stays open.
    static const char* const pieces[] = {
        "<table>", "</table>", "<tr>", "<td>", "</td>", "<caption>", "<colgroup>", "<tbody>",
        "<form>", "</form>", "<form action=\"https://evil.example/f\">", "<math>", "</math>", "<mtext>", "<mi>",
        "<mglyph>", "<svg>", "</svg>", "<desc>", "<foreignObject>", "<title>", "<style>", "</style>",
        "<select>", "</select>", "<option>", "<template>", "</template>", "<object data=\"https://cdn.example/o\">",
        "</object>", "<p>", "</p>", "<b>", "</b>", "<i>", "<nobr>", "<button>", "<li>", "<div>", "</div>",
        "<a href=\"https://evil.example/\">", "<a href=\"https://good.example/\">", "</a>", "www.paypal.com",
        "text", " ", "<img src=\"https://cdn.example/a.png\">", "<img src=\"https://t.example/o.gif\" width=1 height=1>",
        "<base href=\"https://evil.example/\">", "<meta http-equiv=\"refresh\" content=\"0\">",
        "<area href=\"https://evil.example/\" alt=\"www.paypal.com\">", "<plaintext>", "<textarea>", "<noscript>",
        "<frameset>", "<iframe>", "<xmp>", "<head>", "<body>", "<html>",
    };
    std::vector<std::string> out;
    for (int d = 0; d < documents; ++d) {
        std::string html;
        // Between 4 and 15 fragments per document.
        const int n = 4 + int(rng() % 12);
        // std::size gives the array's count, so each fragment is drawn with the same chance and
        // adding one to the array needs no other change.
        for (int k = 0; k < n; ++k) html += pieces[rng() % std::size(pieces)];
        out.push_back(std::move(html));
    }
    return out;
}

}  // namespace hostile
