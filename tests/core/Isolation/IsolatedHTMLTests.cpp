// The HTML helper seen from the application's side: bodies that end the
// parser cost their own answer only, the helpers come back after dying,
// overrunning or hogging, the bodies that failed are remembered and never
// sent again, and what the helper answers is what the inspector says.
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "Isolation/HelperLockdown.h"
#include "Isolation/IsolatedHTML.h"
#include "Isolation/UncheckedBodies.h"
#include "Safety/HTMLInspector.h"
#include "support/TempDir.h"

using namespace bx;

namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(BX_SOURCE_DIR) + "/tests/data/html-crashers/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const char* const crashers[] = {"table-math-cdata.html", "table-svg-select.html"};

const std::string deceptive = R"(<p><a href="https://evil.example/login">www.bank.example</a>)"
                              R"(<img src="https://t.list-manage.com/track/open.php?u=1" width=1 height=1>)"
                              R"(<img src="https://cdn.example/hero.png" width=600 height=200></p>)";

class IsolatedHTMLTest : public ::testing::Test {
protected:
    void use(const std::string& helper, IsolatedHTML::Limits limits = {}) {
        IsolatedHTML::configure({helper, limits, dir_.path() / "unchecked.json"});
    }
    void TearDown() override { IsolatedHTML::configure({}); }
    test::TempDir dir_{"bx-isolated"};
};

TEST_F(IsolatedHTMLTest, AnswersAsTheInspectorDoes) {
    use(BX_HTML_HELPER);
    MailAttachment logo;
    logo.contentID = "logo@x";
    logo.mimeType = "image/png";
    logo.setData(std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\0'));
    // The parts travel without their data and are written in here: a part
    // no address can name comes first, so the helper's numbering must skip it.
    MailAttachment unnamed, backdrop;
    unnamed.mimeType = "application/pdf";
    unnamed.setData(std::string(5000, 'u'));
    backdrop.contentID = "b@x";
    backdrop.mimeType = "image/gif";
    backdrop.setData(std::string("GIF89a") + std::string(1001, '\x7f'));
    const std::vector<MailAttachment> parts{unnamed, logo, backdrop};
    const std::string withImage = deceptive + R"x(<img src="cid:logo@x"><p style="background:url(cid:b@x)">x</p>)x"
                                              R"x(<style>p{background:url(cid:logo@x)} b{background:url(cid:b@x)}</style>)x";

    EXPECT_EQ(IsolatedHTML::inspect(deceptive), HTMLInspector::inspect(deceptive));
    ASSERT_EQ(IsolatedHTML::inspect(deceptive)->linkWarnings.size(), 1u);
    for (auto remote : {HTMLInspector::RemoteImages::allowed, HTMLInspector::RemoteImages::placeholders}) {
        const auto mine = IsolatedHTML::prepare(withImage, parts, remote);
        const auto theirs = HTMLInspector::prepare(withImage, parts, remote);
        ASSERT_TRUE(mine);
        EXPECT_EQ(mine->report, theirs.report);
        EXPECT_EQ(mine->document, theirs.document);
        EXPECT_EQ(mine->shown, theirs.shown);
        EXPECT_NE(mine->document.find("data:image/png;base64,"), std::string::npos);
        EXPECT_NE(mine->document.find("data:image/gif;base64,"), std::string::npos);
        const auto shown = IsolatedHTML::shown(mine->document);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->links, HTMLInspector::shown(theirs.document).links);
        EXPECT_EQ(shown->images, HTMLInspector::shown(theirs.document).images);
    }
    EXPECT_EQ(IsolatedHTML::linkWarning("https://evil.example/", "paypal.com"),
              HTMLInspector::linkWarning("https://evil.example/", "paypal.com"));
    EXPECT_EQ(IsolatedHTML::linkWarning("https://paypal.com/", "paypal.com"), std::nullopt);
    EXPECT_EQ(IsolatedHTML::plainTextDocument("a < b, see https://example.com/"),
              HTMLInspector::plainTextDocument("a < b, see https://example.com/"));
    EXPECT_EQ(IsolatedHTML::displayHead(), HTMLInspector::displayHead());
    EXPECT_EQ(IsolatedHTML::plainTextHead(), HTMLInspector::plainTextHead());
}

