// The HTML helper seen from the application's side: bodies that end the
// parser cost their own answer only, the helpers come back after dying,
// overrunning or hogging, the bodies that failed are remembered and never
// sent again, a helper that talks out of turn or is ended from outside
// blames nobody, and what the helper answers is what the inspector says.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "Isolation/HelperLockdown.h"
#include "Isolation/IsolatedHTML.h"
#include "Isolation/UncheckedBodies.h"
#include "Safety/HTMLInspector.h"
#include "support/Patience.h"
#include "support/TempDir.h"

using namespace bx;

namespace {

// This process's children (the helpers), with the state letter of each.
std::vector<std::pair<pid_t, char>> children() {
    std::vector<std::pair<pid_t, char>> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // (Read with plain calls: a process that ends in between is no error.)
        const int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buffer[1024];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (n <= 0) continue;
        const std::string stat(buffer, size_t(n));
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid()) out.emplace_back(pid_t(std::stoi(name)), state);
    }
    return out;
}

size_t kbOf(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return size_t(std::stoull(line.substr(std::strlen(field))));
    return 0;
}

template <class Condition>
bool eventually(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + test::patience();
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::yield();
    }
    return true;
}

IsolatedHTML::Limits tightLimits() {
    IsolatedHTML::Limits tight;
    tight.cpuSeconds = 1;
    tight.cpuSecondsPerMB = 0;
    tight.wallFactor = 2;
    tight.wallExtraSeconds = 1;
    tight.memoryBytes = uint64_t(512) << 20;
    return tight;
}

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
    const auto plain = IsolatedHTML::plainPage("a < b, see https://example.com/");
    EXPECT_EQ(plain.document, HTMLInspector::plainTextDocument("a < b, see https://example.com/"));
    EXPECT_EQ(plain.shown, HTMLInspector::shown(plain.document));
    ASSERT_EQ(plain.shown.links.size(), 1u);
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

// What a body does to its own helper, twice over, marks it; a helper that
// only misses its wall deadline (a busy machine looks the same) does not.
TEST_F(IsolatedHTMLTest, AHelperThatHangsDiesOrHogsIsEndedAndReplaced) {
    // A spinning helper reaches its CPU limit before its wall deadline
    // however busy the machine; a sleeping one only the deadline.
    IsolatedHTML::Limits patient = tightLimits();
    patient.wallExtraSeconds = 600;
    const struct {
        const char* misbehaviour;
        bool marked;
        IsolatedHTML::Limits limits;
    } cases[] = {{"spin", true, patient}, {"abort", true, patient}, {"hog", true, patient},
                 {"sleep", false, tightLimits()}};
    for (const auto& c : cases) {
        use(BX_FAKE_HTML_HELPER, c.limits);
        const IsolatedHTML::Body file{std::string("a/b/") + c.misbehaviour + ".eml", 100, 5};
        EXPECT_EQ(IsolatedHTML::inspect(c.misbehaviour, &file), std::nullopt) << c.misbehaviour;
        EXPECT_EQ(IsolatedHTML::isUnchecked(file), c.marked) << c.misbehaviour;
        const auto next = IsolatedHTML::inspect("<p>next</p>");
        ASSERT_TRUE(next) << c.misbehaviour;
        EXPECT_EQ(next->remoteImageCount, 7) << c.misbehaviour;  // the stand-in's mark
    }
}

