#include "Isolation/IsolatedHTML.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "Isolation/HTMLHelperProcess.h"
#include "Isolation/HTMLWire.h"
#include "Isolation/UncheckedBodies.h"
#include "Mime/HTMLText.h"

namespace bx {

namespace {

// The helper is never chosen by the environment: whoever can set a variable
// for the application would choose who reads its mail. Tests and
// benchmarks name theirs through configure().
std::string defaultHelper() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto beside = self.parent_path() / "brindlebox-html";
        if (std::filesystem::exists(beside, ec)) return beside.string();
    }
#ifdef BX_HTML_HELPER_BUILT
    return BX_HTML_HELPER_BUILT;
#else
    return "brindlebox-html";
#endif
}

using Helper = std::unique_ptr<HTMLHelperProcess>;

// The helpers, shared by every thread. The scan's inspections reuse the
// idle ones; everything the reader is shown (a prepared page, its links,
// a plain page) comes from a helper asked nothing before, which is ended
// after its answer. One such helper is kept started ahead of need, so that
// the next message opened does not wait for its start.
struct Pool {
    std::mutex mutex;
    IsolatedHTML::Options options;
    std::shared_ptr<UncheckedBodies> unchecked = std::make_shared<UncheckedBodies>();
    // Idle helpers, the most recently used last, each with when it was
    // given back. A scan's workers seldom ask at the same moment; ending a
    // helper as soon as it is the only one idle would start a new one for
    // nearly every request. So the ones beyond the first are ended once
    // they have waited `idleAge` unasked, by a reaper that runs only while
    // there are such helpers.
    struct Idle {
        Helper helper;
        std::chrono::steady_clock::time_point since;
    };
    std::vector<Idle> idle;
    bool reaping = false;
    std::condition_variable reaped;
    Helper spare;  // started and never asked
    // A spare is being started beside the reader's request that used the
    // last one; a reader's request waits for it rather than start another.
    bool spareStarting = false;
    std::condition_variable spareStarted;
    size_t busy = 0;
    uint64_t generation = 0;  // helpers of an older configuration are not taken back
};

Pool& pool() {
    // Never destroyed: helpers still busy on other threads at exit hand
    // themselves back to it; the helpers see their pipe close and end.
    static Pool* p = [] {
        auto* made = new Pool;
        made->options.helper = defaultHelper();
        return made;
    }();
    return *p;
}

uint32_t budgetFor(size_t bytes, const IsolatedHTML::Limits& l) {
    const uint64_t megabytes = (uint64_t(bytes) + (1u << 20) - 1) >> 20;
    return uint32_t(std::min<uint64_t>(l.cpuSeconds + megabytes * l.cpuSecondsPerMB, 3600));
}

std::atomic<uint64_t> lastNumber{0};

// A helper for one request: an idle one the scan used before when
// `fresh` is false, else one that has been asked nothing.
Helper take(bool fresh, uint64_t& generation) {
    Pool& p = pool();
    std::vector<Helper> gone;  // ended outside the lock
    std::unique_lock lock(p.mutex);
    if (fresh) p.spareStarted.wait(lock, [&p] { return !p.spareStarting; });
    generation = p.generation;
    ++p.busy;
    while (!fresh && !p.idle.empty()) {
        Helper h = std::move(p.idle.back().helper);
        p.idle.pop_back();
        if (h->usable()) return h;
        gone.push_back(std::move(h));
    }
    if (p.spare && p.spare->usable() && !p.spare->asked()) return std::move(p.spare);
    if (p.spare) gone.push_back(std::move(p.spare));
    return std::make_unique<HTMLHelperProcess>(p.options.helper, p.options.limits);
}

// Gives a helper back after a request: the scan's helpers wait for the
// next one, as many as the callers busy right now could want; the reader's
// are ended. A spare is started for the next reader.
constexpr auto idleAge = std::chrono::seconds(2);

// Ends the idle helpers beyond the first that have waited `idleAge`, and
// waits for the next to come of age while there are any; the pool's lock
// is held on entry and exit.
void reapIdle(std::unique_lock<std::mutex>& lock) {
    Pool& p = pool();
    while (p.idle.size() > 1) {
        const auto due = p.idle.front().since + idleAge;
        if (std::chrono::steady_clock::now() < due) {
            p.reaped.wait_until(lock, due);
            continue;
        }
        Helper old = std::move(p.idle.front().helper);
        p.idle.erase(p.idle.begin());
        lock.unlock();
        old.reset();
        lock.lock();
    }
}