TEST_F(IsolatedHTMLTest, ABodyThatEndsTheParserCostsOnlyItsOwnAnswer) {
    use(BX_HTML_HELPER);
    int n = 0;
    for (const char* name : crashers) {
        const std::string body = fixture(name);
        ASSERT_FALSE(body.empty()) << name;
        const IsolatedHTML::Body file{"acct/INBOX/" + std::to_string(++n) + ".eml", int64_t(body.size() + 300), 1.7e9};
        // As the scan asks (it reads only bodies with a link or an image)
        // and as the reader asks.
        EXPECT_EQ(IsolatedHTML::inspect(body + deceptive, &file), std::nullopt) << name;
        EXPECT_TRUE(IsolatedHTML::isUnchecked(file)) << name;
        // The next message is read as before, by a helper started afresh.
        EXPECT_EQ(IsolatedHTML::inspect(deceptive), HTMLInspector::inspect(deceptive)) << name;
        EXPECT_EQ(IsolatedHTML::prepare(body, {}, HTMLInspector::RemoteImages::placeholders), std::nullopt) << name;
        EXPECT_TRUE(IsolatedHTML::prepare(deceptive, {}, HTMLInspector::RemoteImages::placeholders)) << name;
    }
    // Remembered across starts, by path, size and time.
    const UncheckedBodies again(dir_.path() / "unchecked.json");
    EXPECT_TRUE(again.contains({"acct/INBOX/1.eml", int64_t(fixture(crashers[0]).size() + 300), 1.7e9 + 0.5}));
    EXPECT_TRUE(again.contains({"acct/INBOX/2.eml", int64_t(fixture(crashers[1]).size() + 300), 1.7e9}));
    EXPECT_FALSE(again.contains({"acct/INBOX/1.eml", int64_t(fixture(crashers[0]).size() + 301), 1.7e9}));
    EXPECT_FALSE(again.contains({"acct/INBOX/1.eml", int64_t(fixture(crashers[0]).size() + 300), 1.7e9 + 5}));
    EXPECT_FALSE(again.contains({"acct/INBOX/3.eml", int64_t(fixture(crashers[0]).size() + 300), 1.7e9}));
}

TEST_F(IsolatedHTMLTest, AHelperThatHangsDiesOrHogsIsEndedAndReplaced) {
    IsolatedHTML::Limits tight;
    tight.cpuSeconds = 1;
    tight.cpuSecondsPerMB = 0;
    tight.wallFactor = 2;
    tight.wallExtraSeconds = 1;
    tight.memoryBytes = uint64_t(512) << 20;
    use(BX_FAKE_HTML_HELPER, tight);
    for (const char* misbehaviour : {"spin", "sleep", "abort", "hog"}) {
        const IsolatedHTML::Body file{std::string("a/b/") + misbehaviour + ".eml", 100, 5};
        EXPECT_EQ(IsolatedHTML::inspect(misbehaviour, &file), std::nullopt) << misbehaviour;
        EXPECT_TRUE(IsolatedHTML::isUnchecked(file)) << misbehaviour;
        const auto next = IsolatedHTML::inspect("<p>next</p>");
        ASSERT_TRUE(next) << misbehaviour;
        EXPECT_EQ(next->remoteImageCount, 7) << misbehaviour;  // the stand-in's mark
    }
}

TEST_F(IsolatedHTMLTest, ARememberedBodyIsNeverSentAgain) {
    // Remembered by an earlier start.
    {
        UncheckedBodies earlier(dir_.path() / "unchecked.json");
        earlier.add({"a/b/c.eml", 100, 5});
    }
    use(BX_FAKE_HTML_HELPER);
    const IsolatedHTML::Body file{"a/b/c.eml", 100, 5.4};
    EXPECT_TRUE(IsolatedHTML::isUnchecked(file));
    EXPECT_EQ(IsolatedHTML::inspect("<p>remembered</p>", &file), std::nullopt);
    EXPECT_EQ(IsolatedHTML::prepare("<p>remembered</p>", {}, HTMLInspector::RemoteImages::allowed, &file),
              std::nullopt);
    // The same path at another size is another body, and is asked about.
    const IsolatedHTML::Body changed{"a/b/c.eml", 120, 5};
    const auto answer = IsolatedHTML::inspect("<p>changed</p>", &changed);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->trackerHosts, std::vector<std::string>{"<p>changed</p>"});  // all the helper was sent
}

TEST_F(IsolatedHTMLTest, WithoutAHelperNothingIsRememberedAndPlainTextStillShows) {
    use((dir_.path() / "no-such-helper").string());
    const IsolatedHTML::Body file{"a/b/c.eml", 100, 5};
    EXPECT_EQ(IsolatedHTML::inspect(deceptive, &file), std::nullopt);
    EXPECT_FALSE(IsolatedHTML::isUnchecked(file));
    const std::string page = IsolatedHTML::plainTextDocument("a <b> & c");
    EXPECT_NE(page.find("a &lt;b&gt; &amp; c"), std::string::npos);
}

// The helper's lockdown, applied in a child as the helper applies it: no
// file, socket or pipe can be opened afterwards, and where the kernel gives
// a network namespace, it has no way out.
TEST(HelperLockdown, LeavesNothingToOpen) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close_range(3, ~0U, 0);
        const auto applied = helperlockdown::apply();
        int failures = 0;
        if (!applied.noFileOpens || !applied.noNewPrivileges) failures |= 1;
        if (::open("/etc/hostname", O_RDONLY) >= 0) failures |= 2;
        if (::socket(AF_INET, SOCK_STREAM, 0) >= 0) failures |= 4;
        int fds[2];
        if (::pipe(fds) == 0) failures |= 8;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
