// Run: bench_inspector [rounds] [body]   |   bench_inspector helpers [rounds]
// One line per body and operation: best and median wall time of the rounds,
// and the size of what was written out. Where the core has the HTML helper,
// the same operations through it ("... in helper"), and the re-read of the
// shown document the reader makes, both ways. "inspect+clean+serialize" is what
// opening a message costs: inspect then prepare, or both from one parse
// where the core makes them together.

#include "Mime/MailAttachment.h"
#include "Safety/HTMLInspector.h"
#ifdef BENCH_ISOLATED
#include "Isolation/IsolatedHTML.h"
#endif

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <functional>
#include <string>
#include <vector>

using namespace bx;

namespace {

// The reader benchmark's plain bodies.
std::string paragraphs(size_t bytes) {
    std::string html = "<html><body>";
    while (html.size() < bytes)
        html += "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod.</p>\n";
    return html + "</body></html>";
}

// A newsletter as marketing mail writes it: nested tables, inline styles,
// many links and images, tracking pixels, a head full of styles and hints.
std::string newsletter(size_t bytes) {
    std::string html =
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n<html><head>"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
        "<link rel=\"preconnect\" href=\"https://fonts.example\">"
        "<style>body{margin:0} .btn{background:#0a7;color:#fff} td{font:14px Arial}</style></head><body>";
    for (int i = 0; html.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        html += "<table width=\"600\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" align=\"center\"><tr>"
                "<td style=\"padding:12px 24px;color:#333\"><a href=\"https://click.mailer.example/ls/click?upn=" +
                n + "&amp;u=abc\" style=\"color:#0a7\">www.shop.example/deal-" + n +
                "</a><br><img src=\"https://img.shop.example/products/" + n +
                ".jpg\" width=\"552\" alt=\"Product " + n +
                "\" style=\"display:block;border:0\"></td></tr><tr><td class=\"btn\">"
                "<a href=\"https://www.shop.example/p/" + n +
                "\">Buy now &rarr;</a> &nbsp;|&nbsp; <a href=\"mailto:help@shop.example\">Help</a></td></tr></table>\n";
        if (i % 20 == 0)
            html += "<img src=\"https://u" + n + ".ct.sendgrid.net/wf/open?upn=" + n +
                    "\" width=\"1\" height=\"1\" style=\"display:none\">\n";
    }
    return html + "</body></html>";
}

double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report(const char* body, const char* op, std::vector<double> times, size_t bytes) {
    std::sort(times.begin(), times.end());
    std::printf("%-24s %-28s best %8.3f ms  median %8.3f ms  (%zu bytes)\n", body, op, times.front() * 1000,
                times[times.size() / 2] * 1000, bytes);
}

#ifdef BENCH_ISOLATED
// Resident kilobytes of a process's "VmRSS:" or "VmHWM:".
size_t residentKB(const std::string& status, const char* field) {
    FILE* f = std::fopen(status.c_str(), "r");
    if (!f) return 0;
    char line[256];
    size_t kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, std::strlen(field)) == 0) kb = size_t(std::strtoull(line + std::strlen(field), nullptr, 10));
    std::fclose(f);
    return kb;
}

// This process's children (its helpers) and their resident kilobytes.
std::vector<size_t> helpersKB() {
    std::vector<size_t> out;
    const std::string self = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    while (dirent* e = proc ? ::readdir(proc) : nullptr) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string dir = std::string("/proc/") + e->d_name;
        FILE* f = std::fopen((dir + "/stat").c_str(), "r");
        if (!f) continue;
        char buf[512] = {};
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        const char* close = std::strrchr(buf, ')');
        if (!close || size_t(close - buf) + 4 > n) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(close + 2, "%c %d", &state, &parent) == 2 && std::to_string(parent) == self && state != 'Z')
            out.push_back(residentKB(dir + "/status", "VmRSS:"));
    }
    if (proc) ::closedir(proc);
    return out;
}

