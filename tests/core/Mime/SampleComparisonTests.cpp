// Compares the parser with Python's email package on messages nobody here wrote:
// the sample messages of Python's own test suite (Debian package
// libpython3.11-testsuite) and messages Python generates in many charsets and
// transfer encodings. scripts/mime-expectations.py writes what Python decodes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "Mime/MIMEParser.h"
#include "Mime/TransferDecoding.h"
#include "Util/AtomicFile.h"

using namespace bx;
namespace fs = std::filesystem;

namespace bx {
// gtest finds this overload by argument-dependent lookup when it prints a MailAddress in an
// assertion message, so it has to stay inside namespace bx.
void PrintTo(const MailAddress& a, std::ostream* os) { *os << "(" << a.name << " | " << a.email << ")"; }
} // namespace bx

namespace {

// This path is used twice: the test skips when it is not a directory, and it is passed to the
// script as the second argument.
const char* kSampleDir = "/usr/lib/python3.11/test/test_email/data";

// Folding white space is kept by Python and turned into one space by us.
std::string squeeze(std::string_view s) {
    // Whitespace runs become one space, and leading and trailing runs vanish, because a space is
    // emitted only before a later non-space character and only once out is non-empty. For example,
    // "  a\r\n\tb  " becomes "a b": the leading spaces find out empty, and the CRLF plus tab give
    // one space before 'b'. The trailing spaces set the flag, but the loop then ends.
    std::string out;
    bool space = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    return out;
}

// Drops only a CR that is directly followed by an LF, so "a\r\nb\r" becomes "a\nb\r". A lone CR
// survives on both sides of a comparison.
std::string normalizeNewlines(std::string s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out.push_back(s[i]);
    return out;
}

// The suite-level setup runs the Python script once for every test into a directory for this
// process. If the script exits non-zero, or readFile yields nothing, expectations_ stays null JSON
// and the test's is_array assertion fails.
class SampleComparison : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* tmp = std::getenv("TMPDIR");
        fs::path base = tmp ? tmp : fs::temp_directory_path();
        // The process id in the directory name keeps concurrent runs from sharing or deleting each
        // other's files. TMPDIR is used before the system temporary directory.
        dir_ = base / ("bx-mime-samples-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        std::string script = std::string(BX_SOURCE_DIR) + "/scripts/mime-expectations.py";
        // Each path is wrapped in single quotes so that a path with spaces reaches the script as
        // one argument.
        std::string cmd = "python3 '" + script + "' '" + dir_.string() + "' '" + kSampleDir + "'";
        if (std::system(cmd.c_str()) != 0) return;
        if (auto text = readFile(dir_ / "expectations.json")) expectations_ = nlohmann::json::parse(*text);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of suite teardown.
        fs::remove_all(dir_, ec);
    }
    static inline fs::path dir_;
    static inline nlohmann::json expectations_;
};

// Converts Python's list of {name, email} objects into MailAddress values. Names are squeezed and
// emails are left as written. For example, {"name":"","email":"a@b"} is kept, and
// {"name":"","email":"foo"} is dropped.
std::vector<MailAddress> addressesFrom(const nlohmann::json& list) {
    std::vector<MailAddress> r;
    for (const auto& a : list) {
        std::string email = a["email"].get<std::string>(), name = a["name"].get<std::string>();
        // A bare word without "@" ("From: foo") is not an address to our parser.
        if (name.empty() && email.find('@') == std::string::npos) continue;
        r.push_back({squeeze(name), email});
    }
    return r;
}

// Applies the same whitespace rule to the parser's names so that folded display names compare
// equal.
std::vector<MailAddress> squeezed(std::vector<MailAddress> v) {
    for (auto& a : v) a.name = squeeze(a.name);
    return v;
}

// Where the two deliberately differ; each reason is a rule of our parser.
const std::map<std::string, std::set<std::string>> kKnownDifferences = {
    // Consecutive delimiter lines: we keep the empty parts between them, and an
    // empty part is an empty text/plain body; Python drops them.
    {"msg_37.txt", {"text"}},
};

} // namespace

