// What the parser reads from a varied set of messages, held against a dump
// written once and kept in tests/data/mime-parsed-form: any change to how
// fields are cut, unfolded, repaired or decoded, or to how bodies are split
// and decoded, shows as a difference in the dump. With BX_WRITE_PARSED_FORM=1
// the test writes the dump instead (after a deliberate change of behaviour).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <sstream>

#include "Mime/EncodedWords.h"
#include "Mime/MIMEParser.h"
#include "Util/AtomicFile.h"
#include "Util/Date.h"

using namespace bx;
namespace fs = std::filesystem;
using namespace std::string_view_literals;

namespace {

// Bytes outside printable ASCII written as \xNN, so the dump is one line a value.
std::string shown(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

void dumpPart(const MIMEPart& p, const std::string& path, std::ostream& o) {
    o << "part " << path << " " << p.contentType.mimeType() << "\n";
    for (const auto& [k, v] : p.contentType.params) o << "  param " << shown(k) << "=" << shown(v) << "\n";
    for (const auto& f : p.headers.fields) {
        o << "  field [" << shown(f.name) << "] [" << shown(f.value) << "]\n";
        o << "    decoded [" << shown(EncodedWords::decode(f.value)) << "]\n";
    }
    o << "  encoding " << p.transferEncoding() << "\n";
    if (auto d = p.disposition()) o << "  disposition " << shown(d->value) << "\n";
    if (auto id = p.contentID()) o << "  id " << shown(*id) << "\n";
    if (auto fn = p.filename()) o << "  filename " << shown(*fn) << "\n";
    if (p.children.empty()) {
        o << "  body [" << shown(p.body) << "]\n";
        o << "  decodedBody [" << shown(p.decodedBody()) << "]\n";
        o << "  decodedText [" << shown(p.decodedText()) << "]\n";
    }
    for (std::size_t i = 0; i < p.children.size(); ++i) dumpPart(p.children[i], path + "/" + std::to_string(i), o);
}

std::string dump(const ParsedMessage& m) {
    std::ostringstream o;
    dumpPart(m.root, "root", o);
    o << "subject [" << shown(m.subject) << "]\n";
    const std::pair<const char*, const std::vector<MailAddress>*> lists[] = {
        {"from", &m.from}, {"to", &m.to}, {"cc", &m.cc}, {"replyTo", &m.replyTo}};
    for (const auto& [what, list] : lists)
        for (const auto& a : *list) o << what << " [" << shown(a.name) << "] [" << shown(a.email) << "]\n";
    if (m.date) o << "date " << secondsSince1970(*m.date) << "\n";
    if (m.messageID) o << "messageID [" << shown(*m.messageID) << "]\n";
    if (m.textBody) o << "text [" << shown(*m.textBody) << "]\n";
    if (m.htmlBody) o << "html [" << shown(*m.htmlBody) << "]\n";
    for (const auto& a : m.attachments)
        o << "attachment " << a.id << " [" << shown(a.filename) << "] " << a.mimeType << " inline " << a.isInline
          << " id [" << shown(a.contentID.value_or("-")) << "] [" << shown(a.data()) << "]\n";
    return o.str();
}

// Encoded words in many charsets, folding in every form, raw 8-bit fields,
// nested and digest multiparts, and input broken in the ways mail is.
const std::string_view kMessages[] = {
    // encoded words: B and Q, adjacent words joined, words in several charsets
    "From: =?utf-8?q?J=C3=B6rg_M=C3=BCller?= <jorg@example.org>, =?ISO-8859-1?Q?Ren=E9?= <r@x.example>\r\n"
    "To: \"Doe, John\" <john@example.com>, ann@example.net\r\n"
    "Cc: Friends: a@x.example, b@y.example;\r\n"
    "Subject: =?koi8-r?B?7sXUIMTF0sXX?= =?koi8-r?B?zsk=?= and =?shift_jis?B?k/qWe4zq?=\r\n"
    "X-Big5: =?big5?B?s2+sT6fBqqo=?=\r\n"
    "X-Gb: =?gb2312?B?vPLM5dbQzsQ=?=\r\n"
    "X-Euc-Kr: =?euc-kr?B?x9Gx27Dh?=\r\n"
    "X-Greek: =?iso-8859-7?Q?=C1=E8=DE=ED=E1?=\r\n"
    "X-Jis: =?iso-2022-jp?B?GyRCRnxLXDhsGyhC?=\r\n"
    "X-Broken-Word: =?utf-8?q?unterminated and =?nosuch?B?AAAA?= and =?utf-8?x?abc?=\r\n"
    "Date: Tue, 5 Mar 2024 09:15:00 +0100\r\n"
    "Message-ID: <msg1@example.org>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=\"iso-8859-2\"\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "P=F8=EDli=B9 =BElu=BBou=E8k=FD k=F9=F2=\r\n"
    " =FAp=ECl.\r\n",

    // folded fields: CRLF and LF, tabs, blank continuation, fold inside a word
    "Subject: a long\r\n\tsubject  \r\n   folded\r\n \r\nFrom: x@y.example\n"
    "To: one@x.example,\n two@x.example,\n\tthree@x.example\n"
    "Received: from a by b;\r\n Tue, 5 Mar 2024 09:15:00 +0100\r\n"
    "Content-Type: text/plain;\r\n charset=utf-8;\r\n format=flowed\r\n"
    "\r\n"
    "Body line\r\n",

    // raw 8-bit header bytes: Windows-1252 where not UTF-8, field by field
    "From: J\xC3\xB6rg <j@x.example>\r\n"
    "Subject: caf\xE9 \x80 na\xEFve\r\n"
    "X-Folded-Raw: Gr\xFC\xDF" "e\r\n\tna\xEFve\r\n"
    "\r\n"
    "plain body \xE9\r\n",

    // nested multiparts: mixed > alternative + related, attachments with 2231 names
    "From: a@b.example\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=inner\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: text/plain; charset=windows-1251\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "z/Do4uXyLCDs6PAh\r\n"
    "--inner\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<p>Hi <b>there</b></p>\r\n"
    "--inner--\r\n"
    "--outer\r\n"
    "Content-Type: multipart/related; boundary=\"rel\"\r\n"
    "\r\n"
    "--rel\r\n"
    "Content-Type: text/html; charset=euc-jp\r\n"
    "\r\n"
    "<img src=\"cid:img1@x\">\r\n"
    "--rel\r\n"
    "Content-Type: image/png; name=\"pic.png\"\r\n"
    "Content-ID: <img1@x>\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "iVBORw0KGgo=\r\n"
    "--rel--\r\n"
    "--outer\r\n"
    "Content-Type: application/pdf\r\n"
    "Content-Disposition: attachment;\r\n filename*0*=utf-8''d%C3%A9j%C3%A0;\r\n filename*1=\"-vu.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0xLjQK\r\n"
    "--outer\r\n"
    "Content-Type: text/plain; name==?utf-8?B?w6l0w6kudHh0?=\r\n"
    "Content-Disposition: attachment\r\n"
    "\r\n"
    "summer\r\n"
    "--outer--\r\n"
    "epilogue\r\n",

    // a digest: its parts default to message/rfc822
    "Content-Type: multipart/digest; boundary=d\n\n--d\n\nSubject: inner one\n\nhello\n--d\n"
    "Content-Type: text/plain\n\nexplicit\n--d--\n",

    // broken: boundary never closed, a part without header, a base64 body that is text
    "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nno header part\r\n--b\r\n"
    "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\nthis is not base64 at all, friends.\r\n"
    "--b\r\nContent-Type: text/plain; charset=nosuch-charset\r\n\r\nunknown charset \xE9\r\n",

    // broken: no blank line before the body, a field line without a colon
    "Subject: no blank line\r\nThis line is body\r\nSubject: second\r\n",
    "Subject: x\r\nnot a field\r\n cont\r\nFrom: y@z.example\r\n\r\nbody",
    // broken: a quoted-printable body with bad escapes and a soft break at the end
    "Content-Transfer-Encoding: quoted-printable\r\n\r\n=ZZ =4 =3D=\r\n=C3=A9=",
    // broken: encoded words with stray spaces and an empty charset
    "Subject: =?utf-8?B?w6k=?=   =?utf-8?B?w6k=?=  x  =??Q?a?= =?utf-8?Q?a b?=\r\n\r\n",
    // empty, header only, body only, NUL bytes
    "",
    "Subject: only a header",
    "\r\njust a body",
    "Subject: nul\0inside\r\n\r\nbody\0bytes"sv,
    // nested three deep, the inner boundary a prefix of the outer one, delimiters
    // with blanks after them, "--" mid-line, an inner multipart never closed
    "Content-Type: multipart/mixed; boundary=ab\r\n\r\n--ab\r\n"
    "Content-Type: multipart/alternative; boundary=a\r\n\r\n--a \t\r\nContent-Type: text/plain\r\n\r\none --ab x--a\r\n"
    "--abc\r\n--a\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\n\r\ndeep\r\n--r\r\n\r\n--\r\n--r--\r\n"
    "--a --\r\n--ab\r\nContent-Type: multipart/mixed; boundary=open\r\n\r\n--open\r\n\r\nnever closed\r\n"
    "--ab\r\n\r\nlast\r\n--ab--\r\n",
    "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: multipart/mixed; boundary=i\n\n--i\n\n1\n--i\n\n2\n--i--\n--o\n"
    "Content-Type: multipart/mixed; boundary=i\n\n--i\n\n3\n--o\n\n4\n--o--\n",
    // a boundary in a nested part that the outer one also holds
    "Content-Type: multipart/mixed; boundary=\"a\"\r\n\r\n--a\r\nContent-Type: multipart/mixed; boundary=\"a\"\r\n\r\n"
    "--a\r\n\r\nx\r\n--a--\r\n--a--\r\n",
};

std::string corpusDump() {
    std::string all;
    std::size_t i = 0;
    for (std::string_view bytes : kMessages) {
        all += "=== message " + std::to_string(i++) + "\n" + dump(MIMEParser::parse(bytes));
    }
    const fs::path seeds = fs::path(BX_SOURCE_DIR) / "fuzz/Mime/corpus/fuzz_mime";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(seeds)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) all += "=== seed " + f.filename().string() + "\n" + dump(MIMEParser::parse(readFileOrThrow(f)));
    return all;
}

}  // namespace

