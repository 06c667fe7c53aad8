// Speaks the HTML helper's protocol without parsing anything. A body that
// starts with one of these words misbehaves: "spin" burns CPU, "sleep"
// waits for ever, "abort" dies, "hog" takes memory until refused; as a
// helper taken over by its body could, "twice" answers twice, "renumber"
// answers with another request's number, "huge" announces 2^31 bytes and
// sends a few, "garbage" answers fields that do not parse, and "die-idle"
// answers and dies a moment later. Any other body gets a fixed answer: an
// inspect counts 7 remote images and lists, as its tracker hosts, every
// body this process was sent, in order (files cannot be written under the
// helper's limits).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Isolation/HTMLWire.h"
#include "Isolation/HelperLockdown.h"

using namespace bx;

namespace {

bool readAll(char* into, size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(0, into, size);
        if (n > 0) into += n, size -= size_t(n);
        else if (n < 0 && errno == EINTR) continue;
        else return false;
    }
    return true;
}

void writeAll(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(1, bytes.data() + at, bytes.size() - at);
        if (n <= 0) std::exit(0);
        at += size_t(n);
    }
}

bool startsWith(const std::string& s, const char* word) { return s.rfind(word, 0) == 0; }

}  // namespace

int main() {
    // Says it is locked down, as the real helper does, without taking the
    // calls away that its misbehaviours need.
    helperlockdown::Applied claimed;
    claimed.noNewPrivileges = claimed.noFileOpens = claimed.filter = true;
    writeAll(helperlockdown::readyMessage(claimed));
    std::vector<std::string> seen;
    std::string body;
    for (;;) {
        char header[htmlwire::headerBytes];
        if (!readAll(header, sizeof header)) return 0;
        body.resize(size_t(htmlwire::frameLength(std::string_view(header, sizeof header))));
        if (!readAll(body.data(), body.size())) return 0;
        const auto q = htmlwire::decodeRequest(body);
        if (!q) return 3;
        seen.push_back(q->html);
        helperlockdown::limitCPU(q->cpuSeconds);
        if (startsWith(q->html, "spin")) {
            static volatile unsigned long turns = 0;
            for (;;) turns = turns + 1;
        }
        if (startsWith(q->html, "sleep"))
            for (;;) ::pause();
        if (startsWith(q->html, "abort")) std::abort();
        if (startsWith(q->html, "hog")) {
            std::vector<std::string> held;
            for (;;) held.emplace_back(size_t(64) << 20, 'x');
        }
        const uint64_t number = startsWith(q->html, "renumber") ? q->number + 1 : q->number;
        if (startsWith(q->html, "huge")) {
            std::string head(htmlwire::headerBytes, '\0');
            head[3] = char(0x80);  // 2^31
            writeAll(head + "\1\2\3");
            for (;;) ::pause();
        }
        if (startsWith(q->html, "garbage")) {
            htmlwire::Writer w = htmlwire::answerTo(number, htmlwire::Status::answered);
            w.u64(uint64_t(1) << 40);  // a count no answer holds
            writeAll(std::move(w).frame());
            continue;
        }
        htmlwire::Writer w = htmlwire::answerTo(number, htmlwire::Status::answered);
        HTMLReport report;
        report.remoteImageCount = 7;
        report.trackerHosts = seen;
        switch (q->op) {
            case htmlwire::Op::inspect: htmlwire::put(w, report); break;
            case htmlwire::Op::prepare: {
                HTMLFacts::Prepared prepared;
                prepared.report = report;
                prepared.document = "<p>fake</p>";
                htmlwire::put(w, prepared);
                break;
            }
            case htmlwire::Op::shown: htmlwire::put(w, HTMLFacts::Shown()); break;
            case htmlwire::Op::plainTextDocument:
                w.str("plain:" + q->html);
                htmlwire::put(w, HTMLFacts::Shown());
                break;
            case htmlwire::Op::heads:
                w.str("");
                w.str("");
                break;
        }
        const std::string frame = std::move(w).frame();
        writeAll(startsWith(q->html, "twice") ? frame + frame : frame);
        if (startsWith(q->html, "die-idle")) {
            ::usleep(100'000);  // long enough for the answer to be taken
            std::abort();
        }
    }
}
