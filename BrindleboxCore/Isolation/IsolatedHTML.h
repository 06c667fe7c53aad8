#pragma once
// The HTML inspector's work, done in helper processes (brindlebox-html).
// Mail is hostile and the HTML5 parser can be made to abort, loop or eat
// memory: here a body that does so costs its own message, not the program.
// Every call answers nothing (nullopt) when no helper could finish; a
// message file whose body ended two helpers in a row by their own doing
// (abort, fault, CPU or memory limit) is remembered (path, size,
// modification time) and never handed to a helper again. A helper killed
// from outside, dead while idle, late on a busy machine or answering out
// of turn costs a retry and blames no body.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Mime/MailAttachment.h"
#include "Safety/HTMLFacts.h"

namespace bx {

struct IsolatedHTML {
    struct Limits {
        uint64_t memoryBytes = uint64_t(4) << 30;  // address space of one helper
        uint32_t cpuSeconds = 10;                  // per request, plus per started megabyte:
        uint32_t cpuSecondsPerMB = 2;
        // Wall time of a request: this many times its CPU budget plus the
        // extra, for a helper that waits on nothing (or is starved).
        uint32_t wallFactor = 4;
        uint32_t wallExtraSeconds = 10;
    };
    struct Options {
        // The helper program; empty: the one beside this program, else the
        // one of the build tree.
        std::string helper;
        Limits limits;
        // Where the bodies that made a helper fail are remembered; empty:
        // only for the life of this process.
        std::filesystem::path uncheckedFile;
    };
    static void configure(Options options);
    static Options options();

    // A message file whose body is checked: its vault-relative path, size in
    // bytes and modification time (seconds since 1970).
    struct Body {
        std::string path;
        int64_t size = 0;
        double mtime = 0;
    };
    // Whether this file's body made a helper fail before (within a second
    // of its modification time, at the same size).
    static bool isUnchecked(const Body& body);

    static std::optional<HTMLReport> inspect(std::string_view html, const Body* body = nullptr);
    static std::optional<HTMLFacts::Prepared> prepare(std::string_view html,
                                                          const std::vector<MailAttachment>& attachments,
                                                          HTMLFacts::RemoteImages remote, const Body* body = nullptr);
    // The shown document is our own writing, not the body as received.
    static std::optional<HTMLFacts::Shown> shown(std::string_view document);
    // Judged in this process (it reads no tree): nothing only when the text
    // names no other site.
    static std::optional<LinkWarning> linkWarning(std::string_view href, std::string_view text);
    // A plain text as the reader shows it: the inspector's page and its
    // links, from one answer; without a helper, the text escaped in a bare
    // page of its own, which links nothing.
    struct PlainPage {
        std::string document;
        HTMLFacts::Shown shown;
    };
    static PlainPage plainPage(std::string_view text);
    // The page an HTML body is shown as when it is not shown as HTML: its
    // plain text.
    static PlainPage plainPageOfHTML(std::string_view html);
    // The heads the inspector writes, asked until a helper gives them;
    // empty without one.
    static const std::string& displayHead();
    static const std::string& plainTextHead();
};

}  // namespace bx
