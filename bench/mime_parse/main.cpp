// bench_mime_parse: parse + decode every leaf of a generated corpus (about
// 100 MB: mixed and alternative multiparts, base64, quoted-printable, many
// charsets), with our parser and with GMime 3, in the same run; then the peak
// memory of parsing one ~50 MB message with attachments, each in a fresh process;
// then what pool threads still hold after each decoded a 20 MB text part in
// a multi-byte legacy charset (the text handed back and freed).
//
// Like is compared with like: both sides decode every part (transfer
// encoding, text to UTF-8), read the subject, date and address headers, and
// read the value of every field of every header block decoded (encoded words
// and charsets); GMime keeps one charset filter per charset open for the run.
// "--form named" is the earlier, narrower comparison: only the subject, date
// and address headers, and GMime opening a charset filter for each text part.
// The ratio is of those two. "index" is our parser as the search index calls
// it, attachment bodies left encoded: GMime has no such mode, so it has no
// ratio. Times are medians of --iterations passes over the corpus, the sides
// alternating pass by pass. "--only ours|gmime" times one side (to profile
// it); "--large-mb 0" leaves out the memory runs.
//
//   bench_mime_parse [--mb N] [--iterations N] [--large-mb N] [--form all|named] [--only ours|gmime]
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Corpus.h"
#include "Mime/Charsets.h"
#include "Mime/EncodedWords.h"
#include "Mime/MIMEParser.h"
#include "Util/AtomicFile.h"
#if BX_HAVE_GMIME
#include "GMimeDriver.h"
#else
enum class PeerForm { named, all };
#endif

namespace {

// Every field of every header block in the tree, each value decoded as text.
std::size_t everyFieldDecoded(const bx::MIMEPart& part, std::size_t& fields) {
    std::size_t n = 0;
    for (const auto& f : part.headers.fields) {
        n += part.headers.decoded(f).size();
        ++fields;
    }
    for (const auto& c : part.children) n += everyFieldDecoded(c, fields);
    return n;
}

#if BX_HAVE_GMIME
// Ours read as the peer reads: every field's value decoded, and every leaf's
// bytes decoded as collect decodes them (text in its charset, others as bytes).
void oursOutput(const bx::MIMEPart& part, PeerOutput& out) {
    for (const auto& f : part.headers.fields) out.fieldValues.push_back(bx::EncodedWords::decode(f.value));
    if (!part.children.empty() || part.contentType.type == "multipart") {
        for (const auto& c : part.children) oursOutput(c, out);
        return;
    }
    const auto disp = part.disposition();
    const bool text = part.contentType.type == "text" && (!disp || disp->value != "attachment");
    out.leafBodies.push_back(text ? part.decodedText() : part.decodedBody());
}

// Where the two sides read a message differently: the first differing field
// or leaf (as multisets: the peer files a message's Content- fields under its
// top part), or "" when they agree.
std::string difference(const std::string& msg) {
    PeerOutput peer, ours;
    (void)gmimeParseAndDecode(msg, PeerForm::all, &peer);
    const bx::ParsedMessage m = bx::MIMEParser::parseInPlace(msg);
    oursOutput(m.root, ours);
    for (auto* o : {&peer, &ours}) {
        std::sort(o->fieldValues.begin(), o->fieldValues.end());
        std::sort(o->leafBodies.begin(), o->leafBodies.end());
    }
    auto first = [](const std::vector<std::string>& a, const std::vector<std::string>& b, const char* what) -> std::string {
        if (a.size() != b.size())
            return std::string(what) + " count " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) return std::string(what) + " ours [" + a[i].substr(0, 80) + "] gmime [" + b[i].substr(0, 80) + "]";
        return "";
    };
    std::string d = first(ours.fieldValues, peer.fieldValues, "field");
    return d.empty() ? first(ours.leafBodies, peer.leafBodies, "leaf") : d;
}
#endif

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

long maxRSSKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

std::size_t oursParseAndDecode(const std::string& msg, PeerForm form, std::size_t* fields = nullptr) {
    // No copy of the bytes, as neither caller makes one: the search index's
    // bytes outlive the result, the reader hands its buffer over.
    bx::ParsedMessage m = bx::MIMEParser::parseInPlace(msg);
    std::size_t n = m.subject.size();
    if (form == PeerForm::all) {
        std::size_t count = 0;
        n += everyFieldDecoded(m.root, count);
        if (fields) *fields += count;
    }
    for (const auto* list : {&m.from, &m.to, &m.cc})
        for (const auto& a : *list) n += a.name.size() + a.email.size();
    n += m.textBody ? m.textBody->size() : 0;
    n += m.htmlBody ? m.htmlBody->size() : 0;
    for (const auto& a : m.attachments) n += a.data().size();
    return n;
}