TEST(MIMEParsedForm, ReadsTheCorpusAsTheStoredDump) {
    const fs::path expected = fs::path(BX_SOURCE_DIR) / "tests/data/mime-parsed-form/expected.txt";
    const std::string now = corpusDump();
    if (const char* w = std::getenv("BX_WRITE_PARSED_FORM"); w && std::string(w) == "1") {
        fs::create_directories(expected.parent_path());
        std::ofstream(expected, std::ios::binary) << now;
        GTEST_SKIP() << "wrote " << expected;
    }
    const std::string before = readFileOrThrow(expected);
    if (now == before) return;
    // The first line that differs, rather than two whole dumps.
    std::istringstream a(before), b(now);
    std::string la, lb;
    for (int line = 1;; ++line) {
        const bool ha = static_cast<bool>(std::getline(a, la)), hb = static_cast<bool>(std::getline(b, lb));
        if (!ha && !hb) break;
        if (la != lb || ha != hb) {
            ADD_FAILURE() << "line " << line << "\nstored: " << la << "\nnow:    " << lb;
            break;
        }
    }
}

namespace {

bool within(std::string_view inner, std::string_view outer) {
    return !inner.empty() && inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size();
}

}  // namespace

// Fields that need no rewriting are the message's own bytes; the rewritten
// ones live in the headers' storage, which copies share.
TEST(MIMEHeaders, FieldsAreViewsIntoTheMessageOrItsStorage) {
    const std::string bytes =
        "Subject: plain\r\nTo: =?utf-8?q?J=C3=B6rg?= <j@x.example>\r\nX-Folded: one\r\n two\r\nX-Raw: caf\xE9\r\n\r\nbody";
    const ParsedMessage m = MIMEParser::parseInPlace(bytes);
    struct Case {
        const char* name;
        const char* value;
        const char* decoded;
        bool inPlace;
    } cases[] = {
        {"Subject", "plain", "plain", true},
        {"To", "=?utf-8?q?J=C3=B6rg?= <j@x.example>", "J\xC3\xB6rg <j@x.example>", true},
        {"X-Folded", "one two", "one two", false},
        {"X-Raw", "caf\xC3\xA9", "caf\xC3\xA9", false},
    };
    ASSERT_EQ(m.headers.fields.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const HeaderField& f = m.headers.fields[i];
        const Case& c = cases[i];
        EXPECT_EQ(f.name, c.name);
        EXPECT_EQ(f.value, c.value) << c.name;
        EXPECT_EQ(within(f.value, bytes), c.inPlace) << c.name;
        EXPECT_EQ(m.headers.decoded(f), c.decoded) << c.name;
        // Nothing to decode: the value itself, not a copy of it.
        if (std::string_view(c.value) == c.decoded) EXPECT_EQ(m.headers.decoded(f).data(), f.value.data()) << c.name;
    }
}