// Compares every readable expectation field by field. A difference in a field listed for that file
// is recorded but does not fail. Afterwards, each listed difference must still have been seen.
TEST_F(SampleComparison, MatchesPythonEmailPackage) {
    if (!fs::is_directory(kSampleDir)) GTEST_SKIP() << "libpython3.11-testsuite is not installed";
    ASSERT_TRUE(expectations_.is_array()) << "the expectation script did not run";
    int compared = 0, generated = 0;
    std::set<std::pair<std::string, std::string>> differing;
    for (const auto& e : expectations_) {
        std::string file = e["file"].get<std::string>();
        std::string name = fs::path(file).filename().string();
        // Skipped entries count toward neither compared nor generated.
        if (e.contains("error")) continue;  // Python itself cannot read it
        auto known = kKnownDifferences.count(name) ? kKnownDifferences.at(name) : std::set<std::string>{};
        ParsedMessage m = MIMEParser::parse(readFileOrThrow(file));
        ++compared;
        // rfind with position 0 is a prefix test: only names starting with "gen-" count as
        // generated messages.
        if (name.rfind("gen-", 0) == 0) ++generated;
        // Every difference goes into differing, known or not, because the final loop relies on
        // finding the known ones there.
        auto check = [&](const std::string& field, bool same, const std::string& detail) {
            if (same) return;
            differing.insert({name, field});
            if (!known.count(field)) ADD_FAILURE() << name << ": " << field << " differs: " << detail;
        };
        auto fmt = [](const std::vector<MailAddress>& v) {
            std::string r;
            for (const auto& a : v) r += "(" + a.name + " | " + a.email + ") ";
            return r;
        };

        std::string wantSubject = squeeze(e["subject"].get<std::string>());
        check("subject", squeeze(m.subject) == wantSubject, squeeze(m.subject) + " vs " + wantSubject);
        // Pairs each JSON key with a pointer to the parser's matching vector, so one comparison
        // serves From, To and Cc.
        for (auto [field, ours] : {std::pair<const char*, const std::vector<MailAddress>*>{"from", &m.from},
                                   {"to", &m.to}, {"cc", &m.cc}}) {
            auto want = addressesFrom(e[field]);
            auto got = squeezed(*ours);
            check(field, got == want, fmt(got) + " vs " + fmt(want));
        }
        {
            // Dates are compared as whole seconds since the epoch. A missing date on either side
            // is nullopt, so two missing dates count as equal. The detail shows the raw Date
            // header.
            std::optional<long long> want;
            if (!e["date"].is_null()) want = e["date"].get<long long>();
            std::optional<long long> got;
            if (m.date) got = std::chrono::duration_cast<std::chrono::seconds>(m.date->time_since_epoch()).count();
            check("date", got == want,
                  (got ? std::to_string(*got) : "nil") + " vs " + (want ? std::to_string(*want) : "nil") + " for " +
                      m.headers["Date"].value_or("(no Date)"));
        }
        // A null textBody from Python means no text body, so the parser's optional must be empty
        // too. Otherwise a missing body reads as "<nil>" and differs from the expected text.
        if (e["textBody"].is_null()) {
            check("text", !m.textBody, "ours: " + m.textBody.value_or("").substr(0, 200));
        } else {
            std::string want = normalizeNewlines(e["textBody"].get<std::string>());
            std::string got = normalizeNewlines(m.textBody.value_or("<nil>"));
            check("text", got == want, got.substr(0, 200) + "\n  vs\n" + want.substr(0, 200));
        }
        if (e["htmlBody"].is_null()) {
            check("html", !m.htmlBody, "ours: " + m.htmlBody.value_or("").substr(0, 200));
        } else {
            std::string want = normalizeNewlines(e["htmlBody"].get<std::string>());
            std::string got = normalizeNewlines(m.htmlBody.value_or("<nil>"));
            check("html", got == want, got.substr(0, 200) + "\n  vs\n" + want.substr(0, 200));
        }
        const auto& atts = e["attachments"];
        // Attachments are compared in order. A count mismatch skips the loop, and the loop stops
        // at the first differing attachment, so detail names that index.
        bool same = m.attachments.size() == atts.size();
        std::string detail = std::to_string(m.attachments.size()) + " vs " + std::to_string(atts.size());
        for (std::size_t i = 0; same && i < atts.size(); ++i) {
            const auto& a = atts[i];
            const auto& ours = m.attachments[i];
            // The script writes attachment data as base64, so it is decoded before comparison.
            std::string want = TransferDecoding::base64(a["data"].get<std::string>());
            bool dataSame = a["kind"] == "message"
                                // Python re-serialises a parsed sub-message; compare its start loosely.
                                ? squeeze(ours.data()).substr(0, 10) == squeeze(want).substr(0, 10)
                                : normalizeNewlines(ours.data()) == normalizeNewlines(want);
            same = ours.filename == a["filename"].get<std::string>() && ours.mimeType == a["mimeType"].get<std::string>() &&
                   dataSame;
            if (!same) detail = "attachment " + std::to_string(i) + ": " + ours.filename + " " + ours.mimeType + " vs " +
                                a["filename"].get<std::string>() + " " + a["mimeType"].get<std::string>();
        }
        check("attachments", same, detail);
    }
    // Fails when a listed difference no longer occurs, so kKnownDifferences cannot keep stale
    // entries.
    for (const auto& [file, fields] : kKnownDifferences)
        for (const auto& f : fields)
            EXPECT_TRUE(differing.count({file, f})) << file << ": " << f << " is listed as differing but matches now";
    // Lower bounds catch a script run that silently produced too few messages or too few generated
    // ones.
    EXPECT_GT(compared, 90);
    EXPECT_GT(generated, 50);
}
