#include "Isolation/IsolatedHTML.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "Isolation/HTMLHelperProcess.h"
#include "Isolation/HTMLWire.h"
#include "Isolation/UncheckedBodies.h"

namespace bx {

namespace {

std::string defaultHelper() {
    if (const char* named = std::getenv("BRINDLEBOX_HTML_HELPER"); named && *named) return named;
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

// The helpers that are not busy, shared by every thread: a caller takes
// one (or starts one when none is free) and gives it back when answered.
struct Pool {
    std::mutex mutex;
    IsolatedHTML::Options options;
    std::shared_ptr<UncheckedBodies> unchecked = std::make_shared<UncheckedBodies>();
    std::vector<std::unique_ptr<HTMLHelperProcess>> idle;
    uint64_t generation = 0;  // helpers of an older configuration are not taken back

    size_t maxIdle() const { return std::max(2u, std::thread::hardware_concurrency()); }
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

// Sends one request; the answer's body when the helper gave one with status 0.
HTMLHelperProcess::Outcome ask(const std::string& frame, uint32_t cpuSeconds, std::string& answer) {
    Pool& p = pool();
    std::unique_ptr<HTMLHelperProcess> helper;
    uint64_t generation;
    {
        std::lock_guard lock(p.mutex);
        generation = p.generation;
        if (!p.idle.empty()) {
            helper = std::move(p.idle.back());
            p.idle.pop_back();
        } else {
            helper = std::make_unique<HTMLHelperProcess>(p.options.helper, p.options.limits);
        }
    }
    auto outcome = helper->call(frame, cpuSeconds, answer);
    if (outcome == HTMLHelperProcess::Outcome::answered && (answer.empty() || answer[0] != 0))
        outcome = HTMLHelperProcess::Outcome::failed;
    {
        std::lock_guard lock(p.mutex);
        if (generation == p.generation && p.idle.size() < p.maxIdle()) p.idle.push_back(std::move(helper));
    }
    return outcome;
}

std::shared_ptr<UncheckedBodies> unchecked() {
    std::lock_guard lock(pool().mutex);
    return pool().unchecked;
}

// Asks for a message body's check; a body that makes the helper fail is
// remembered.
std::optional<std::string> askFor(const std::string& frame, uint32_t cpuSeconds, const IsolatedHTML::Body* body) {
    if (body && unchecked()->contains(*body)) return std::nullopt;
    std::string answer;
    const auto outcome = ask(frame, cpuSeconds, answer);
    if (outcome == HTMLHelperProcess::Outcome::answered) return answer;
    if (outcome == HTMLHelperProcess::Outcome::failed && body) unchecked()->add(*body);
    return std::nullopt;
}

std::string simpleRequest(htmlwire::Op op, std::string_view a, uint32_t cpuSeconds, std::string_view b = {}) {
    htmlwire::Request r;
    r.op = op;
    r.cpuSeconds = cpuSeconds;
    r.html = std::string(a);
    r.text = std::string(b);
    return htmlwire::encode(r);
}

}  // namespace

void IsolatedHTML::configure(Options options) {
    if (options.helper.empty()) options.helper = defaultHelper();
    auto list = std::make_shared<UncheckedBodies>(options.uncheckedFile);
    std::vector<std::unique_ptr<HTMLHelperProcess>> retired;
    {
        std::lock_guard lock(pool().mutex);
        pool().options = std::move(options);
        pool().unchecked = std::move(list);
        ++pool().generation;
        retired.swap(pool().idle);
    }
}

IsolatedHTML::Options IsolatedHTML::options() {
    std::lock_guard lock(pool().mutex);
    return pool().options;
}

bool IsolatedHTML::isUnchecked(const Body& body) { return unchecked()->contains(body); }

std::optional<HTMLReport> IsolatedHTML::inspect(std::string_view html, const Body* body) {
    const uint32_t cpu = budgetFor(html.size(), options().limits);
    const auto answer = askFor(simpleRequest(htmlwire::Op::inspect, html, cpu), cpu, body);
    if (!answer) return std::nullopt;
    htmlwire::Reader r(std::string_view(*answer).substr(1));
    HTMLReport report;
    if (!htmlwire::get(r, report) || !r.atEnd()) return std::nullopt;
    return report;
}

std::optional<HTMLInspector::Prepared> IsolatedHTML::prepare(std::string_view html,
                                                             const std::vector<MailAttachment>& attachments,
                                                             HTMLInspector::RemoteImages remote, const Body* body) {
    const uint32_t cpu = budgetFor(html.size(), options().limits);
    const auto answer = askFor(htmlwire::encodePrepare(html, attachments, remote, cpu), cpu, body);
    if (!answer) return std::nullopt;
    htmlwire::Reader r(std::string_view(*answer).substr(1));
    HTMLInspector::Prepared out;
    if (!htmlwire::get(r, out) || !r.atEnd()) return std::nullopt;
    auto document = htmlwire::withData(std::move(out.document), out.spots, htmlwire::inlinableParts(attachments));
    if (!document) return std::nullopt;
    out.document = std::move(*document);
    out.spots.clear();
    return out;
}

std::optional<HTMLInspector::Shown> IsolatedHTML::shown(std::string_view document) {
    const uint32_t cpu = budgetFor(document.size(), options().limits);
    const auto answer = askFor(simpleRequest(htmlwire::Op::shown, document, cpu), cpu, nullptr);
    if (!answer) return std::nullopt;
    htmlwire::Reader r(std::string_view(*answer).substr(1));
    HTMLInspector::Shown out;
    if (!htmlwire::get(r, out) || !r.atEnd()) return std::nullopt;
    return out;
}

std::optional<LinkWarning> IsolatedHTML::linkWarning(std::string_view href, std::string_view text) {
    // Judging a link's text reads no HTML tree, so it runs here: a helper
    // that failed must never turn a deceptive link into one that opens.
    return HTMLInspector::linkWarning(href, text);
}

std::string IsolatedHTML::plainTextDocument(std::string_view text) {
    const uint32_t cpu = budgetFor(text.size(), options().limits);
    if (const auto answer = askFor(simpleRequest(htmlwire::Op::plainTextDocument, text, cpu), cpu, nullptr)) {
        htmlwire::Reader r(std::string_view(*answer).substr(1));
        std::string page = r.str();
        if (r.atEnd()) return page;
    }
    std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><pre>";
    for (char c : text) {
        switch (c) {
            case '<': page += "&lt;"; break;
            case '>': page += "&gt;"; break;
            case '&': page += "&amp;"; break;
            case '"': page += "&quot;"; break;
            default: page += c;
        }
    }
    return page + "</pre></body></html>";
}

namespace {
struct Heads {
    std::string display, plainText;
};
const Heads& heads() {
    static const Heads h = [] {
        Heads out;
        const auto limits = IsolatedHTML::options().limits;
        if (const auto answer = askFor(simpleRequest(htmlwire::Op::heads, {}, limits.cpuSeconds), limits.cpuSeconds,
                                       nullptr)) {
            htmlwire::Reader r(std::string_view(*answer).substr(1));
            std::string display = r.str(), plain = r.str();
            if (r.atEnd()) out = {std::move(display), std::move(plain)};
        }
        return out;
    }();
    return h;
}
}  // namespace

const std::string& IsolatedHTML::displayHead() { return heads().display; }
const std::string& IsolatedHTML::plainTextHead() { return heads().plainText; }

}  // namespace bx