void printResidence(const char* when) {
    // Idle: the helper that answered is ended beside the answer, not
    // before it; its memory counts until it is gone.
    auto helpers = helpersKB();
    for (int i = 0; i < 200; ++i) {
        ::usleep(10'000);
        const auto now = helpersKB();
        if (now.size() == helpers.size() && i >= 10) break;
        helpers = now;
    }
    size_t sum = 0;
    for (size_t kb : helpers) sum += kb;
    std::printf("%-44s application %7.1f MB (peak %7.1f MB), %zu helper(s) %7.1f MB\n", when,
                residentKB("/proc/self/status", "VmRSS:") / 1024.0, residentKB("/proc/self/status", "VmHWM:") / 1024.0,
                helpers.size(), sum / 1024.0);
}

// What a helper costs before its first answer, and what the helpers hold
// once the application has read large messages and gone idle.
int helpers(int rounds) {
    std::vector<double> cold, warm;
    for (int r = 0; r < rounds; ++r) {
        IsolatedHTML::configure({});  // no helper running
        cold.push_back(seconds([] {
            if (!IsolatedHTML::prepare("<p>hello</p>", {}, HTMLInspector::RemoteImages::placeholders)) std::abort();
        }));
        warm.push_back(seconds([] {
            if (!IsolatedHTML::prepare("<p>hello</p>", {}, HTMLInspector::RemoteImages::placeholders)) std::abort();
        }));
    }
    report("1 KB page", "helper start + first answer", cold, 0);
    report("1 KB page", "next page (helper started ahead)", warm, 0);
    IsolatedHTML::configure({});
    printResidence("before any message");
    if (!IsolatedHTML::inspect("<p>hello</p>")) std::abort();
    printResidence("a helper warmed up, idle");
    const std::vector<MailAttachment> none;
    for (size_t mb : {20, 40}) {
        const std::string html = paragraphs(mb * 1000 * 1000);
        if (!IsolatedHTML::prepare(html, none, HTMLInspector::RemoteImages::placeholders)) std::abort();
        printResidence((std::to_string(mb) + " MB message opened, idle").c_str());
        if (!IsolatedHTML::inspect(html)) std::abort();
        printResidence((std::to_string(mb) + " MB message scanned, idle").c_str());
    }
    return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef BENCH_ISOLATED
    if (argc > 1 && std::string_view(argv[1]) == "helpers") return helpers(argc > 2 ? std::max(1, std::atoi(argv[2])) : 10);
#endif
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    std::vector<MailAttachment> images;
    std::string inlined = "<html><body>";
    for (int i = 0; i < 10; ++i) {
        MailAttachment a;
        a.filename = "image" + std::to_string(i) + ".png";
        a.mimeType = "image/png";
        a.contentID = "img" + std::to_string(i);
        a.isInline = true;
        a.setData(std::string(5 * 1000 * 1000, char('a' + i)));
        images.push_back(std::move(a));
        inlined += "<img src=\"cid:img" + std::to_string(i) + "\">";
    }
    inlined += "</body></html>";

    struct Body {
        const char* name;
        std::string html;
        const std::vector<MailAttachment>* parts;
        int repeat = 1;  // parses a round, for bodies that take microseconds
    };
    const std::vector<MailAttachment> none;
    const Body bodies[] = {
        {"20 MB html", paragraphs(20 * 1000 * 1000), &none},
        {"5 MB newsletter", newsletter(5 * 1000 * 1000), &none},
        {"ten 5 MB inline images", inlined, &images},
        // What most mail is: a message opened in the reader parses its
        // document on the GUI thread when it is this small.
        {"12 KB newsletter", newsletter(12 * 1000), &none, 200},
        {"1 KB newsletter", newsletter(1000), &none, 200},
    };
    // A second argument names one body ("20 MB", "5 MB", "ten") to time alone.
    const std::string only = argc > 2 ? argv[2] : "";
    for (const Body& b : bodies) {
        if (!only.empty() && std::string_view(b.name).find(only) != 0) continue;
        std::vector<double> inspect, prepare;
        size_t written = 0;
        for (int r = 0; r < rounds; ++r) {
            HTMLReport rep;
            inspect.push_back(seconds([&] {
                for (int i = 0; i < b.repeat; ++i) rep = HTMLInspector::inspect(b.html);
            }) / b.repeat);
            std::string out;
            prepare.push_back(seconds([&] {
              for (int i = 0; i < b.repeat; ++i) {
#ifdef BENCH_ONE_PARSE
                auto prepared = HTMLInspector::prepare(b.html, *b.parts);
                rep = std::move(prepared.report);
                out = std::move(prepared.document);
#else
                rep = HTMLInspector::inspect(b.html);
                out = HTMLInspector::prepareForDisplay(b.html, *b.parts, false);
#endif
              }
            }) / b.repeat);
            written = out.size();
        }
        report(b.name, "inspect", inspect, b.html.size());
        report(b.name, "inspect+clean+serialize", prepare, written);
#ifdef BENCH_ISOLATED
        std::vector<double> inspectHelper, prepareHelper, shownHere, shownHelper;
        const std::string document = HTMLInspector::prepare(b.html, *b.parts).document;
        (void)IsolatedHTML::inspect("<p>a helper started before the clock</p>");
        for (int r = 0; r < rounds; ++r) {
            inspectHelper.push_back(seconds([&] {
                for (int i = 0; i < b.repeat; ++i)
                    if (!IsolatedHTML::inspect(b.html)) std::abort();
            }) / b.repeat);
            prepareHelper.push_back(seconds([&] {
                for (int i = 0; i < b.repeat; ++i)
                    if (!IsolatedHTML::prepare(b.html, *b.parts, HTMLInspector::RemoteImages::allowed)) std::abort();
            }) / b.repeat);
            shownHere.push_back(seconds([&] {
                for (int i = 0; i < b.repeat; ++i) (void)HTMLInspector::shown(document);
            }) / b.repeat);
            shownHelper.push_back(seconds([&] {
                for (int i = 0; i < b.repeat; ++i)
                    if (!IsolatedHTML::shown(document)) std::abort();
            }) / b.repeat);
        }
        report(b.name, "inspect in helper", inspectHelper, b.html.size());
        report(b.name, "inspect+clean+ser. in helper", prepareHelper, written);
        report(b.name, "shown (re-read)", shownHere, document.size());
        report(b.name, "shown (re-read) in helper", shownHelper, document.size());
#endif
    }
    return 0;
}