// Headers and parts copied out of a parsed message stay readable once the
// message and the caller's bytes are gone. The body is large enough that the
// bytes are handed back to the system when freed: a dangling view faults.
TEST(MIMEHeaders, CopiesOutliveTheMessage) {
    MIMEHeaders top, part;
    {
        std::string bytes = "Subject: kept\r\nX-Folded: a\r\n\tb\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                            "--b\r\nContent-Type: text/plain; name=\"=?utf-8?B?w6l0w6k=?=\"\r\n\r\n";
        bytes.append(std::size_t(8) << 20, 'x');
        bytes += "\r\n--b--\r\n";
        const ParsedMessage m = MIMEParser::parse(bytes);
        bytes.clear();
        bytes.shrink_to_fit();
        top = m.headers;
        part = m.root.children.at(0).headers;
    }
    std::vector<char> reuse(std::size_t(16) << 20, 'y');  // the freed memory, likely taken again
    EXPECT_EQ(top["Subject"], "kept");
    EXPECT_EQ(top["X-Folded"], "a b");
    ASSERT_EQ(part.fields.size(), 1u);
    EXPECT_EQ(part.fields[0].value, "text/plain; name=\"=?utf-8?B?w6l0w6k=?=\"");

    MIMEHeaders built;
    built.add(std::string("X-Built"), std::string("=?utf-8?B?w6k=?="));
    EXPECT_EQ(built["x-built"], "=?utf-8?B?w6k=?=");
    EXPECT_EQ(built.decoded(built.fields[0]), "\xC3\xA9");
}