void giveBack(Helper helper, bool keep, bool wantSpare, uint64_t generation) {
    Pool& p = pool();
    std::vector<Helper> gone;
    bool startSpare = false;
    {
        std::lock_guard lock(p.mutex);
        --p.busy;
        if (keep && helper->running() && generation == p.generation)
            p.idle.push_back({std::move(helper), std::chrono::steady_clock::now()});
        // Never more idle than callers could want at once.
        while (p.idle.size() > p.busy + 1 && p.idle.size() > 1 &&
               std::chrono::steady_clock::now() >= p.idle.front().since + idleAge) {
            gone.push_back(std::move(p.idle.front().helper));
            p.idle.erase(p.idle.begin());
        }
        if (p.idle.size() > 1 && !p.reaping) {
            p.reaping = true;
            // The pool lives as long as the process, and so may its reaper.
            std::thread([] {
                Pool& q = pool();
                std::unique_lock lock(q.mutex);
                reapIdle(lock);
                q.reaping = false;
            }).detach();
        }
        if (wantSpare && !p.spare && !p.spareStarting && generation == p.generation) {
            p.spareStarting = true;
            startSpare = true;
        }
    }
    gone.clear();
    if (!wantSpare) {
        helper.reset();
        return;
    }
    // The reader waits for the answer, not for this: the next reader's
    // helper is started, and the one that answered ended (one that read a
    // large body takes a while to give its memory back), beside it.
    auto startAndEnd = [startSpare, generation](Helper used) {
        if (startSpare) {
            Pool& q = pool();
            Helper spare;
            {
                std::lock_guard lock(q.mutex);
                if (generation == q.generation)
                    spare = std::make_unique<HTMLHelperProcess>(q.options.helper, q.options.limits);
            }
            const bool started = spare && spare->start();
            {
                std::lock_guard lock(q.mutex);
                if (started && !q.spare && generation == q.generation) q.spare = std::move(spare);
                q.spareStarting = false;
            }
            q.spareStarted.notify_all();
        }
        used.reset();
    };
    try {
        std::thread([startAndEnd, used = std::move(helper)]() mutable { startAndEnd(std::move(used)); }).detach();
    } catch (const std::system_error&) {  // no thread to spare: done here
        startAndEnd(std::move(helper));
    }
}

std::shared_ptr<UncheckedBodies> unchecked() {
    std::lock_guard lock(pool().mutex);
    return pool().unchecked;
}

// Asks for one request's answer and hands its fields to `accept`, which
// says whether they parse. A helper that fails is never asked again, and
// the request goes to a helper asked nothing before. The body is
// remembered as unchecked only when it ended two helpers by their own
// doing, the same way; a helper killed from outside, late on a busy
// machine or talking out of turn costs a retry and blames nothing.
bool askFor(std::string frame, uint32_t cpuSeconds, const IsolatedHTML::Body* body, bool fresh,
            const std::function<bool(htmlwire::Reader&)>& accept) {
    if (body && unchecked()->contains(*body)) return false;
    // Kills from outside can come in storms (a session ending, a tool
    // sweeping processes): a body gets several helpers before it goes
    // unanswered, and a slow machine two deadlines.
    // A helper killed while it started never saw the body: that costs the
    // body none of its tries, only a bound of its own.
    constexpr int attempts = 10, lateAttempts = 2, startKills = 100;
    int late = 0, lastFault = 0, killedStarting = 0;
    bool faulted = false;
    std::string answer;
    for (int attempt = 0; attempt < attempts;) {
        uint64_t generation = 0;
        Helper helper = take(fresh || attempt > 0, generation);
        const uint64_t number = ++lastNumber;
        htmlwire::setNumber(frame, number);
        const auto begun = std::chrono::steady_clock::now();
        const auto result = helper->call(frame, number, cpuSeconds, answer);
        using Outcome = HTMLHelperProcess::Outcome;
        bool done = false, ok = false;
        switch (result.outcome) {
            case Outcome::answered: {
                htmlwire::Reader r(std::string_view(answer).substr(htmlwire::answerHeadBytes));
                ok = accept(r) && r.atEnd();
                if (!ok) helper->retire();  // an answer that does not parse
                done = ok;
                break;
            }
            case Outcome::ownFault:
                if (faulted && result.fault == lastFault) {
                    if (body) unchecked()->add(*body);
                    done = true;
                }
                faulted = true;
                lastFault = result.fault;
                break;
            case Outcome::notItsFault: {
                const auto allowed = std::chrono::seconds(uint64_t(cpuSeconds) * helper->limits().wallFactor +
                                                          helper->limits().wallExtraSeconds);
                if (std::chrono::steady_clock::now() - begun >= allowed && ++late >= lateAttempts) done = true;
                break;
            }
            case Outcome::killedStarting: done = ++killedStarting >= startKills; break;
            case Outcome::unavailable: done = true; break;
        }
        if (result.outcome != Outcome::killedStarting) ++attempt;
        answer.clear();
        answer.shrink_to_fit();
        // A helper that read a large body keeps part of what it took
        // (the parser's arenas, a fragmented heap) even after it gives back
        // what it can: it is ended rather than kept idle.
        constexpr size_t largeRequest = size_t(1) << 20;
        giveBack(std::move(helper), ok && !fresh && frame.size() < largeRequest, fresh, generation);
        if (done) return ok;
    }
    return false;
}

std::string simpleRequest(htmlwire::Op op, std::string_view a, uint32_t cpuSeconds) {
    htmlwire::Request r;
    r.op = op;
    r.cpuSeconds = cpuSeconds;
    r.html = std::string(a);
    return htmlwire::encode(r);
}

}  // namespace