// A helper taken over by its body may say anything on its pipe. Whatever
// it says beyond the numbered answer to the request in flight, no answer
// of it counts, the next body is answered by a helper that never saw this
// one, nobody is marked, and the application sets aside no room for
// lengths it is merely told.
TEST_F(IsolatedHTMLTest, AHelperThatTalksOutOfTurnVouchesForNothing) {
    use(BX_FAKE_HTML_HELPER, tightLimits());
    const size_t peakBefore = kbOf("VmHWM:");
    for (const char* misbehaviour : {"twice", "renumber", "huge", "garbage"}) {
        const IsolatedHTML::Body file{std::string("a/b/") + misbehaviour + ".eml", 100, 5};
        EXPECT_EQ(IsolatedHTML::inspect(misbehaviour, &file), std::nullopt) << misbehaviour;
        EXPECT_FALSE(IsolatedHTML::isUnchecked(file)) << misbehaviour;
        const IsolatedHTML::Body next{"a/b/next.eml", 100, 5};
        const auto scanned = IsolatedHTML::inspect("<p>next</p>", &next);
        ASSERT_TRUE(scanned) << misbehaviour;
        EXPECT_EQ(scanned->trackerHosts, std::vector<std::string>{"<p>next</p>"}) << misbehaviour;
        EXPECT_FALSE(IsolatedHTML::isUnchecked(next)) << misbehaviour;

        EXPECT_EQ(IsolatedHTML::prepare(misbehaviour, {}, HTMLInspector::RemoteImages::placeholders, &file),
                  std::nullopt)
            << misbehaviour;
        const auto shown = IsolatedHTML::prepare("<p>shown</p>", {}, HTMLInspector::RemoteImages::placeholders, &next);
        ASSERT_TRUE(shown) << misbehaviour;
        EXPECT_EQ(shown->report.trackerHosts, std::vector<std::string>{"<p>shown</p>"}) << misbehaviour;
        EXPECT_FALSE(IsolatedHTML::isUnchecked(file)) << misbehaviour;
    }
    EXPECT_LT(kbOf("VmHWM:"), peakBefore + 64 * 1024);
}

// What the reader shows comes from a helper no other message has been
// through: the scan's helpers are not asked to prepare a page.
TEST_F(IsolatedHTMLTest, EachPageShownComesFromAHelperAskedNothingBefore) {
    use(BX_FAKE_HTML_HELPER);
    ASSERT_TRUE(IsolatedHTML::inspect("<p>scanned</p>"));
    for (const char* body : {"<p>first</p>", "<p>second</p>"}) {
        const auto page = IsolatedHTML::prepare(body, {}, HTMLInspector::RemoteImages::placeholders);
        ASSERT_TRUE(page) << body;
        EXPECT_EQ(page->report.trackerHosts, std::vector<std::string>{body});
    }
}

// The reader waits for its page, not for the start of the helper the next
// page will need: with every start held at a gate until the test lets one
// through, a page is answered while the next helper still waits there.
TEST_F(IsolatedHTMLTest, APageIsAnsweredWithoutWaitingForTheNextHelpersStart) {
    const auto gate = dir_.path() / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const int through = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(through, 0);
    const auto held = dir_.path() / "held-helper";
    {
        std::ofstream script(held);
        script << "#!/bin/sh\nread line < '" << gate.string() << "'\nexec '" << BX_FAKE_HTML_HELPER << "'\n";
    }
    std::filesystem::permissions(held, std::filesystem::perms::owner_all);
    IsolatedHTML::Limits patient;
    patient.wallExtraSeconds = 3600;  // a held start is waited for, not given up on
    use(held.string(), patient);
    const auto letOneThrough = [through] { return ::write(through, "go\n", 3) == 3; };
    const auto prepare = [](const char* body) {
        return IsolatedHTML::prepare(body, {}, HTMLInspector::RemoteImages::placeholders);
    };

    ASSERT_TRUE(letOneThrough());
    auto first = std::async(std::launch::async, prepare, "<p>first</p>");
    EXPECT_EQ(first.wait_for(test::patience()), std::future_status::ready);
    ASSERT_TRUE(letOneThrough());
    const auto page = first.get();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->report.trackerHosts, std::vector<std::string>{"<p>first</p>"});
    // The next page comes from the helper started meanwhile; the one
    // after it is let through too.
    ASSERT_TRUE(letOneThrough());
    const auto next = prepare("<p>second</p>");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->report.trackerHosts, std::vector<std::string>{"<p>second</p>"});
    ::close(through);
}