// A part's header is read in the same pass that finds where it ends; the
// public parsePart still splits first and reads the block after. Both must
// give the same tree for any input: the corpus, cut short at every length,
// and with bytes dropped, doubled and put in at random.
TEST(MIMEParsedForm, OnePassHeaderReadsAsSplitThenParse) {
    std::vector<std::string> inputs;
    for (std::string_view m : kMessages) inputs.emplace_back(m);
    const fs::path seeds = fs::path(BX_SOURCE_DIR) / "fuzz/Mime/corpus/fuzz_mime";
    for (const auto& e : fs::directory_iterator(seeds)) inputs.push_back(readFileOrThrow(e.path()));
    std::vector<std::string> variants;
    unsigned seed = 12345;
    auto next = [&seed](std::size_t n) { return (seed = seed * 1103515245u + 12345u) / 65536u % n; };
    const char inserts[] = {'\n', '\r', ' ', '\t', ':', '-', 'x'};
    for (const auto& in : inputs) {
        for (std::size_t cut = 0; cut < in.size(); cut += 1 + in.size() / 150) variants.push_back(in.substr(0, cut));
        for (int k = 0; k < 60 && !in.empty(); ++k) {
            std::string v = in;
            for (int edits = 0; edits < 3 && !v.empty(); ++edits) {
                const std::size_t at = next(v.size());
                switch (next(3)) {
                    case 0: v.erase(at, 1); break;
                    case 1: v.insert(at, 1, v[at]); break;
                    default: v.insert(at, 1, inserts[next(sizeof inserts)]); break;
                }
            }
            variants.push_back(std::move(v));
        }
    }
    for (const auto& v : variants) {
        const ParsedMessage m = MIMEParser::parseInPlace(v);
        const MIMEPart split = MIMEParser::parsePart(v, 0, ContentType::defaultText());
        EXPECT_TRUE(m.root == split) << shown(v);
    }
}