// What indexing asks of the parser: attachments are named and counted, not decoded.
std::size_t oursForIndexing(const std::string& msg) {
    bx::ParsedMessage m = bx::MIMEParser::parseInPlace(msg, bx::MIMEParser::AttachmentBodies::encoded);
    std::size_t n = m.subject.size();
    for (const auto* list : {&m.from, &m.to, &m.cc})
        for (const auto& a : *list) n += a.name.size() + a.email.size();
    n += m.textBody ? m.textBody->size() : 0;
    n += m.htmlBody ? m.htmlBody->size() : 0;
    for (const auto& a : m.attachments) n += a.filename.size();
    return n;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double threadCPU() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Wall and CPU seconds of one pass. The machine may be shared: CPU time
// leaves out the time spent waiting for a core.
struct Pass {
    double wall, cpu;
};

template <class F>
Pass onePass(const std::vector<std::string>& corpus, F&& f, std::size_t& sink) {
    const double c0 = threadCPU();
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& m : corpus) sink += f(m);
    return {seconds(std::chrono::steady_clock::now() - t0), threadCPU() - c0};
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

long currentRSSKiB() {
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "VmRSS:") {
            in >> value;
            return value;
        }
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

// Child mode: four threads each decode a 20 MB EUC-KR text and free the
// result, then wait while the resident memory is read.
int retainedChild() {
    // Large blocks straight from the system and back to it when freed: a
    // fixed threshold, not one that rises with what was freed.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    std::string text(20u << 20, ' ');
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        if (i % 60 != 58) {
            text[i] = static_cast<char>(0xB0);
            text[i + 1] = static_cast<char>(0xA1 + i / 2 % 94);
        }
    const long before = currentRSSKiB();
    constexpr int threads = 4;
    std::barrier decoded(threads + 1), measured(threads + 1);
    std::vector<std::thread> pool;
    std::size_t sink = 0;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            const std::size_t n = bx::Charsets::string(text, "euc-kr").size();
            __atomic_fetch_add(&sink, n, __ATOMIC_RELAXED);
            decoded.arrive_and_wait();
            measured.arrive_and_wait();
        });
    decoded.arrive_and_wait();
    // What the allocator keeps of freed memory is its own business, not
    // what the decoder holds: it goes back first.
    malloc_trim(0);
    const long held = currentRSSKiB();
    measured.arrive_and_wait();
    for (auto& t : pool) t.join();
    std::printf("%ld %ld %zu\n", before, held, sink);
    return 0;
}

// Child mode: read the file, parse it once with one engine, print peak RSS.
int peakChild(const char* engine, const char* path, PeerForm form) {
    const std::string msg = bx::readFileOrThrow(path);
    long before = maxRSSKiB();
    std::size_t n = 0;
    if (std::strcmp(engine, "ours") == 0) {
        n = oursParseAndDecode(msg, form);
    } else if (std::strcmp(engine, "index") == 0) {
        n = oursForIndexing(msg);
    }
#if BX_HAVE_GMIME
    else {
        gmimeInit(form);
        n = gmimeParseAndDecode(msg, form).decodedBytes;
    }
#endif
    long after = maxRSSKiB();
    std::printf("%ld %ld %zu\n", before, after, n);
    return 0;
}

void peak(const char* self, const char* engine, const std::string& path, double msgMB, PeerForm form) {
    std::string cmd = std::string("'") + self + "' --peak-child " + engine + " '" + path + "'" +
                      (form == PeerForm::named ? " --form named" : "");
    FILE* p = popen(cmd.c_str(), "r");
    long before = 0, after = 0;
    std::size_t n = 0;
    if (!p || std::fscanf(p, "%ld %ld %zu", &before, &after, &n) != 3) {
        std::printf("  %-6s peak memory: failed\n", engine);
        if (p) pclose(p);
        return;
    }
    pclose(p);
    std::printf("  %-6s peak RSS %7.1f MB (message held: %.1f MB; added by parsing: %6.1f MB = %.2fx the message; decoded %zu bytes)\n",
                engine, after / 1024.0, before / 1024.0, (after - before) / 1024.0, (after - before) / 1024.0 / msgMB, n);
}

} // namespace

int main(int argc, char** argv) {
    std::size_t mb = 100;
    int iterations = 5;
    std::size_t largeMB = 50;
    PeerForm form = PeerForm::all;
    bool runOurs = true, runPeer = true;
    const char* peakEngine = nullptr;
    const char* peakPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--peak-child") && i + 2 < argc) {
            peakEngine = argv[++i];
            peakPath = argv[++i];
        } else if (!std::strcmp(argv[i], "--retained-child")) {
            return retainedChild();
        } else if (!std::strcmp(argv[i], "--form") && i + 1 < argc) {
            const char* f = argv[++i];
            if (std::strcmp(f, "all") && std::strcmp(f, "named")) {
                std::fprintf(stderr, "--form is all or named\n");
                return 2;
            }
            form = std::strcmp(f, "named") == 0 ? PeerForm::named : PeerForm::all;
        } else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) {
            const char* side = argv[++i];
            runOurs = std::strcmp(side, "gmime") != 0;
            runPeer = std::strcmp(side, "ours") != 0;
        }
        else if (!std::strcmp(argv[i], "--mb") && i + 1 < argc) mb = std::strtoul(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--iterations") && i + 1 < argc) iterations = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--large-mb") && i + 1 < argc) largeMB = std::strtoul(argv[++i], nullptr, 10);
    }
    if (peakEngine) return peakChild(peakEngine, peakPath, form);
