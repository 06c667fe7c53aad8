// brindlebox-html: reads untrusted HTML for the application and its vault
// scan, so that a body that trips the parser ends this process rather than
// theirs. Requests come in on standard input, answers go out on standard
// output (Isolation/HTMLWire.h), one at a time, until the input closes.
// Each request runs under the CPU seconds it carries; the address space was
// limited by whoever started us.
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "Isolation/HTMLWire.h"
#include "Isolation/HelperLockdown.h"
#include "Isolation/HelperSpawn.h"
#include "Safety/HTMLInspector.h"

using namespace bx;

#ifdef BX_HELPER_ATTACKS
// The tests' copy of the helper: tries, once locked down, what a parser
// exploit would try, and reports what worked.
int helperAttacks();
#endif

namespace {

// Everything the inspector loads on first use (its tables, the public
// suffix list, the expressions) is loaded now, while files may still be
// opened.
void warmUp() {
    const std::string sample =
        "<p>Hi <a href=\"https://evil.example/login\">www.bank.example</a>"
        "<img src=\"https://track.example/open.gif\" width=1 height=1>"
        "<img src=\"https://cdn.example/b.png\" width=100 height=50 style=\"width:10px\">"
        "<table><tr><td>x</td></tr></table></p>";
    MailAttachment logo;
    logo.contentID = "logo";
    logo.mimeType = "image/png";
    logo.setData("\x89PNG");
    (void)HTMLInspector::prepare(sample + "<img src=\"cid:logo\">", {logo}, HTMLInspector::RemoteImages::placeholders);
    (void)HTMLInspector::inspect(sample);
    (void)HTMLInspector::shown(HTMLInspector::prepareForDisplay(sample, {}, false));
    (void)HTMLInspector::linkWarning("https://xn--bcher-kva.example/", "paypal.com");
    (void)HTMLInspector::plainTextDocument("see https://example.com/ now");
}

std::string answer(const htmlwire::Request& q) {
    htmlwire::Writer w = htmlwire::answerTo(q.number, htmlwire::Status::answered);
    switch (q.op) {
        case htmlwire::Op::inspect: htmlwire::put(w, HTMLInspector::inspect(q.html)); break;
        case htmlwire::Op::prepare: {
            // The parts came without their data: the application writes it in.
            htmlwire::put(w, HTMLInspector::prepare(q.html, q.attachments, q.remote, true));
            break;
        }
        case htmlwire::Op::shown: htmlwire::put(w, HTMLInspector::shown(q.html)); break;
        case htmlwire::Op::plainTextDocument: {
            // The page and its links in one answer: the reader does not send
            // the page back to learn what it links.
            const std::string page = HTMLInspector::plainTextDocument(q.html);
            w.str(page);
            htmlwire::put(w, HTMLInspector::shown(page));
            break;
        }
        case htmlwire::Op::heads:
            w.str(HTMLInspector::displayHead());
            w.str(HTMLInspector::plainTextHead());
            break;
    }
    return std::move(w).frame();
}

std::string refusal(uint64_t number) { return htmlwire::answerTo(number, htmlwire::Status::refused).frame(); }

// An idle helper gives back what a large body took: without this the heap
// would keep the largest body's pages until the next request.
void giveBackMemory(std::string& body, size_t answered) {
    constexpr size_t large = size_t(1) << 20;
    if (body.size() < large && answered < large) return;
    std::string().swap(body);
    ::malloc_trim(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--lockdown") == 0) {
        // Says what this machine lets the helper take away from itself.
        const auto a = helperlockdown::apply();
        std::printf("no new privileges: %s\nown network namespace: %s\nno file opens: %s\nsystem-call filter: %s\n",
                    a.noNewPrivileges ? "yes" : "no", a.ownNetwork ? "yes" : "no", a.noFileOpens ? "yes" : "no",
                    a.filter ? "yes" : "no");
        return 0;
    }
    // A large body's buffers would otherwise each be a fresh mapping, faulted
    // in page by page and handed back at once; kept in the heap, they are
    // reused within the request, and given back once it is answered.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    warmUp();
    // The application sends nothing to a helper that could not lock itself
    // down, and this one reads nothing either.
    const auto lockdown = helperlockdown::apply();
    if (!helperspawn::writeToApp(helperlockdown::readyMessage(lockdown)) || !lockdown.complete()) return 3;
#ifdef BX_HELPER_ATTACKS
    return helperAttacks();
#endif
    std::string body;
    for (;;) {
        char header[htmlwire::headerBytes];
        if (!helperspawn::readFromApp(header, sizeof header)) return 0;  // the application closed the pipe
        const uint64_t n = htmlwire::frameLength(std::string_view(header, sizeof header));
        if (n > (uint64_t(1) << 32)) return 2;
        body.resize(size_t(n));
        if (!helperspawn::readFromApp(body.data(), body.size())) return 0;
        std::string reply;
        // A request that does not decode has no number to answer to.
        const auto request = htmlwire::decodeRequest(body);
        if (!request) return 2;
        helperlockdown::limitCPU(request->cpuSeconds);
        try {
            reply = answer(*request);
        } catch (const std::exception&) {
            reply = refusal(request->number);  // out of memory under the limit, most likely
        }
        if (!helperspawn::writeToApp(reply)) return 0;
        const size_t answered = reply.size();
        std::string().swap(reply);
        giveBackMemory(body, answered);
    }
}
