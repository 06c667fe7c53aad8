/*
 * Maps any error a backup or free-up run can throw, and a finished backup's summary, to a title
 * and a line of advice for the user. describe(exception) tries the known error types in a fixed
 * order by dynamic_cast and hands each to a helper; the exception_ptr form rethrows the error and
 * ends up there too. IMAP connection failures are classed first by the cause the transport named
 * and only then by substrings of the lower-cased message, so every text rule uses lower-case
 * needles. Unknown errors keep their own what() text under a generic title.
 */
#include "Engines/FriendlyError.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include "Engines/BackupSummary.h"
#include "Engines/CleanupError.h"
#include "Engines/FolderRenumberedError.h"
#include "Imap/CancellationError.h"
#include "Imap/IMAPError.h"
#include "Imap/IMAPParseError.h"
#include "Imap/IMAPResponseReader.h"
#include "Util/Unicode.h"

namespace bx {

namespace {

// A plain substring test: the first needle found answers true, and an empty list answers false.
bool containsAny(const std::string& text, std::initializer_list<const char*> needles) {
    for (const char* n : needles)
        if (text.find(n) != std::string::npos) return true;
    return false;
}

// “host” or "the server".
std::string hostText(const std::optional<std::string>& host) {
    // Puts curly quotes around a known host name; with no host, the text stays generic.
    return host ? "\u201C" + *host + "\u201D" : std::string("the server");
}

std::string capitalisedHostText(const std::optional<std::string>& host) {
    std::string s = hostText(host);
    // Only an ASCII lower-case first letter is raised. So "the server" becomes "The server", while
    // a quoted host, whose first byte belongs to the opening quote, is left as it is.
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

enum class ConnectionRow { refused, notFound, offline, insecure, other };

// Maps the cause the transport named onto a message row. Timeout and unknown give `other`, which
// sends describeIMAP on to the text rules.
ConnectionRow rowOfCause(TransportCause cause) {
    switch (cause) {
        case TransportCause::refused: return ConnectionRow::refused;
        case TransportCause::dnsFailure: return ConnectionRow::notFound;
        case TransportCause::unreachable: return ConnectionRow::offline;
        case TransportCause::tls: return ConnectionRow::insecure;
        case TransportCause::timeout:
        case TransportCause::unknown: return ConnectionRow::other;
    }
    return ConnectionRow::other;
}

// The rules in their order; the first that matches wins. `t` is lower-cased.
ConnectionRow rowOfText(const std::string& t) {
    // The second refused rule needs both substrings in the same text; either one alone does not
    // count as refused.
    if (t.find("refused") != std::string::npos ||
        (t.find("61") != std::string::npos && t.find("posix") != std::string::npos))
        return ConnectionRow::refused;
    // Checked after the refused rules, so a text naming both a refusal and DNS counts as refused.
    if (containsAny(t, {"-65554", "nosuchrecord", "nodename", "not known", "dns"})) return ConnectionRow::notFound;
    if (containsAny(t, {"offline", "not connected", "network is down", "unreachable", "-1009"}))
        return ConnectionRow::offline;
    if (containsAny(t, {"-98", "certificate", "tls", "ssl", "handshake"})) return ConnectionRow::insecure;
    return ConnectionRow::other;
}

// What the certificate check found, in the words of the general case, so
// that a port without TLS and each kind of refused certificate lead to
// their own remedy. `t` is lower-cased.
std::string tlsAdvice(const std::optional<std::string>& host, const std::string& t) {
    // The checks run from the most specific finding down to the generic sentence at the end, and
    // the first match wins. Every line starts with the capitalised host, as in "The server didn't
    // offer TLS at all on this port...".
    const std::string h = capitalisedHostText(host);
    if (containsAny(t, {"wrong version number", "packet length too long", "record layer failure", "http request"}))
        return h + " didn\u2019t offer TLS at all on this port. Check the port (IMAP over TLS is usually 993).";
    if (containsAny(t, {"issuer certificate", "self-signed", "self signed", "unable to verify the first"}))
        return h + " didn\u2019t offer a TLS certificate on this port from an authority this computer trusts. A "
                   "private authority must be added to the system\u2019s trust store.";
    if (containsAny(t, {"hostname mismatch", "ip address mismatch"}))
        return h + " didn\u2019t offer a TLS certificate for this name on this port. Check the server name.";
    if (t.find("has expired") != std::string::npos)
        return h + " didn\u2019t offer a valid TLS certificate on this port: it has expired.";
    if (t.find("not yet valid") != std::string::npos)
        return h + " didn\u2019t offer a valid TLS certificate on this port: it isn\u2019t valid yet. Check this "
                   "computer\u2019s date and time.";
    return h + " didn\u2019t offer a valid TLS certificate on this port.";
}

// Each IMAP error kind gets a fixed title; only connection and command failures read the error's
// text to choose their advice.
FriendlyError::Message describeIMAP(const IMAPError& e, const std::optional<std::string>& host) {
    using K = IMAPError::Kind;
    switch (e.kind()) {
        case K::connectionFailed: {
            // What the transport found is trusted; the text rules are for
            // failures it could not name and errors made from a server's text.
            ConnectionRow row = rowOfCause(e.cause());
            // The text rules run only when the cause maps to `other`, so the wording of a message
            // never overrides a named cause.
            if (row == ConnectionRow::other) row = rowOfText(asciiLowercased(e.message()));
            switch (row) {
                case ConnectionRow::refused:
                    return {"Couldn\u2019t reach " + hostText(host),
                            "The connection was refused. Check the server name and port (IMAP over TLS is usually "
                            "993)."};
                case ConnectionRow::notFound:
                    return {"Couldn\u2019t find " + hostText(host),
                            "Check the server name for typos, and that you\u2019re online."};
                case ConnectionRow::offline:
                    return {"You seem to be offline",
                            "Connect to the internet and try again. Your vault is still readable offline."};
                case ConnectionRow::insecure:
                    // The TLS advice is drawn from the message text even when the row came from
                    // the transport's cause.
                    return {"A secure connection couldn\u2019t be made", tlsAdvice(host, asciiLowercased(e.message()))};
                case ConnectionRow::other: break;
            }
            return {"Couldn\u2019t connect to " + hostText(host), e.message()};
        }
        case K::commandFailed: {
            const std::string t = asciiLowercased(e.text());
            // A failed LOGIN or AUTHENTICATE counts as a wrong password whatever its text; other
            // commands count only when the text names failed credentials. This test runs before
            // the missing-folder and rate-limit tests.
            if (e.command() == "LOGIN" || e.command() == "AUTHENTICATE" ||
                containsAny(t, {"authenticationfailed", "invalid credentials"}))
                return {"The password wasn\u2019t accepted",
                        "Check the email address and paste a fresh app-specific password \u2014 your normal sign-in "
                        "password usually won\u2019t work."};
            if (containsAny(t, {"nonexistent", "no such mailbox", "doesn't exist", "does not exist"}))
                return {"That folder is gone",
                        "It may have been renamed or deleted on the server. Re-check the folders in Settings \u203A "
                        "Accounts."};
            if (containsAny(t, {"over quota", "overquota", "throttl", "too many", "limit"}))
                return {"The server asked us to slow down",
                        "Your provider is limiting connections right now. Wait a few minutes, then try again."};
            // The fallback quotes the refused command and the server's own words, giving for
            // example "SELECT was refused: no reason given" when the text is empty.
            return {"The server said no",
                    e.command() + " was refused: " + (e.text().empty() ? std::string("no reason given") : e.text())};
        }
        case K::protocolError:
            return {"Unexpected reply from " + hostText(host),
                    "Make sure this is an IMAP server on port 993. (" + e.message() + ")"};
        case K::timeout:
            return {capitalisedHostText(host) + " stopped responding",
                    "Check your internet connection and try again. Very large folders can take a while on slow "
                    "networks."};
        case K::closed:
            return {"The connection was closed",
                    "The server hung up part-way. Try again \u2014 anything already saved stays saved."};
        case K::insecureNotAllowed:
            return {"Unencrypted connections aren\u2019t allowed", "Brindlebox only connects with TLS (port 993)."};
    }
    return {"Something went wrong", e.what()};
}

// Rounded to the nearest megabyte; a size near the largest there is must
// not overflow on the way.
std::string megabytes(std::int64_t bytes) {
    if (bytes < 0) bytes = 0;
    // Whole megabytes of 1,000,000 bytes, rounded half up: 1,499,999 bytes give 1 MB and 2,500,000
    // give 3 MB. A negative size shows as 0 MB.
    return std::to_string(bytes / 1000000 + (bytes % 1000000 >= 500000 ? 1 : 0)) + " MB";
}

// A reply the reader would not take in: the limits are this program's, so
// they are said in its words rather than the reader's.
FriendlyError::Message describeParse(const IMAPParseError& e, const std::optional<std::string>& host) {
    const std::string title = capitalisedHostText(host) + " sent more than Brindlebox can receive";
    const std::string saved = " Anything already saved stays saved.";
    switch (e.limit()) {
        case IMAPParseError::Limit::literal:
            return {title, "One item of its reply was " + megabytes(e.length()) + "; Brindlebox takes at most " +
                               std::to_string(IMAPResponseReader::maxLiteralLength >> 20) + " MB at once." + saved};
        case IMAPParseError::Limit::line:
            return {title, "One line of its reply was longer than " +
                               std::to_string(IMAPResponseReader::maxLineLength >> 20) +
                               " MB, more than Brindlebox takes at once." + saved};
        case IMAPParseError::Limit::response:
            return {title, "Its reply was larger than Brindlebox takes at once." + saved};
        case IMAPParseError::Limit::none: break;
    }
    // A parse error that hit no limit gets the same advice as an IMAP protocol error.
    return {"Unexpected reply from " + hostText(host),
            "Make sure this is an IMAP server on port 993. (" + e.description() + ")"};
}

// Errors of the operating system (errno values) are this platform's file
// errors; other error categories are not.
std::optional<FriendlyError::Message> describeSystem(const std::system_error& e) {
    const auto& cat = e.code().category();
    // Codes of any other category need not be errno values, so they are not read as such.
    if (cat != std::generic_category() && cat != std::system_category()) return std::nullopt;
    switch (e.code().value()) {
        case ENOSPC:
        case EDQUOT:
            return FriendlyError::Message{
                "Your disk is full",
                "Free some space on this computer (or choose another vault folder in Settings), then back up again."};
        case EACCES:
        case EPERM:
        case EROFS:
            return FriendlyError::Message{"Brindlebox can\u2019t write to the vault folder",
                                          "Choose a folder you own in Settings \u203A General."};
        // Any other file error gets no friendly text here; describe then falls back to the error's
        // own what().
        default: return std::nullopt;
    }
}

}  // namespace

// The first cast that succeeds decides the message, so a type derived from one checked earlier
// gets that earlier type's text.
FriendlyError::Message FriendlyError::describe(const std::exception& error, const std::optional<std::string>& host) {
    if (dynamic_cast<const CancellationError*>(&error)) return {"Stopped", "Nothing more was changed."};
    // A release failure already carries a full sentence, which becomes the advice under a fixed
    // title.
    if (const auto* c = dynamic_cast<const CleanupError*>(&error))
        return {"Nothing more was changed", c->errorDescription()};
    if (const auto* i = dynamic_cast<const IMAPError*>(&error)) return describeIMAP(*i, host);
    if (const auto* r = dynamic_cast<const FolderRenumberedError*>(&error))
        return {"\u201C" + r->folder() + "\u201D was renumbered during the backup",
                "The server renumbered the folder while it was being backed up. The next backup checks it again; "
                "anything already saved stays saved."};
    if (const auto* p = dynamic_cast<const IMAPParseError*>(&error)) return describeParse(*p, host);
    // A system error outside the known file cases falls through to the generic message below.
    if (const auto* s = dynamic_cast<const std::system_error*>(&error)) {
        if (auto m = describeSystem(*s)) return *m;
    }
    return {"Something went wrong", error.what()};
}

FriendlyError::Message FriendlyError::describe(std::exception_ptr error, const std::optional<std::string>& host) {
    // An empty pointer has no text to show, so the advice is left empty.
    if (!error) return {"Something went wrong", ""};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe(e, host);
    } catch (...) {
        // Something thrown that is not a std::exception has no what() to quote.
        return {"Something went wrong", "An unknown error occurred."};
    }
}

// Collects one line per problem of a finished backup. The title is the one set for the first line
// added, and nullopt means there is nothing to tell.
std::optional<FriendlyError::Message> FriendlyError::describe(const BackupSummary& summary) {
    std::vector<std::string> lines;
    std::string title;
    // Said first: it explains a run that took far longer than usual.
    std::size_t told = 0;
    if (summary.releaseNoteDamaged) {
        title = "A record of Free Up Space couldn\u2019t be read";
        std::string line =
            "A record of an interrupted Free Up Space is damaged; messages in these folders may still be marked for "
            "deletion";
        std::string named;
        for (const auto& folder : summary.releaseNoteFolders) named += (named.empty() ? "" : ", ") + folder;
        lines.push_back(line + (named.empty() ? "" : ": " + named) + ".");
        ++told;
    }
    // A whole damaged record takes precedence over a damaged journal, so only one of the two lines
    // is written.
    if (summary.syncStateDamaged) {
        if (title.empty()) title = "The backup record couldn\u2019t be read";
        lines.push_back(
            "The record of what was already backed up was damaged, so every message was fetched again; copies "
            "already in the vault were recognised, not stored twice.");
        ++told;
    } else if (summary.syncJournalDamaged) {
        if (title.empty()) title = "The backup record couldn\u2019t be read";
        lines.push_back(
            "Part of the record of what was already backed up was damaged, so the messages it named were looked "
            "for again; copies already in the vault were recognised, not stored twice.");
        ++told;
    }
    for (const auto& folder : summary.refused) {
        if (title.empty()) title = folder.title;
        std::string line = "\u201C" + folder.folder + "\u201D wasn\u2019t backed up. " + folder.advice;
        // The advice may end in the server's own words; the next line starts
        // a sentence of its own.
        if (line.back() != '.' && line.back() != '!' && line.back() != '?') line += '.';
        lines.push_back(std::move(line));
    }
    for (const auto& message : summary.skipped) {
        if (title.empty()) title = "A message is too large to back up";
        // An empty subject would leave empty quotes, so a placeholder is named instead.
        const std::string subject = message.subject.empty() ? std::string("(no subject)") : message.subject;
        lines.push_back("\u201C" + subject + "\u201D in " + message.folder + " is " + megabytes(message.size) +
                        "; messages over 512 MB stay on the server.");
    }
    // Taken before the unflagged lines are added, so the closing remark appears only when a folder
    // was refused or a message skipped, not for damage notes or lifted marks alone.
    const bool leftOut = lines.size() > told;
    for (const auto& folder : summary.unflagged) {
        if (title.empty()) title = "Marks for deletion were taken off";
        lines.push_back(std::to_string(folder.count) + (folder.count == 1 ? " message" : " messages") + " in " +
                        folder.folder + (folder.count == 1 ? " was" : " were") +
                        " still marked for deletion by an interrupted Free Up Space; the mark" +
                        (folder.count == 1 ? " was" : "s were") + " taken off.");
    }
    if (lines.empty()) return std::nullopt;
    // A few are named; a long list would bury the advice.
    constexpr std::size_t named = 3;
    std::string advice;
    // At most the first three lines are joined. With five lines, the advice gives the first three
    // and then "And 2 more."
    for (std::size_t i = 0; i < lines.size() && i < named; ++i) advice += (advice.empty() ? "" : " ") + lines[i];
    if (lines.size() > named) advice += " And " + std::to_string(lines.size() - named) + " more.";
    if (leftOut) advice += " Everything else was backed up.";
    return Message{title, advice};
}

}  // namespace bx