void IsolatedHTML::configure(Options options) {
    if (options.helper.empty()) options.helper = defaultHelper();
    auto list = std::make_shared<UncheckedBodies>(options.uncheckedFile);
    std::vector<Helper> retired;
    Helper spare;
    {
        std::lock_guard lock(pool().mutex);
        pool().options = std::move(options);
        pool().unchecked = std::move(list);
        ++pool().generation;
        for (auto& i : pool().idle) retired.push_back(std::move(i.helper));
        pool().idle.clear();
        spare.swap(pool().spare);
    }
}

IsolatedHTML::Options IsolatedHTML::options() {
    std::lock_guard lock(pool().mutex);
    return pool().options;
}

bool IsolatedHTML::isUnchecked(const Body& body) { return unchecked()->contains(body); }

std::optional<HTMLReport> IsolatedHTML::inspect(std::string_view html, const Body* body) {
    const uint32_t cpu = budgetFor(html.size(), options().limits);
    HTMLReport report;
    if (!askFor(simpleRequest(htmlwire::Op::inspect, html, cpu), cpu, body, false,
                [&](htmlwire::Reader& r) { return htmlwire::get(r, report); }))
        return std::nullopt;
    return report;
}

std::optional<HTMLFacts::Prepared> IsolatedHTML::prepare(std::string_view html,
                                                             const std::vector<MailAttachment>& attachments,
                                                             HTMLFacts::RemoteImages remote, const Body* body) {
    const uint32_t cpu = budgetFor(html.size(), options().limits);
    const auto parts = htmlwire::inlinableParts(attachments);
    HTMLFacts::Prepared out;
    if (!askFor(htmlwire::encodePrepare(html, attachments, remote, cpu), cpu, body, true, [&](htmlwire::Reader& r) {
            if (!htmlwire::get(r, out) || !r.atEnd()) return false;
            // Spots that do not fit the document are an answer that does not parse.
            auto document = htmlwire::withData(std::move(out.document), out.spots, parts);
            if (!document) return false;
            out.document = std::move(*document);
            out.spots.clear();
            return true;
        }))
        return std::nullopt;
    return out;
}

std::optional<HTMLFacts::Shown> IsolatedHTML::shown(std::string_view document) {
    const uint32_t cpu = budgetFor(document.size(), options().limits);
    HTMLFacts::Shown out;
    if (!askFor(simpleRequest(htmlwire::Op::shown, document, cpu), cpu, nullptr, true,
                [&](htmlwire::Reader& r) { return htmlwire::get(r, out); }))
        return std::nullopt;
    return out;
}

std::optional<LinkWarning> IsolatedHTML::linkWarning(std::string_view href, std::string_view text) {
    // Judging a link's text reads no HTML tree, so it runs here: a helper
    // that failed must never turn a deceptive link into one that opens.
    return HTMLFacts::linkWarning(href, text);
}

IsolatedHTML::PlainPage IsolatedHTML::plainPage(std::string_view text) {
    const uint32_t cpu = budgetFor(text.size(), options().limits);
    PlainPage page;
    if (askFor(simpleRequest(htmlwire::Op::plainTextDocument, text, cpu), cpu, nullptr, true,
               [&](htmlwire::Reader& r) {
                   page.document = r.str();
                   return r.ok() && htmlwire::get(r, page.shown);
               }))
        return page;
    page = PlainPage();
    page.document = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><pre>";
    for (char c : text) {
        switch (c) {
            case '<': page.document += "&lt;"; break;
            case '>': page.document += "&gt;"; break;
            case '&': page.document += "&amp;"; break;
            case '"': page.document += "&quot;"; break;
            default: page.document += c;
        }
    }
    page.document += "</pre></body></html>";
    return page;
}

IsolatedHTML::PlainPage IsolatedHTML::plainPageOfHTML(std::string_view html) {
    return plainPage(HTMLText::toPlain(html));
}

namespace {

struct Heads {
    std::string display, plainText;
};

// The heads once a helper has given them; until then every caller asks
// again, so that one failure does not stay for the life of the process.
const Heads& heads() {
    static std::atomic<const Heads*> known{nullptr};
    static const Heads none;
    static std::mutex asking;
    if (const Heads* h = known.load(std::memory_order_acquire)) return *h;
    std::lock_guard lock(asking);
    if (const Heads* h = known.load(std::memory_order_acquire)) return *h;
    const auto limits = IsolatedHTML::options().limits;
    auto got = std::make_unique<Heads>();
    if (!askFor(simpleRequest(htmlwire::Op::heads, {}, limits.cpuSeconds), limits.cpuSeconds, nullptr, false,
                [&](htmlwire::Reader& r) {
                    got->display = r.str();
                    got->plainText = r.str();
                    return r.ok();
                }))
        return none;
    known.store(got.release(), std::memory_order_release);  // kept for the life of the process
    return *known.load(std::memory_order_acquire);
}

}  // namespace

const std::string& IsolatedHTML::displayHead() { return heads().display; }
const std::string& IsolatedHTML::plainTextHead() { return heads().plainText; }

}  // namespace bx
