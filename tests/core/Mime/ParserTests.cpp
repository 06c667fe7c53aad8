/*
 * Tests of the MIME parser's public entry points, each held against expected values written
 * inline. The lower-level steps come first: header lookup, cutting a message into header and body,
 * reading fields, and splitting a multipart body by its boundary. Whole-message parsing comes
 * next: subject, addresses, date, text and HTML bodies, attachments and their names. Three body
 * modes are compared: bodies decoded, left encoded and deferred. In-place parsing, lazy decoding
 * shared across threads, the nesting limit, very large or malformed input and base64 parts with
 * plain footers close the file.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Mime/MIMEParser.h"
#include "Mime/TransferDecoding.h"

using namespace bx;

// operator[] gives the first field whose name matches and all() gives every match in field order.
// The last lookup needs "Straße" to fold to "STRASSE", where one letter becomes two.
TEST(MIMEHeaders, LookupIgnoresCaseAndFirstWins) {
    MIMEHeaders h{{{"content-type", "Text/HTML"}, {"Subject", "one"}, {"SUBJECT", "two"}, {"Stra\xC3\x9F" "e", "x"}}, {}};
    EXPECT_EQ(h["Content-Type"], "Text/HTML");
    EXPECT_EQ(h["subject"], "one");
    EXPECT_EQ(h.all("Subject"), (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(h["X-Missing"]);
    EXPECT_EQ(h["STRASSE"], "x");  // Unicode case folding, not a byte compare
}

// bodyBegin counts past the line that ends the header. "A: 1\r\n\r\nbody" gives the 6 bytes of the
// field line plus the 2 of the blank line, 8. The header keeps the CR of its last line. A first
// line that has no colon ("Just one line") means there is no header at all, and the body starts at
// 0.
TEST(MIMEParser, SplitHeaderBody) {
    // In the wrapped-line case the body starts at 19: "A: x;\n" is 6 bytes, "name=y\n" is 7, "B:
    // 2\n" is 5 and the blank line is 1. Because "B: 2" follows the unindented "name=y", that line
    // is kept in the header.
    struct Case { std::string in; std::string header; std::size_t body; } cases[] = {
        {"", "", 0},
        {"\nbody", "", 1},
        {"\r\nbody", "", 2},
        {"A: 1\n\nbody", "A: 1", 6},
        {"A: 1\r\n\r\nbody", "A: 1\r", 8},
        {"A: 1\n\r\nbody", "A: 1", 7},
        {"A: 1\r\nB: 2", "A: 1\r\nB: 2", 10},
        // the header also ends at a line that is neither a field nor a continuation
        {"A: 1\r\nText\r\n--b\r\n", "A: 1\r", 6},
        {"A: 1\nText", "A: 1", 5},
        {"Just one line\n", "", 0},
        {"Just one line", "", 0},
        {"A: 1\n\tfolded\nText\n\nmore", "A: 1\n\tfolded", 13},
        // ... unless a field follows it: a wrapped line that lost its indent
        {"A: x;\nname=y\nB: 2\n\nbody", "A: x;\nname=y\nB: 2", 19},
        {"From a@b Mon Jan  1 00:00:00 2024\nA: 1\n\nbody", "From a@b Mon Jan  1 00:00:00 2024\nA: 1", 40},
    };
    // In every case the body runs to the end of the input. Only where it starts and where the
    // header stops vary.
    for (const auto& c : cases) {
        auto s = MIMEParser::splitHeaderBody(c.in);
        EXPECT_EQ(s.header, c.header) << c.in;
        EXPECT_EQ(s.bodyBegin, c.body) << c.in;
        EXPECT_EQ(s.bodyEnd, c.in.size());
    }
}

TEST(MIMEParser, ParseHeaders) {
    // Continuation lines join their field with one space ("Hello\r\n\tWorld" gives "Hello World").
    // A field with nothing after its colon ("X-A:") is kept with an empty value rather than
    // dropped.
    auto h = MIMEParser::parseHeaders("Subject: Hello\r\n\tWorld\r\nFrom:  a@b  \r\n  \r\nbad line\r\n cont\r\n"
                                      "Bad Name: x\r\n: empty\r\nX-A:\r\n");
    // "  " continues From with an empty piece; lines without a colon, with a
    // space in the name or with an empty name are dropped, with their continuations
    EXPECT_EQ(h.fields, (std::vector<HeaderField>{{"Subject", "Hello World"}, {"From", "a@b "}, {"X-A", ""}}));
    // "  " is not empty, so it is a (blank) continuation line
    EXPECT_EQ(MIMEParser::parseHeaders("A: 1\n \nB: 2").fields,
              (std::vector<HeaderField>{{"A", "1 "}, {"B", "2"}}));
    // blank lines do not end the block; lone CR is not a line end
    EXPECT_EQ(MIMEParser::parseHeaders("A: 1\n\nB: 2\rC: 3").fields,
              (std::vector<HeaderField>{{"A", "1"}, {"B", "2\rC: 3"}}));
    // Windows-1252 when the bytes are not UTF-8, field by field: one raw
    // Latin-1 byte does not garble the UTF-8 of the other fields
    EXPECT_EQ(MIMEParser::parseHeaders("Subject: caf\xE9").fields[0].value, "caf\xC3\xA9");
    // Each field is checked on its own, continuation lines included. From and To are already UTF-8
    // and pass unchanged. Subject's raw bytes \xFC \xDF \xEF each become a two-byte UTF-8
    // sequence, and its fold becomes one space.
    EXPECT_EQ(MIMEParser::parseHeaders("From: J\xC3\xB6rg <j@x>\r\nSubject: Gr\xFC\xDF" "e\r\n"
                                       "\tna\xEFve\r\nTo: \xE2\x82\xAC <e@x>\r\n").fields,
              (std::vector<HeaderField>{{"From", "J\xC3\xB6rg <j@x>"},
                                        {"Subject", "Gr\xC3\xBC\xC3\x9F" "e na\xC3\xAFve"},
                                        {"To", "\xE2\x82\xAC <e@x>"}}));
}

TEST(MIMEParser, SplitMultipart) {
    using V = std::vector<std::string_view>;
    // A part excludes the line break just before the next delimiter and starts after the delimiter
    // line's own break. "\r\nA" therefore keeps the blank line, and "A\r\n\r\n" loses only its
    // last CRLF. Delimiters match case-sensitively and only as the whole boundary: "--b12" does
    // not end a "b1" part. A lone opening delimiter gives no part, but an unclosed one that has
    // content runs to the end of the input.
    struct Case { std::string body; V parts; } cases[] = {
        {"preamble\r\n--b1\r\n\r\nA\r\n--b1--\r\nepilogue", V{"\r\nA"}},
        {"--b1\nA\n--b1\nB\n--b1--\n", V{"A", "B"}},
        {"--b1\n--b1\n--b1--", V{"", ""}},
        {"--b1\nA\n--b1 --\nignored", V{"A"}},
        {"--b1\nA\n--b1 \t\r\nB\n--b1- -", V{"A", "B"}},
        {"--b1\nA\n--b12\nB\n--b1--", V{"A\n--b12\nB"}},
        {"--b1\nA\r\n\r\n--b1--", V{"A\r\n"}},
        {"--b1\nunterminated\n", V{"unterminated\n"}},
        {"--b1\n", V{}},
        {"no delimiter", V{}},
        {"--B1\nA\n--B1--", V{}},
        // the delimiter counts at the start of a line only
        {"--b1\nx--b1\nB\n--b1--", V{"x--b1\nB"}},
        {"--b1\n---b1\nB\n--b1--", V{"---b1\nB"}},
        {"--b1\nA--b1--\n--b1--", V{"A--b1--"}},
        {"x--b1\nA\n--b1\nB\n--b1--", V{"B"}},
    };
    for (const auto& c : cases) EXPECT_EQ(MIMEParser::splitMultipart(c.body, "b1"), c.parts) << c.body;
    // A boundary with a line break in it is found on no line.
    EXPECT_EQ(MIMEParser::splitMultipart("--b\n1\nA\n--b\n1--", "b\n1"), V{});
}

// A leading blank line means an empty header, so "From: a@b\n" is body text, not a field.
TEST(MIMEParser, MessageLevelBasics) {
    auto m = MIMEParser::parse("\nFrom: a@b\n");
    EXPECT_TRUE(m.headers.fields.empty());
    EXPECT_EQ(m.textBody, "From: a@b\n");

    // The last field is read even though the body follows without a final newline.
    m = MIMEParser::parse("Subject: x\r\nX-Last: v\r\n\r\nbody");
    EXPECT_EQ(m.headers["X-Last"], "v");
    EXPECT_EQ(m.textBody, "body");

    // The spaces after the encoded subject word are dropped. Message-ID loses its spaces and angle
    // brackets ("  <id@x> " gives "id@x").
    m = MIMEParser::parse(
        "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=  \r\nFrom: \"Ann\" <ann@x>\r\nTo: b@y, c@z\r\nCc: d@w\r\n"
        "Reply-To: r@x\r\nDate: Tue, 5 Mar 2024 09:15:00 +0100\r\nMessage-ID:  <id@x> \r\n\r\nHi");
    EXPECT_EQ(m.subject, "Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(m.from, (std::vector<MailAddress>{{"Ann", "ann@x"}}));
    EXPECT_EQ(m.to.size(), 2u);
    EXPECT_EQ(m.cc.size(), 1u);
    EXPECT_EQ(m.replyTo.front().email, "r@x");
    ASSERT_TRUE(m.date);
    EXPECT_EQ(m.messageID, "id@x");
    EXPECT_EQ(m.textBody, "Hi");
    EXPECT_FALSE(m.htmlBody);

    // A date that cannot be read leaves date empty instead of failing the parse.
    m = MIMEParser::parse("Date: nonsense\n\n");
    EXPECT_FALSE(m.date);
    EXPECT_EQ(m.subject, "");
    EXPECT_FALSE(m.messageID);
    EXPECT_EQ(m.textBody, "");  // an empty text/plain body is still a body

    // Empty input still yields a present, empty text body, because the default type is text/plain.
    m = MIMEParser::parse("");
    EXPECT_TRUE(m.headers.fields.empty());
    EXPECT_EQ(m.textBody, "");
}

// Mail whose body follows the fields without a blank line keeps its parts.
TEST(MIMEParser, BodyRightAfterTheFields) {
    // The preamble line ends the header block without a blank line, so the Content-Type above it
    // still applies. In the PDF part, "name=..." is an unindented wrapped line kept because a
    // field follows it. "JVBERg==" decodes to "%PDF".
    auto m = MIMEParser::parse(
        "From: a@x\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n"
        "This is a multi-part message in MIME format.\r\n--b\r\nContent-Type: text/plain\r\n\r\nHello\r\n"
        "--b\r\nContent-Type: application/pdf;\r\nname=\"r.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "JVBERg==\r\n--b--\r\n");
    EXPECT_EQ(m.headers["From"], "a@x");
    EXPECT_EQ(m.textBody, "Hello");
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].mimeType, "application/pdf");
    EXPECT_EQ(m.attachments[0].data(), "%PDF");

    // A first line without a colon makes the whole input body text.
    m = MIMEParser::parse("Just a note, no header.\nSecond line.\n");
    EXPECT_TRUE(m.headers.fields.empty());
    EXPECT_EQ(m.textBody, "Just a note, no header.\nSecond line.\n");
}

// A type missing either half falls back to text/plain with the default parameters. Both halves are
// lowercased and trimmed ("image/ png " gives image/png). For "//a/b" the expected type is a/b.
TEST(MIMEParser, ContentTypeFallbacks) {
    struct Case { std::string ct; std::string mime; bool keepsParams; } cases[] = {
        {"text", "text/plain", false},
        {"TEXT/HTML; charset=utf-8", "text/html", true},
        {"/plain", "text/plain", false},
        {"text/", "text/plain", false},
        {" / x", "text/plain", false},
        {"image/ png ", "image/png", true},
        {"//a/b", "a/b", true},
    };
    for (const auto& c : cases) {
        // The third argument is the type used when the part names none. The 0 is passed as it is
        // in the other tests here.
        auto p = MIMEParser::parsePart("Content-Type: " + c.ct + "\n\nx", 0, ContentType::defaultText());
        EXPECT_EQ(p.contentType.mimeType(), c.mime) << c.ct;
        if (!c.keepsParams) {
            EXPECT_EQ(p.contentType.params, ContentType::defaultText().params) << c.ct;
        }
    }
}

TEST(MIMEParser, MultipartChildWithoutBlankLine) {
    const std::string head = "Content-Type: multipart/mixed; boundary=b1\r\n\r\n";
    // The child starts with a blank line, so it has no fields and the default type, and its body
    // is "A". Once children exist, the root keeps no body of its own.
    auto m = MIMEParser::parse(head + "preamble\r\n--b1\r\n\r\nA\r\n--b1--\r\nepilogue");
    ASSERT_EQ(m.root.children.size(), 1u);
    EXPECT_TRUE(m.root.children[0].headers.fields.empty());
    EXPECT_EQ(m.root.children[0].contentType, ContentType::defaultText());
    EXPECT_EQ(m.root.children[0].body, "A");
    EXPECT_TRUE(m.root.body.empty());
    EXPECT_EQ(m.textBody, "A");

    // a child that starts with text rather than fields is all body
    m = MIMEParser::parse(head + "preamble\r\n--b1\r\nA\r\n--b1--\r\n");
    ASSERT_EQ(m.root.children.size(), 1u);
    EXPECT_TRUE(m.root.children[0].headers.fields.empty());
    EXPECT_EQ(m.root.children[0].body, "A");
    EXPECT_EQ(m.textBody, "A");

    // "--b1 --" acts as the closing delimiter, so the "B" part after it is not read.
    m = MIMEParser::parse(head + "--b1\r\n\r\nA\r\n--b1 --\r\n--b1\r\n\r\nB");
    EXPECT_EQ(m.root.children.size(), 1u);

    // boundary never found: content is lost; no boundary: stays whole
    m = MIMEParser::parse(head + "nothing here");
    EXPECT_TRUE(m.root.children.empty());
    EXPECT_TRUE(m.root.body.empty());
    EXPECT_FALSE(m.textBody);
    // With no boundary parameter the multipart is not split. Its raw body is neither a text body
    // nor an attachment.
    m = MIMEParser::parse("Content-Type: multipart/mixed\n\nraw");
    EXPECT_EQ(m.root.body, "raw");
    EXPECT_FALSE(m.textBody);
    EXPECT_TRUE(m.attachments.empty());
}

// Digest parts with no Content-Type become message/rfc822 attachments named attachment-N.eml.
// Their data is the part body without the line break that precedes the next delimiter.
TEST(MIMEParser, DigestAndAlternative) {
    auto m = MIMEParser::parse(
        "Content-Type: multipart/digest; boundary=d\n\n--d\n\nSubject: one\n\nx\n--d\n\nSubject: two\n\ny\n--d--\n");
    ASSERT_EQ(m.attachments.size(), 2u);
    EXPECT_EQ(m.attachments[0].filename, "attachment-1.eml");
    EXPECT_EQ(m.attachments[1].filename, "attachment-2.eml");
    EXPECT_EQ(m.attachments[1].mimeType, "message/rfc822");
    EXPECT_EQ(m.attachments[1].data(), "Subject: two\n\ny");

    // Inside an alternative, the text body keeps the first plain part while the HTML body takes
    // the last HTML part ("<p>two</p>").
    m = MIMEParser::parse(
        "Content-Type: multipart/alternative; boundary=a\n\n"
        "--a\nContent-Type: text/plain\n\nplain\n"
        "--a\nContent-Type: text/html\n\n<p>one</p>\n"
        "--a\nContent-Type: text/html\n\n<p>two</p>\n--a--\n");
    EXPECT_EQ(m.textBody, "plain");
    EXPECT_EQ(m.htmlBody, "<p>two</p>");

    // attachments inside an alternative count from 1 there; ids stay unique
    m = MIMEParser::parse(
        "Content-Type: multipart/mixed; boundary=m\n\n"
        "--m\nContent-Type: application/pdf\n\n%PDF\n"
        "--m\nContent-Type: multipart/alternative; boundary=a\n\n"
        "--a\nContent-Type: text/plain\n\nt1\n"
        "--a\nContent-Type: text/plain\n\nt2\n"
        "--a\nContent-Type: image/png\n\nPNG\n--a--\n"
        "--m\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\ncaf=E9\n"
        "--m--\n");
    // Only t1 is taken from the alternative. The quoted-printable Latin-1 "caf=E9" is converted to
    // UTF-8, and text bodies from separate parts are joined with a blank line.
    EXPECT_EQ(m.textBody, "t1\n\ncaf\xC3\xA9");
    ASSERT_EQ(m.attachments.size(), 2u);
    EXPECT_EQ(m.attachments[0].filename, "attachment-1.pdf");
    EXPECT_EQ(m.attachments[1].filename, "attachment-1.png");
    EXPECT_EQ(m.attachments[0].id, 0);
    EXPECT_EQ(m.attachments[1].id, 1);
}

// Eight leaves give five attachments, named by their position among the attachments: image 1,
// notes 2, x-thing 3, pdf 4, calendar 5. An empty filename falls back to the name parameter
// (a.pdf). text/calendar becomes a .ics attachment, and its x-uuencode body is kept as written.
// The encoding " Base64 " is read regardless of case and blanks.
TEST(MIMEParser, LeafClassificationAndAttachmentFields) {
    auto m = MIMEParser::parse(
        "Content-Type: multipart/related; boundary=r\n\n"
        "--r\nContent-Type: text/html\n\n<img src=\"cid:logo1\">\n"
        "--r\nContent-Type: image/png\nContent-ID: <logo1>\nContent-Transfer-Encoding:  Base64 \n\nUE5H\n"
        "--r\nContent-Type: text/plain\nContent-Disposition: attachment; filename=notes.txt\n\nnotes\n"
        "--r\nContent-Type: text/plain; name=\"=?utf-8?q?r=C3=A9sum=C3=A9.txt?=\"\n\nbody text\n"
        "--r\nContent-Type: application/x-thing\nContent-Disposition: inline\n\nzz\n"
        "--r\nContent-Type: application/pdf; name=a.pdf\nContent-Disposition: attachment; filename=\"\"\n\n%PDF\n"
        "--r\nContent-Type: text/enriched\n\n<bold>rich</bold>\n"
        "--r\nContent-Type: text/calendar\nContent-Transfer-Encoding: x-uuencode\n\nBEGIN\n--r--\n");
    ASSERT_EQ(m.attachments.size(), 5u);
    const auto& img = m.attachments[0];
    EXPECT_EQ(img.filename, "attachment-1.png");
    EXPECT_EQ(img.data(), "PNG");
    // The Content-ID is stored without its angle brackets.
    EXPECT_EQ(img.contentID, "logo1");
    EXPECT_TRUE(img.isInline);
    EXPECT_EQ(m.attachments[1].filename, "notes.txt");
    EXPECT_FALSE(m.attachments[1].isInline);
    EXPECT_EQ(m.attachments[2].filename, "attachment-3");
    EXPECT_TRUE(m.attachments[2].isInline);
    EXPECT_EQ(m.attachments[3].filename, "a.pdf");
    EXPECT_EQ(m.attachments[4].filename, "attachment-5.ics");
    EXPECT_EQ(m.attachments[4].data(), "BEGIN");
    EXPECT_EQ(m.textBody, "body text\n\n<bold>rich</bold>");
    // the inline image is shown in the HTML, so it is not a file attachment
    auto files = m.fileAttachments();
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].filename, "notes.txt");
    // a text part with a name is still a body; its filename is decoded
    EXPECT_EQ(m.root.children[3].filename(), "r\xC3\xA9sum\xC3\xA9.txt");

    // Without the HTML body nothing shows the inline image, so it counts as a file: 5 rather than
    // 4.
    ParsedMessage noHTML = m;
    noHTML.htmlBody.reset();
    EXPECT_EQ(noHTML.fileAttachments().size(), 5u);
    EXPECT_EQ(noHTML.fileAttachmentCount(), 5u);
    EXPECT_EQ(m.fileAttachmentCount(), files.size());
}

// Indexing parses with attachment bodies left encoded: everything else it
// reads (names, kinds, inline parts shown by the HTML, bodies) must be what
// a full parse gives.
TEST(MIMEParser, AttachmentBodiesLeftEncoded) {
    // Three attachments: the PNG shown by the HTML, the PDF and the message/rfc822 part. Text
    // bodies are still decoded in the lean parse; "aGVsbG8=" gives "hello".
    const std::string raw =
        "Subject: report\nContent-Type: multipart/mixed; boundary=m\n\n"
        "--m\nContent-Type: multipart/related; boundary=r\n\n"
        "--r\nContent-Type: text/html\n\n<p>hi</p><img src=\"cid:logo1\">\n"
        "--r\nContent-Type: image/png\nContent-ID: <logo1>\nContent-Transfer-Encoding: base64\n\nUE5H\n--r--\n"
        "--m\nContent-Type: application/pdf; name=\"r.pdf\"\nContent-Transfer-Encoding: base64\n\nJVBERi0x\n"
        "--m\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\naGVsbG8=\n"
        "--m\nContent-Type: message/rfc822\n\nSubject: inner\n\nx\n--m--\n";
    const ParsedMessage full = MIMEParser::parse(raw);
    const ParsedMessage lean = MIMEParser::parse(raw, MIMEParser::AttachmentBodies::encoded);
    ASSERT_EQ(full.attachments.size(), 3u);
    EXPECT_EQ(full.attachments[1].data(), "%PDF-1");

    ASSERT_EQ(lean.attachments.size(), full.attachments.size());
    // The two parses must match in everything but data, which the lean parse leaves unset.
    // Clearing the full copy's data makes the comparison exact.
    for (size_t i = 0; i < full.attachments.size(); ++i) {
        MailAttachment expected = full.attachments[i];
        expected.setData({});
        EXPECT_EQ(lean.attachments[i], expected) << i;
    }
    EXPECT_EQ(lean.fileAttachmentCount(), 2u);
    EXPECT_EQ(lean.textBody, "hello");
    EXPECT_EQ(lean.htmlBody, full.htmlBody);
    EXPECT_EQ(lean.subject, "report");
    EXPECT_EQ(lean.root, full.root);
    // The PDF part's body is still the base64 text as it appears in the message.
    EXPECT_EQ(lean.root.children[1].body, "JVBERi0x");
}

// The reader parses with attachment bodies deferred: once decoded, every
// part must be what a full parse gives, and every size known before.
TEST(MIMEParser, DeferredBodiesAgreeWithTheFullParse) {
    std::string big;
    // 2000 encoded lines make a body large enough that decoding it eagerly would cost something
    // measurable.
    for (int i = 0; i < 2000; ++i) big += "JVBERi0xLjQKJeLjz9MKMSAwIG9iago8PC9UeXBlL0NhdGFsb2c+PgplbmRvYmoK\r\n";
    const std::string raw =
        "Subject: files\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
        "--m\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
        "--r\r\nContent-Type: text/html\r\n\r\n<p>hi</p><img src=\"cid:logo1\">\r\n"
        "--r\r\nContent-Type: image/png\r\nContent-ID: <logo1>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "iVBORw0KGgo=\r\n--r--\r\n"
        "--m\r\nContent-Type: application/pdf; name=\"big.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + big +
        "--m\r\nContent-Type: text/csv\r\nContent-Disposition: attachment; filename=a.csv\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\nname;caf=C3=A9=\r\n;x=3D1\r\n"
        "--m\r\nContent-Type: application/octet-stream; name=plain.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "Sorry, this was never encoded at all, see you.\r\n"
        "--m\r\nContent-Type: application/x-thing; name=eight.bin\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        "caf\xC3\xA9\r\n"
        "--m\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\nx\r\n--m--\r\n";
    const ParsedMessage full = MIMEParser::parse(raw);
    const auto source = std::make_shared<const std::string>(raw);
    const ParsedMessage deferred = MIMEParser::parse(source, MIMEParser::AttachmentBodies::deferred);

    // In order: png, big.pdf, a.csv, plain.bin, eight.bin, rfc822. size() must already equal the
    // decoded length before data() is called.
    ASSERT_EQ(full.attachments.size(), 6u);
    ASSERT_EQ(deferred.attachments.size(), full.attachments.size());
    for (size_t i = 0; i < full.attachments.size(); ++i) {
        const MailAttachment& a = deferred.attachments[i];
        EXPECT_FALSE(a.isDecoded()) << i;
        EXPECT_EQ(a.size(), full.attachments[i].data().size()) << i;
    }
    EXPECT_EQ(deferred.root, full.root);
    EXPECT_EQ(deferred.textBody, full.textBody);
    EXPECT_EQ(deferred.htmlBody, full.htmlBody);
    EXPECT_EQ(deferred.fileAttachmentCount(), full.fileAttachmentCount());
    for (size_t i = 0; i < full.attachments.size(); ++i) EXPECT_EQ(deferred.attachments[i], full.attachments[i]) << i;
    // plain.bin is labelled base64 but is plain text, so it is delivered as written. In a.csv the
    // soft break "=\r\n" is removed and "=3D" becomes '='.
    EXPECT_EQ(deferred.attachments[3].data(), "Sorry, this was never encoded at all, see you.");
    EXPECT_EQ(deferred.attachments[2].data(), "name;caf\xC3\xA9;x=1");

    // The parts point into the bytes handed over, which the message keeps.
    const std::string_view pdf = deferred.root.children[1].body;
    EXPECT_GE(pdf.data(), source->data());
    EXPECT_LE(pdf.data() + pdf.size(), source->data() + source->size());
    EXPECT_EQ(deferred.source, source);
}

// Read in place, a message is what the copying parse gives, its parts
// pointing into the caller's bytes; deferred bodies, read after the caller
// may be gone, still come from a copy of their own.
TEST(MIMEParser, ParsingInPlaceReadsTheCallersBytes) {
    const std::string raw =
        "Subject: =?iso-8859-1?q?caf=E9?=\r\nFrom: A <a@example.com>\r\n"
        "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
        "--m\r\nContent-Type: text/plain; charset=koi8-r\r\n\r\n\xF0\xD2\xC9\xD7\xC5\xD4\r\n"
        "--m\r\nContent-Type: application/pdf; name=a.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "JVBERi0xLjQK\r\n--m--\r\n";
    using Bodies = MIMEParser::AttachmentBodies;
    // Each body mode is compared between a copying parse and an in-place one.
    for (const Bodies bodies : {Bodies::decoded, Bodies::encoded, Bodies::deferred}) {
        const ParsedMessage copied = MIMEParser::parse(raw, bodies);
        const ParsedMessage inPlace = MIMEParser::parseInPlace(raw, bodies);
        const int mode = static_cast<int>(bodies);
        EXPECT_EQ(inPlace.root, copied.root) << mode;
        EXPECT_EQ(inPlace.subject, "caf\xC3\xA9") << mode;
        EXPECT_EQ(inPlace.textBody, copied.textBody) << mode;
        EXPECT_EQ(inPlace.attachments, copied.attachments) << mode;
        const std::string_view pdf = inPlace.root.children.at(1).body;
        const bool inRaw = pdf.data() >= raw.data() && pdf.data() + pdf.size() <= raw.data() + raw.size();
        // In-place part bodies point into raw, except in deferred mode. There the message holds a
        // copy in source, and bodies point into that copy.
        EXPECT_EQ(inRaw, bodies != Bodies::deferred) << mode;
        EXPECT_EQ(inPlace.source == nullptr, bodies != Bodies::deferred) << mode;
    }
    ParsedMessage deferred;
    {
        // raw is copied into a string that dies at the end of the block. The deferred attachment
        // must still decode afterwards, from the message's own copy.
        const std::string gone = raw;
        deferred = MIMEParser::parseInPlace(gone, Bodies::deferred);
    }
    ASSERT_EQ(deferred.attachments.size(), 1u);
    EXPECT_EQ(deferred.attachments[0].data(), "%PDF-1.4\n");
}

// Decoding happens once however many copies of an attachment ask, and from
// however many threads at once.
TEST(MIMEParser, DeferredBodyIsDecodedOnce) {
    std::string body;
    // 20000 lines of 76 characters give a decode large enough for the eight threads to overlap.
    for (int i = 0; i < 20000; ++i) body += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0NTY3\r\n";
    const std::string raw = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
                            "--b\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                            body + "--b--\r\n";
    const ParsedMessage m = MIMEParser::parse(std::make_shared<const std::string>(raw),
                                              MIMEParser::AttachmentBodies::deferred);
    ASSERT_EQ(m.attachments.size(), 1u);
    // copies comes from fileAttachments(). Odd threads read a copy and even threads the original;
    // all must get the same string address, so one decoded result is shared.
    const std::vector<MailAttachment> copies = m.fileAttachments();
    std::vector<const std::string*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] { seen[t] = &(t % 2 ? copies[0] : m.attachments[0]).data(); });
    for (auto& t : threads) t.join();
    for (const std::string* s : seen) EXPECT_EQ(s, seen[0]);
    EXPECT_TRUE(m.attachments[0].isDecoded());
    EXPECT_EQ(seen[0]->size(), m.attachments[0].size());
    // The whole body, CRLFs included, is decoded as the reference.
    EXPECT_EQ(*seen[0], TransferDecoding::base64(body));
}

// plainText() gives "" for an empty message. A text body of blanks only falls back to the HTML
// with its tags removed. Any other text body is returned untrimmed.
TEST(ParsedMessage, PlainTextFallsBackToHTML) {
    ParsedMessage m;
    EXPECT_EQ(m.plainText(), "");
    m.textBody = "\n\n \n";
    m.htmlBody = "<p>Hi</p>";
    EXPECT_EQ(m.plainText(), "Hi");
    m.textBody = " text ";
    EXPECT_EQ(m.plainText(), " text ");
}

TEST(MIMEParser, NestingDepthLimit) {
    std::string msg;
    // 50 nested multiparts, each opening its only child with its own boundary.
    for (int i = 0; i < 50; ++i)
        msg += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" + std::to_string(i) + "\n";
    msg += "Content-Type: text/plain\n\ndeep\n";
    auto m = MIMEParser::parse(msg);
    const MIMEPart* p = &m.root;
    int depth = 0;
    while (!p->children.empty()) {
        p = &p->children[0];
        ++depth;
    }
    // The tree stops at 40 levels. The deepest node is still a multipart whose body holds the
    // unsplit rest, "deep" included, so no text or attachment is extracted.
    EXPECT_EQ(depth, 40);
    EXPECT_EQ(p->contentType.type, "multipart");
    EXPECT_NE(p->body.find("deep"), std::string::npos);
    EXPECT_FALSE(m.textBody);
    EXPECT_TRUE(m.attachments.empty());
}

TEST(MIMEParser, LooksValidAndHeadersPrefix) {
    // looksValid needs known mail fields at the start, matched regardless of case ("MESSAGE-ID").
    // Image bytes fail, and so does an unknown field with From only in the body.
    EXPECT_FALSE(MIMEParser::looksValid(""));
    EXPECT_FALSE(MIMEParser::looksValid(std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11)));
    EXPECT_TRUE(MIMEParser::looksValid("Received: from x\nReceived: from y\n\n"));
    EXPECT_TRUE(MIMEParser::looksValid("MESSAGE-ID: <a>\n"));
    EXPECT_FALSE(MIMEParser::looksValid("X-Other: 1\n\nFrom: a@b\n"));
    // the header block is cut at 262144 bytes
    std::string big = "X-Pad: " + std::string(300000, 'a') + "\nFrom: a@b\n\n";
    EXPECT_FALSE(MIMEParser::looksValid(big));
    // headers() cuts the block at 262144 bytes, so only X-Pad survives. Its value is 262144 minus
    // the 7 bytes of "X-Pad: ".
    auto h = MIMEParser::headers(big);
    ASSERT_EQ(h.fields.size(), 1u);
    EXPECT_EQ(h.fields[0].value.size(), 262144u - 7);
}

TEST(MIMEParser, PathologicalInputsFinish) {
    // No timing is asserted; a quadratic path would run into ctest's timeout.
    std::string colons = "Subject: " + std::string(100000, ':') + "\n" + std::string(100000, ':') + "\n\nx";
    // The second line of colons has an empty name and is dropped, leaving Subject at 100000
    // colons.
    EXPECT_EQ(MIMEParser::parse(colons).subject.size(), 100000u);

    // One part holding a single 50 MiB line with no break.
    std::string longLine = "Content-Type: multipart/mixed; boundary=z\n\n--z\n\n" + std::string(50u << 20, 'x');
    auto m = MIMEParser::parse(longLine);
    ASSERT_TRUE(m.textBody);
    EXPECT_EQ(m.textBody->size(), 50u << 20);

    std::string manyDelims = "Content-Type: multipart/mixed; boundary=z\n\n";
    for (int i = 0; i < 20000; ++i) manyDelims += "--z\n";
    // 20000 opening delimiters and no close give 19999 parts. The last delimiter opens a part with
    // nothing in it, which yields no part.
    EXPECT_EQ(MIMEParser::parse(manyDelims).root.children.size(), 19999u);

    std::string words = "Subject: ";
    // 100000 openers of encoded words, none of them closed.
    for (int i = 0; i < 100000; ++i) words += "=?a?q?x";
    words += " ?=\n\n";
    EXPECT_FALSE(MIMEParser::parse(words).subject.empty());

    std::string addrs = "To: ";
    // Unbalanced angle brackets, parentheses and quotes repeated 100000 times in an address list.
    for (int i = 0; i < 100000; ++i) addrs += "<(\"";
    EXPECT_NO_FATAL_FAILURE(MIMEParser::parse(addrs + "\n\n"));
}

TEST(MIMEParser, ConcurrentParsesAgree) {
    // Converters, date formatters and break iterators are cached per thread;
    // parallel parses must give the same results as a single one.
    const std::string msg =
        "Subject: =?koi8-r?B?8NLJ18XU?= =?utf-8?q?caf=C3=A9?=\r\nFrom: \"Doe, J\" <j@x>\r\n"
        "Date: Tue, 5 Mar 2024 09:15:00 +0100\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain; charset=shift_jis\r\n\r\n\x82\xA0\r\n"
        "--b\r\nContent-Type: text/html; charset=iso-8859-2\r\n\r\n<p>\xB1</p>\r\n"
        "--b\r\nContent-Type: application/pdf; name*=iso-8859-1''%E9.pdf\r\n\r\n%PDF\r\n--b--\r\n";
    // One parse on this thread is the reference that every parallel parse must equal.
    const ParsedMessage want = MIMEParser::parse(msg);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                ParsedMessage m = MIMEParser::parse(msg);
                if (m.subject != want.subject || m.textBody != want.textBody || m.htmlBody != want.htmlBody ||
                    m.date != want.date || m.attachments != want.attachments || m.from != want.from)
                    ++mismatches;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    // The Shift_JIS pair \x82\xA0 decodes to the three UTF-8 bytes shown.
    EXPECT_EQ(want.textBody, "\xE3\x81\x82");
    // The parameter in RFC 2231 form, "%E9" in ISO-8859-1, becomes é in UTF-8.
    EXPECT_EQ(want.attachments.at(0).filename, "\xC3\xA9.pdf");
}

namespace {

// Base64 in lines of 76, as mail programs write it.
std::string encoded76(std::string_view bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string flat;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        uint32_t v = 0;
        // Each group of up to 3 bytes is packed into 24 bits, with zeros for missing bytes.
        for (std::size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // n input bytes give n+1 characters and '=' for the rest. One trailing byte ends in two
        // characters and "==".
        for (std::size_t k = 0; k < 4; ++k) flat += k <= n ? alphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
    std::string out;
    // Each 76-character line, the last short one included, ends with CRLF.
    for (std::size_t i = 0; i < flat.size(); i += 76) out += flat.substr(i, 76) + "\r\n";
    return out;
}

}  // namespace

// A base64 part is judged by its encoded lines; plain lines a phone, a list
// or a scanner appended after them neither make it read as plain text nor
// become bytes of a file. A text part keeps them as text after its own.
TEST(MIMEParser, Base64PartWithAFooter) {
    const std::string note =
        "Hi Ann, the meeting moves to Thursday at ten. I booked the room upstairs, see you there!\r\n";
    // A 1x1 PNG, built in two pieces because it contains NUL bytes. The assertion guards its total
    // length.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);
    png += std::string("\0\0\0\x0dIDATx\x9c" "c\xf8\x0f\0\x01\x01\x01\0\x18\xdd\x8d\x3b\x20\x9a\xad\0\0\0\0IEND\xae\x42\x60\x82", 37);
    ASSERT_EQ(png.size(), 70u);

    struct Case {
        const char* name;
        std::string type, body;
        std::string text;        // the text body ("" for none)
        std::string attachment;  // the one attachment's bytes ("" for none)
    } cases[] = {
        {"a note and a phone's signature", "text/plain; charset=utf-8",
         encoded76(note) + "-- \r\nsent from my phone\r\n", note + "-- \r\nsent from my phone\r\n", ""},
        {"a note's first line and a signature", "text/plain", encoded76(note).substr(0, 78) + "-- \r\nAnn Lee",
         note.substr(0, 57) + "\r\n-- \r\nAnn Lee", ""},
        {"a picture and a scanner's line", "image/png",
         encoded76(png) + "This message was scanned by MailScan \xE2\x80\xA6 and found clean.\r\n", "", png},
        {"a picture and a list footer", "image/png",
         encoded76(png) + "\r\n-- \r\nlist@lists.example, https://lists.example/\r\n", "", png},
        // plain text under the label is read as it stands
        {"plain text labelled base64", "text/plain", "Hello, this is a plain message.\r\nSee you soon!\r\n",
         "Hello, this is a plain message.\r\nSee you soon!\r\n", ""},
        {"plain text whose first line is a word", "text/plain",
         "Dear\r\nPlease find attached the report we spoke about.\r\n",
         "Dear\r\nPlease find attached the report we spoke about.\r\n", ""},
        {"plain text ending in a name", "text/plain",
         "Thanks for the quick reply, the numbers look right.\r\nBest\r\nBob\r\n",
         "Thanks for the quick reply, the numbers look right.\r\nBest\r\nBob\r\n", ""},
    };
    // Each case is one part labelled base64 inside a multipart. Full and deferred parses must
    // agree on the attachment bytes.
    for (const auto& c : cases) {
        const std::string raw = "Subject: x\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: " +
                                c.type + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + c.body + "\r\n--b--\r\n";
        const ParsedMessage full = MIMEParser::parse(raw);
        const ParsedMessage deferred =
            MIMEParser::parse(std::make_shared<const std::string>(raw), MIMEParser::AttachmentBodies::deferred);
        EXPECT_EQ(full.textBody.value_or(""), c.text) << c.name;
        // Text cases must yield no attachment, so bytes appended to a text part never become a
        // file.
        if (c.attachment.empty()) {
            EXPECT_TRUE(full.attachments.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(full.attachments.size(), 1u) << c.name;
        EXPECT_EQ(full.attachments[0].data(), c.attachment) << c.name;
        ASSERT_EQ(deferred.attachments.size(), 1u) << c.name;
        EXPECT_EQ(deferred.attachments[0].size(), c.attachment.size()) << c.name;
        EXPECT_EQ(deferred.attachments[0].data(), c.attachment) << c.name;
    }
}