#if !BX_HAVE_GMIME
    runPeer = false;
    (void)runPeer;
#endif

    auto corpus = makeCorpus(mb << 20, 20261210);
    std::size_t bytes = 0;
    for (const auto& m : corpus) bytes += m.size();
    const double MB = bytes / 1048576.0;
    std::printf("corpus: %zu messages, %.1f MB; form: %s\n", corpus.size(), MB,
                form == PeerForm::all ? "every header field decoded, peer's converters held open"
                                      : "named headers, peer opens a converter per part");

    std::size_t sink = 0;
    std::vector<double> oursWall, indexWall, peerWall, oursCPU, indexCPU, peerCPU;
#if BX_HAVE_GMIME
    if (runPeer) gmimeInit(form);
    if (form == PeerForm::all && runOurs && runPeer) {
        // Both sides must read the same fields, or the ratio means nothing.
        std::size_t oursFields = 0, peerFields = 0;
        for (const auto& m : corpus) {
            sink += oursParseAndDecode(m, form, &oursFields);
            peerFields += gmimeParseAndDecode(m, form).headerFields;
        }
        std::printf("header fields read decoded in a pass: ours %zu, gmime %zu\n", oursFields, peerFields);
        std::size_t differ = 0;
        std::string example;
        for (const auto& m : corpus)
            if (std::string d = difference(m); !d.empty() && differ++ == 0) example = std::move(d);
        std::printf("messages read differently by the two sides: %zu of %zu%s%s\n", differ, corpus.size(),
                    differ ? "; first: " : "", example.c_str());
    }
#endif
    auto keep = [](Pass p, std::vector<double>& wall, std::vector<double>& cpu) {
        wall.push_back(p.wall);
        cpu.push_back(p.cpu);
    };
    for (int it = 0; it < iterations; ++it) {
        if (runOurs) {
            keep(onePass(corpus, [form](const std::string& m) { return oursParseAndDecode(m, form); }, sink), oursWall,
                 oursCPU);
            keep(onePass(corpus, oursForIndexing, sink), indexWall, indexCPU);
        }
#if BX_HAVE_GMIME
        if (runPeer)
            keep(onePass(corpus, [form](const std::string& m) { return gmimeParseAndDecode(m, form).decodedBytes; }, sink),
                 peerWall, peerCPU);
#endif
    }
    const char* what = form == PeerForm::all ? "every part and header field decoded" : "every part, named headers";
    const double ours = median(oursWall), forIndex = median(indexWall);
    std::printf("medians of %d passes; load average %s\n", iterations, loadAverage().c_str());
    std::printf("         wall        CPU\n");
    if (runOurs) {
        std::printf("  ours   %8.3f s %8.3f s  %7.1f MB/s  (%s)\n", ours, median(oursCPU), MB / ours, what);
        std::printf("  index  %8.3f s %8.3f s  %7.1f MB/s  (attachment bodies left encoded)\n", forIndex,
                    median(indexCPU), MB / forIndex);
    }
#if BX_HAVE_GMIME
    const double peer = median(peerWall);
    if (runPeer) std::printf("  gmime  %8.3f s %8.3f s  %7.1f MB/s  (%s)\n", peer, median(peerCPU), MB / peer, what);
    if (runOurs && runPeer)
        std::printf("  ratio ours / gmime: wall %.3f, CPU %.3f\n", ours / peer, median(oursCPU) / median(peerCPU));
#else
    std::printf("  gmime  not built (libgmime-3.0-dev missing)\n");
#endif
    corpus.clear();
    corpus.shrink_to_fit();
    if (largeMB == 0) return sink == 42 ? 1 : 0;  // the memory runs are left out

    std::string large = makeLargeMessage(largeMB << 20, 7);
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp ? tmp : "/tmp") + "/bx-mime-large-" + std::to_string(getpid()) + ".eml";
    {
        std::ofstream f(path, std::ios::binary);
        f << large;
    }
    double largeSize = large.size() / 1048576.0;
    large.clear();
    large.shrink_to_fit();
    std::printf("large message: %.1f MB\n", largeSize);
    peak(argv[0], "ours", path, largeSize, form);
    peak(argv[0], "index", path, largeSize, form);
#if BX_HAVE_GMIME
    peak(argv[0], "gmime", path, largeSize, form);
#endif
    std::remove(path.c_str());

    {
        std::string cmd = std::string("'") + argv[0] + "' --retained-child";
        FILE* p = popen(cmd.c_str(), "r");
        long before = 0, held = 0;
        std::size_t n = 0;
        if (p && std::fscanf(p, "%ld %ld %zu", &before, &held, &n) == 3)
            std::printf("20 MB EUC-KR text on 4 threads: %.1f MB still resident once decoded and freed (%zu bytes of text)\n",
                        (held - before) / 1024.0, n);
        else
            std::printf("20 MB EUC-KR text on 4 threads: failed\n");
        if (p) pclose(p);
    }
    return sink == 42 ? 1 : 0;
}