// A helper that dies between requests, or is killed from outside in the
// middle of one, costs a retry and marks no body.
TEST_F(IsolatedHTMLTest, ADeathTheBodyDidNotCauseMarksNothing) {
    use(BX_FAKE_HTML_HELPER, tightLimits());
    const IsolatedHTML::Body first{"a/b/first.eml", 100, 5}, second{"a/b/second.eml", 100, 5},
        killed{"a/b/killed.eml", 100, 5};
    ASSERT_TRUE(IsolatedHTML::inspect("die-idle", &first));
    ASSERT_TRUE(eventually([] {
        const auto c = children();
        return std::all_of(c.begin(), c.end(), [](const auto& child) { return child.second == 'Z'; });
    }));
    const auto answer = IsolatedHTML::inspect("<p>healthy</p>", &second);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->trackerHosts, std::vector<std::string>{"<p>healthy</p>"});

    auto asked = std::async(std::launch::async, [&] { return IsolatedHTML::inspect("sleep", &killed); });
    while (asked.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        for (const auto& [pid, state] : children())
            if (state != 'Z') ::kill(pid, SIGKILL);
    EXPECT_EQ(asked.get(), std::nullopt);
    for (const auto* body : {&first, &second, &killed}) EXPECT_FALSE(IsolatedHTML::isUnchecked(*body)) << body->path;
    EXPECT_TRUE(IsolatedHTML::inspect("<p>after</p>", &second));
}

// A scan whose helpers are killed from outside at random finishes, marks
// no healthy message, and still marks the bodies that end the parser.
TEST_F(IsolatedHTMLTest, AScanWhoseHelpersAreKilledFromOutsideMarksOnlyWhatFails) {
    use(BX_HTML_HELPER);
    constexpr int messages = 5000;
    std::vector<std::string> bodies(messages);
    std::vector<bool> crasher(messages, false);
    for (int i = 0; i < messages; ++i) bodies[i] = deceptive + "<p>message " + std::to_string(i) + "</p>";
    for (int i = 0; i < int(std::size(crashers)); ++i) {
        const int at = 1000 + 2000 * i;
        bodies[at] = fixture(crashers[i]) + deceptive;
        crasher[at] = true;
    }
    const auto fileOf = [](int i) {
        return IsolatedHTML::Body{"acct/INBOX/" + std::to_string(i) + ".eml", 1000 + i, 1.7e9};
    };
    std::atomic<int> next{0}, answered{0}, kills{0};
    // Every hundredth message, its scanner kills one of the helpers at
    // random, most likely one busy with another scanner's message.
    const auto killOne = [&kills](std::mt19937& random) {
        auto c = children();
        std::erase_if(c, [](const auto& child) { return child.second == 'Z'; });
        if (!c.empty() && ::kill(c[random() % c.size()].first, SIGKILL) == 0) ++kills;
    };
    std::vector<std::thread> scanners;
    for (int t = 0; t < 4; ++t)
        scanners.emplace_back([&, t] {
            std::mt19937 random(64 + t);
            for (int i; (i = next++) < messages;) {
                const auto file = fileOf(i);
                answered += IsolatedHTML::inspect(bodies[i], &file).has_value();
                if (i % 100 == 99) killOne(random);
            }
        });
    for (auto& t : scanners) t.join();
    EXPECT_GE(kills.load(), 40);
    for (int i = 0; i < messages; ++i) EXPECT_EQ(IsolatedHTML::isUnchecked(fileOf(i)), crasher[i]) << i;
    EXPECT_GT(answered.load(), messages * 9 / 10);
}

// Idle helpers are kept for the callers there are, not for the cores.
TEST_F(IsolatedHTMLTest, IdleHelpersAreAsManyAsTheCallersNeed) {
    use(BX_FAKE_HTML_HELPER);
    std::vector<std::thread> callers;
    std::atomic<int> waiting{8};
    for (int t = 0; t < 8; ++t)
        callers.emplace_back([&] {
            --waiting;
            while (waiting > 0) std::this_thread::yield();  // all ask at once
            for (int i = 0; i < 20; ++i) EXPECT_TRUE(IsolatedHTML::inspect("<p>x</p>"));
        });
    for (auto& t : callers) t.join();
    // Those beyond one are ended once they have waited a moment unasked.
    EXPECT_TRUE(eventually([] { return children().size() <= 1; })) << children().size();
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
    const auto page = IsolatedHTML::plainPage("a <b> & c https://example.com/");
    EXPECT_NE(page.document.find("a &lt;b&gt; &amp; c"), std::string::npos);
    EXPECT_TRUE(page.shown.links.empty());
    // The heads are asked again once a helper answers.
    EXPECT_EQ(IsolatedHTML::displayHead(), "");
    use(BX_HTML_HELPER);
    EXPECT_EQ(IsolatedHTML::displayHead(), HTMLInspector::displayHead());
    EXPECT_EQ(IsolatedHTML::plainTextHead(), HTMLInspector::plainTextHead());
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
