/*
 * Speaks IMAP over an IMAPConnection: each command gets a tag and is written out, with literals
 * sent only after the server's continuation. Its replies are then read one response at a time from
 * a buffered reader until the tagged completion arrives. issue sends a command and records it in
 * owed_; finish consumes that command's responses, parking in held_ the ones that belong to
 * another outstanding fetch, so several UID-keyed fetches can be pipelined. run pairs issue with
 * finish, and the public commands build on run or on begin/finish pairs, collecting untagged
 * responses through handlers. Transport errors become IMAPError or CancellationError, and a stop
 * token can wake a blocked receive through an eventfd.
 */
#include "Imap/IMAPClient.h"

#include "Imap/IMAPConnection.h"
#include "Imap/IMAPQuote.h"
#include "Imap/IMAPResponseParser.h"
#include "Imap/UIDSet.h"
#include "Util/Unicode.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace bx {
namespace {

// At most this much is taken from the socket per receive: four TLS records.
// Received straight into the reader's buffer, whose size follows the
// chunks'; larger chunks save no system calls (TLS hands out one record per
// read).
constexpr std::size_t maxReceive = 65536;
// Reaching the server never waits longer than this, whatever the timeout.
constexpr double maxReadyWait = 20.0;

// Runs of spaces count as one and empty parts are dropped: "  a  b " gives ["a", "b"].
std::vector<std::string> splitSpaces(const std::string& s) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ') ++j;
        if (j > i) parts.push_back(s.substr(i, j - i));
        i = j;
    }
    return parts;
}

// Case-insensitive prefix test: "capability IMAP4rev1" matches.
bool startsWithCapability(const std::string& code) {
    return asciiUppercased(code).rfind("CAPABILITY", 0) == 0;
}

// The first value uppercased, such as "SEARCH" or "CAPABILITY"; empty when there is no value or it
// has no text.
std::string firstText(const IMAPResponse& r) {
    if (r.values.empty()) return {};
    return asciiUppercased(r.values.front().text().value_or(""));
}

}  // namespace

// An eventfd that becomes readable once a stop is requested; its descriptor goes to connection
// calls so a blocked wait can end.
struct IMAPClient::Wakeup {
    int fd;
    std::optional<std::stop_callback<std::function<void()>>> callback;

    // If a stop was already requested, std::stop_callback runs the callback at once, so the
    // descriptor starts out readable.
    explicit Wakeup(const std::stop_token& stop) : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd < 0) throw IMAPError::connectionFailed(std::string("eventfd: ") + std::strerror(errno));
        int f = fd;
        callback.emplace(stop, std::function<void()>([f] {
                             std::uint64_t one = 1;
                             ssize_t ignored = ::write(f, &one, sizeof one);
                             (void)ignored;
                         }));
    }
    // The callback is destroyed before the close, so the descriptor is never written after it is
    // closed.
    ~Wakeup() {
        callback.reset();  // waits for a callback that is running right now
        ::close(fd);
    }
};

IMAPClient::IMAPClient(IMAPServer server, double timeoutSeconds, std::stop_token stop)
    : server_(std::move(server)), timeout_(timeoutSeconds), stop_(std::move(stop)) {}

IMAPClient::~IMAPClient() = default;

// -1 means no cancellation descriptor. The Wakeup is created on first use and reused for the
// client's life.
int IMAPClient::cancelFd() {
    if (!honoursCancellation() || !stop_.stop_possible()) return -1;
    if (!wakeup_) wakeup_ = std::make_unique<Wakeup>(stop_);
    return wakeup_->fd;
}

namespace {

// Maps each transport failure kind onto the client's own errors; the final throw covers a kind
// outside the switch.
[[noreturn]] void rethrowTransport(const TransportError& e) {
    switch (e.kind()) {
        case TransportError::Kind::connectionFailed: throw IMAPError::connectionFailed(e.what(), e.cause());
        case TransportError::Kind::timeout: throw IMAPError::timeout();
        case TransportError::Kind::closed: throw IMAPError::closed();
        case TransportError::Kind::cancelled: throw CancellationError();
    }
    throw IMAPError::connectionFailed(e.what(), e.cause());
}

}  // namespace

void IMAPClient::connect() {
    // Plaintext is allowed only to 127.0.0.1.
    if (server_.plaintextLocalDev && server_.host != "127.0.0.1") throw IMAPError::insecureNotAllowed();
    if (server_.port == 0) throw IMAPError::connectionFailed("bad port");
    connection_.reset();
    try {
        // TLS unless plaintextLocalDev is set. Opening waits at most 20 s: with a 60 s timeout the
        // wait is 20 s, with 5 s it is 5 s.
        connection_ = IMAPConnection::open(server_.host, server_.port, !server_.plaintextLocalDev,
                                           std::min(timeout_, maxReadyWait), cancelFd());
    } catch (const TransportError& e) {
        rethrowTransport(e);
    }

    // An untagged OK or PREAUTH is accepted; a CAPABILITY code in it fills capabilities_ without
    // another command.
    IMAPResponse greeting = readResponse();
    if (greeting.isUntaggedStatus() && (greeting.status == IMAPStatus::ok || greeting.status == IMAPStatus::preauth)) {
        if (greeting.code && startsWithCapability(*greeting.code)) parseCapabilities(*greeting.code);
        return;
    }
    // A BYE reports the server's text; anything else is a protocol error.
    if (greeting.isUntaggedStatus() && greeting.status == IMAPStatus::bye)
        throw IMAPError::connectionFailed(greeting.text);
    throw IMAPError::protocolError("no greeting");
}

void IMAPClient::disconnect() noexcept {
    connection_.reset();
    // Without clearing owed_, the next issue would refuse to send.
    owed_.clear();  // their replies can no longer come
    held_.clear();
}

void IMAPClient::send(const std::uint8_t* data, std::size_t size) {
    if (!connection_) throw IMAPError::closed();
    try {
        // A command line is always written whole, even when a stop is
        // requested meanwhile: half a command would garble the next one.
        connection_->sendAll(data, size, timeout_, -1);
    } catch (const TransportError& e) {
        if (e.kind() == TransportError::Kind::timeout) connection_->cancel();
        rethrowTransport(e);
    }
}

void IMAPClient::send(const std::string& bytes) {
    send(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void IMAPClient::logSent(const std::string& bytes) {
    if (wireLog_ && !bytes.empty()) wireLog_(WireDirection::sent, bytes);
}

// appendSpace lends up to maxReceive bytes of the reader's buffer, and commitAppend(n) keeps the n
// filled. On any error 0 is committed, so no unfilled bytes become data.
std::size_t IMAPClient::receiveChunk() {
    const std::span<std::uint8_t> room = reader_.appendSpace(maxReceive);
    std::size_t n = 0;
    try {
        n = connection_->receive(room.data(), room.size(), timeout_, cancelFd());
    } catch (const TransportError& e) {
        reader_.commitAppend(0);
        if (e.kind() == TransportError::Kind::timeout) connection_->cancel();
        rethrowTransport(e);
    } catch (...) {
        reader_.commitAppend(0);
        throw;
    }
    reader_.commitAppend(n);
    if (wireLog_) wireLog_(WireDirection::received, std::string_view(reinterpret_cast<const char*>(room.data()), n));
    return n;
}

// Buffered complete responses come first. The socket is read only when none is buffered, and the
// stop check comes before each read, so responses already received are still returned after a
// stop.
IMAPResponse IMAPClient::readResponse() {
    for (;;) {
        if (auto response = reader_.next()) return std::move(*response);
        if (honoursCancellation() && stop_.stop_requested()) throw CancellationError();
        if (!connection_) throw IMAPError::closed();
        bytesRead_ += static_cast<std::int64_t>(receiveChunk());
    }
}

// "CAPABILITY IMAP4rev1 IDLE" gives {"IMAP4REV1", "IDLE"}; the first word is skipped and the whole
// set is replaced.
void IMAPClient::parseCapabilities(const std::string& code) {
    std::vector<std::string> parts = splitSpaces(code);
    std::set<std::string> caps;
    for (std::size_t i = 1; i < parts.size(); ++i) caps.insert(asciiUppercased(parts[i]));
    capabilities_ = std::move(caps);
}

IMAPClient::Pending IMAPClient::issue(const std::string& command, const std::vector<Arg>& args,
                                      const UntaggedHandler& onUntagged, const std::vector<std::uint32_t>* bodyUIDs) {
    // The reply to a second command could not be told from the first's,
    // except between body fetches, whose responses name their UIDs.
    const bool joins = bodyUIDs && !bodyUIDs->empty() &&
                       std::all_of(owed_.begin(), owed_.end(), [](const Owed& o) { return !o.uids.empty(); });
    if (!owed_.empty() && !joins)
        throw std::logic_error("IMAPClient: a command while a begun one waits for finish()");

    // Counter 7 gives "B0007"; 12345 gives "B12345".
    ++tagCounter_;
    char tagBuffer[32];
    std::snprintf(tagBuffer, sizeof tagBuffer, "B%04lld", static_cast<long long>(tagCounter_));
    std::string tag = tagBuffer;

    // The line, cut before each literal: text chunk, literal bytes, text
    // chunk, ... `logged` is the same with secrets replaced, built only when
    // someone reads it.
    const bool logging = static_cast<bool>(wireLog_);
    std::vector<std::string> chunks;
    std::vector<std::string> logged;
    std::string line = tag + " " + command;
    std::string logLine;
    // Credentials are hidden however the caller spelled the command: LOGIN's
    // password, and whatever follows AUTHENTICATE's mechanism name, in the
    // command text or in the arguments.
    std::size_t firstHidden = args.size();
    std::size_t passwordArg = args.size();
    if (logging) {
        const std::vector<std::string> words = splitSpaces(command);
        const std::string verb = words.empty() ? std::string() : words[0];
        logLine = tag + " " + command;
        if (asciiEqualsIgnoringCase(verb, "AUTHENTICATE")) {
            // With the mechanism in the command text, every argument is hidden; with only the
            // verb, argument 0 is the mechanism, so hiding starts at 1. A third word in the text
            // is an initial response and is replaced.
            firstHidden = words.size() >= 2 ? 0 : 1;
            if (words.size() > 2) logLine = tag + " " + verb + " " + words[1] + " <redacted>";
        } else if (asciiEqualsIgnoringCase(verb, "LOGIN")) {
            // LOGIN user password: the argument at index 1 is hidden.
            passwordArg = 1;
        }
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Arg& arg = args[i];
        const bool hidden = arg.secret || i >= firstHidden || i == passwordArg;
        std::string text;
        bool literal = false;
        // Raw arguments go verbatim, others quoted when they can be; otherwise a literal header
        // "{n}\r\n" is sent and the bytes follow separately.
        if (arg.kind == Arg::Kind::raw) {
            text = arg.value;
        } else if (!IMAPQuote::needsLiteral(arg.value)) {
            text = IMAPQuote::quoted(arg.value);
        } else {
            text = "{" + std::to_string(arg.value.size()) + "}\r\n";
            literal = true;
        }
        line += ' ';
        line += text;
        if (logging) {
            logLine += ' ';
            logLine += hidden ? (literal ? "<redacted>\r\n" : "<redacted>") : text;
        }
        // chunks alternate text and literal bytes, and the line starts again after each literal.
        if (literal) {
            chunks.push_back(std::move(line));
            chunks.push_back(arg.value);
            line.clear();
            if (logging) {
                logged.push_back(std::move(logLine));
                // A hidden literal is logged as an empty string.
                logged.push_back(hidden ? std::string() : arg.value);
                logLine.clear();
            }
        }
    }
    line += "\r\n";
    if (logging) logLine += "\r\n";

    // Each literal waits for the server's "+" first. A tagged reply here means the command was
    // refused; untagged ones go to the handler.
    for (std::size_t i = 0; i + 1 < chunks.size(); i += 2) {
        send(chunks[i]);
        if (logging) logSent(logged[i]);
        for (;;) {
            IMAPResponse response = readResponse();
            if (response.isContinuation()) break;
            if (response.isTagged()) throw IMAPError::commandFailed("literal", response.status, response.text);
            if (onUntagged) onUntagged(response);
        }
        send(chunks[i + 1]);
        if (logging) logSent(logged[i + 1]);
    }
    // What remains, ending in CRLF, completes the command.
    send(line);
    if (logging) logSent(logLine);
    Owed owed{tag, {}};
    // Sorted so that ownerOf can binary-search the UIDs.
    if (bodyUIDs) {
        owed.uids = *bodyUIDs;
        std::sort(owed.uids.begin(), owed.uids.end());
    }
    owed_.push_back(std::move(owed));
    return Pending(std::move(tag), command);
}

IMAPClient::Completion IMAPClient::run(const std::string& command, const std::vector<Arg>& args,
                                       const UntaggedHandler& onUntagged) {
    Pending pending = issue(command, args, onUntagged);
    return finish(pending, onUntagged);
}

IMAPClient::Pending IMAPClient::begin(const std::string& command, const std::vector<Arg>& args) {
    return issue(command, args, nullptr);
}

// Returns the other outstanding command a response belongs to, or null when it is for `mine` or
// for nobody known. finish removes mine from owed_ first, so mine's own tagged completion finds no
// owner.
const IMAPClient::Owed* IMAPClient::ownerOf(const IMAPResponse& response, const Owed& mine) const {
    if (owed_.empty()) return nullptr;
    if (response.isTagged()) {
        for (const Owed& o : owed_)
            if (o.tag == response.tag) return &o;
        return nullptr;
    }
    // "* n FETCH (... UID u ...)"
    const auto& v = response.values;
    // Only an untagged FETCH whose third value is a list can be attributed by UID.
    if (!response.isUntagged() || v.size() < 3 || !v[2].isList() || asciiUppercased(v[1].text().value_or("")) != "FETCH")
        return nullptr;
    const auto& items = v[2].items();
    std::optional<std::uint32_t> uid;
    // Items come as name/value pairs; the value after "UID" is the message's UID.
    for (std::size_t i = 0; i + 1 < items.size(); i += 2)
        if (asciiUppercased(items[i].text().value_or("")) == "UID")
            if (const auto t = items[i + 1].text()) uid = parseDecimal<std::uint32_t>(*t);
    // A FETCH with no UID, or one with a UID of mine, stays with the current command; one naming
    // another fetch's UID goes to that fetch.
    if (!uid || std::binary_search(mine.uids.begin(), mine.uids.end(), *uid)) return nullptr;
    for (const Owed& o : owed_)
        if (std::binary_search(o.uids.begin(), o.uids.end(), *uid)) return &o;
    return nullptr;
}

IMAPClient::Completion IMAPClient::finish(Pending& pending, const UntaggedHandler& onUntagged) {
    if (pending.empty()) return Completion{};
    // Commands are finished in the order they were issued: only the front of owed_ may finish.
    if (owed_.empty() || owed_.front().tag != pending.tag_)
        throw std::logic_error("IMAPClient: finish() of a command that is not waiting");
    const Owed mine = std::move(owed_.front());
    owed_.pop_front();
    const std::string tag = std::move(pending.tag_);
    const std::string command = std::move(pending.command_);
    pending.tag_.clear();
    pending.command_.clear();

    // What an older command's finish() read for this one comes first, in
    // the order it arrived.
    std::vector<IMAPResponse> early;
    // Responses parked for this tag by earlier finish calls are replayed first, in arrival order.
    for (auto it = held_.begin(); it != held_.end();) {
        if (it->first == tag) {
            early.push_back(std::move(it->second));
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
    std::size_t nextEarly = 0;
    for (;;) {
        IMAPResponse response;
        if (nextEarly < early.size()) {
            response = std::move(early[nextEarly++]);
        } else {
            response = readResponse();
            if (const Owed* owner = ownerOf(response, mine)) {
                // Kept for the owner's finish; the loop reads on for this command.
                held_.emplace_back(owner->tag, std::move(response));
                continue;
            }
        }
        // The tagged completion ends the wait; any status other than OK throws with the command's
        // name.
        if (response.isTagged() && response.tag == tag) {
            if (response.code && startsWithCapability(*response.code)) parseCapabilities(*response.code);
            if (response.status == IMAPStatus::ok) return Completion{response.code, response.text};
            throw IMAPError::commandFailed(command, response.status, response.text);
        }
        // BYE is expected during LOGOUT; anywhere else it ends the session.
        if (response.isUntaggedStatus() && response.status == IMAPStatus::bye && command != "LOGOUT")
            throw IMAPError::connectionFailed(response.text.empty() ? "server said goodbye" : response.text);
        // An untagged CAPABILITY reply replaces the whole set, uppercased.
        if (response.isUntagged() && firstText(response) == "CAPABILITY") {
            std::set<std::string> caps;
            for (std::size_t i = 1; i < response.values.size(); ++i) {
                const IMAPValue& v = response.values[i];
                if (v.isAtom() || v.isString())
                    if (auto t = v.text()) caps.insert(asciiUppercased(*t));
            }
            capabilities_ = std::move(caps);
        }
        if (onUntagged) onUntagged(response);
    }
}

std::set<std::string> IMAPClient::capability() {
    run("CAPABILITY");
    return capabilities_;
}

void IMAPClient::login(const std::string& user, const std::string& password) {
    run("LOGIN", {Arg::string(user), Arg::secretString(password)});
    // Skipped when LOGIN's OK carried a capability code naming IMAP4REV1; otherwise a failed
    // CAPABILITY query still leaves the login successful.
    if (capabilities_.count("IMAP4REV1")) return;
    try {
        run("CAPABILITY");
    } catch (const IMAPError&) {
    } catch (const IMAPParseError&) {
    }
}

std::vector<IMAPMailbox> IMAPClient::list() {
    Pending pending = beginList();
    return finishList(pending);
}

IMAPClient::Pending IMAPClient::beginList(bool withStatus) {
    // With LIST-STATUS, mailboxes and their UIDNEXT/UIDVALIDITY come back in one command.
    if (withStatus && capabilities_.count("LIST-STATUS"))
        return begin("LIST", {Arg::string(""), Arg::string("*"), Arg::raw("RETURN (STATUS (UIDNEXT UIDVALIDITY))")});
    return begin("LIST", {Arg::string(""), Arg::string("*")});
}

namespace {

// `* STATUS <mailbox> (<item> <number> ...)`; absent for anything else.
std::optional<std::pair<std::string, IMAPClient::MailboxStatus>> statusReply(const std::vector<IMAPValue>& values) {
    // values[0] is "STATUS", values[1] the mailbox name, values[2] the item list.
    if (values.size() < 3 || asciiUppercased(values[0].text().value_or("")) != "STATUS" || !values[2].isList())
        return std::nullopt;
    auto name = values[1].text();
    if (!name) return std::nullopt;
    IMAPClient::MailboxStatus status;
    const auto& items = values[2].items();
    // Read as key/number pairs; keys other than UIDNEXT and UIDVALIDITY are ignored.
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        const std::string key = asciiUppercased(items[i].text().value_or(""));
        const auto number = items[i + 1].text();
        if (!number) continue;
        if (key == "UIDNEXT") status.uidNext = parseDecimal<std::uint32_t>(*number);
        else if (key == "UIDVALIDITY") status.uidValidity = parseDecimal<std::uint32_t>(*number);
    }
    return std::make_pair(std::move(*name), status);
}

}  // namespace

std::vector<IMAPMailbox> IMAPClient::finishList(Pending& pending, MailboxStatuses* statuses) {
    std::vector<IMAPMailbox> mailboxes;
    finish(pending, [&](IMAPResponse& r) {
        if (!r.isUntagged()) return;
        // A LIST reply becomes a mailbox; anything else is tried as STATUS only when the caller
        // asked for statuses.
        if (auto m = IMAPMailbox::fromListResponse(r.values)) {
            mailboxes.push_back(std::move(*m));
        } else if (statuses) {
            if (auto s = statusReply(r.values)) (*statuses)[std::move(s->first)] = s->second;
        }
    });
    return mailboxes;
}

SelectInfo IMAPClient::select(const std::string& mailbox, bool readOnly) {
    SelectInfo info;
    info.readOnly = readOnly;
    Completion done = run(readOnly ? "EXAMINE" : "SELECT", {Arg::string(mailbox)}, [&](IMAPResponse& r) {
        if (r.isUntagged()) {
            // "* 42 EXISTS" gives exists = 42.
            if (r.values.size() >= 2 && asciiUppercased(r.values[1].text().value_or("")) == "EXISTS") {
                if (auto n = parseSignedDecimal<std::int64_t>(r.values[0].text().value_or(""))) info.exists = *n;
            }
        } else if (r.isUntaggedStatus() && r.code) {
            std::vector<std::string> parts = splitSpaces(*r.code);
            if (parts.size() < 2) return;
            std::string key = asciiUppercased(parts[0]);
            if (key == "UIDVALIDITY")
                info.uidValidity = parseDecimal<std::uint32_t>(parts[1]).value_or(0);
            else if (key == "UIDNEXT")
                info.uidNext = parseDecimal<std::uint32_t>(parts[1]);
        }
    });
    if (done.code) {
        std::string code = asciiUppercased(*done.code);
        // A server may open a mailbox read-only although SELECT asked for
        // write access; callers that want to change it must know.
        if (code == "READ-WRITE")
            info.readOnly = false;
        else if (code == "READ-ONLY")
            info.readOnly = true;
    }
    return info;
}

namespace {

// The UIDs of an ESEARCH reply's ALL set ("3:5,9") appended to `uids`. A set
// that names more UIDs than a plain SEARCH line could list is refused: a
// range of four billion would otherwise be spelled out in memory. Parts
// that are not numbers are passed over, as a plain reply's words are.
void appendSequenceSet(std::string_view set, std::vector<std::uint32_t>& uids) {
    // A plain SEARCH line needs at least two bytes per UID, a digit and a space, so half the
    // longest line bounds the count.
    constexpr std::size_t kMostUIDs = IMAPResponseReader::maxLineLength / 2;
    while (!set.empty()) {
        const std::size_t comma = set.find(',');
        const std::string_view part = set.substr(0, comma);
        set = comma == std::string_view::npos ? std::string_view() : set.substr(comma + 1);
        const std::size_t colon = part.find(':');
        // "3:5" gives 3, 4, 5; "9" gives 9; "5:3" is put in order by minmax.
        const auto first = parseDecimal<std::uint32_t>(part.substr(0, colon));
        const auto last = colon == std::string_view::npos ? first : parseDecimal<std::uint32_t>(part.substr(colon + 1));
        if (!first || !last) continue;
        const auto [low, high] = std::minmax(*first, *last);
        // The count is computed in 64 bits so "1:4294967295" does not wrap, and it is checked
        // against the room left.
        if (std::uint64_t{high} - low + 1 > kMostUIDs - uids.size())
            throw IMAPError::protocolError("the server's search reply names too many messages");
        // A 64-bit counter lets the loop stop at high = 4294967295.
        for (std::uint64_t uid = low; uid <= high; ++uid) uids.push_back(static_cast<std::uint32_t>(uid));
    }
}

}  // namespace

std::vector<std::uint32_t> IMAPClient::uidSearch(const std::string& criteria, bool asRanges) {
    std::vector<std::uint32_t> uids;
    // A plain reply lists every UID as a word of its own, and each word is
    // parsed into a value of its own before it is read: a folder of 100,000
    // messages costs megabytes for a moment.
    const bool ranges = asRanges && capabilities_.count("ESEARCH") > 0;
    // With ESEARCH the criteria are prefixed with "RETURN (ALL)", so results come back as ranges.
    run("UID SEARCH", {Arg::raw(ranges ? "RETURN (ALL) " + criteria : criteria)}, [&](IMAPResponse& r) {
        if (!r.isUntagged()) return;
        const std::string first = firstText(r);
        if (first == "SEARCH") {
            for (std::size_t i = 1; i < r.values.size(); ++i)
                if (auto t = r.values[i].text())
                    if (auto n = parseDecimal<std::uint32_t>(*t)) uids.push_back(*n);
        } else if (first == "ESEARCH") {
            // "* ESEARCH (TAG "B0001") UID ALL 3:5,9": a result without ALL
            // found nothing.
            for (std::size_t i = 1; i + 1 < r.values.size(); ++i)
                if (const std::string* name = r.values[i].atomText(); name && asciiUppercased(*name) == "ALL")
                    if (const std::string* set = r.values[i + 1].atomText()) appendSequenceSet(*set, uids);
        }
    });
    // Ascending whatever order the server used; duplicates are kept.
    std::sort(uids.begin(), uids.end());
    return uids;
}

std::vector<IMAPFetchItem> IMAPClient::fetchMeta(const std::vector<std::uint32_t>& uids) {
    std::vector<IMAPFetchItem> items;
    if (uids.empty()) return items;
    run("UID FETCH", {Arg::raw(UIDSet::string(uids)), Arg::raw("(UID RFC822.SIZE INTERNALDATE FLAGS)")},
        [&](IMAPResponse& r) {
            if (!r.isUntagged()) return;
            auto item = IMAPFetchItem::fromValues(std::move(r.values));
            // Items without a UID are dropped.
            if (item && item->uid) items.push_back(std::move(*item));
        });
    return items;
}

std::vector<IMAPFetchItem> IMAPClient::fetchSizes(const std::vector<std::uint32_t>& uids) {
    std::vector<IMAPFetchItem> items;
    if (uids.empty()) return items;
    run("UID FETCH", {Arg::raw(UIDSet::string(uids)), Arg::raw("(UID RFC822.SIZE)")}, [&](IMAPResponse& r) {
        if (!r.isUntagged()) return;
        auto item = IMAPFetchItem::fromValues(std::move(r.values));
        if (item && item->uid) items.push_back(std::move(*item));
    });
    return items;
}

IMAPClient::Pending IMAPClient::beginFetchSizes(const std::vector<std::uint32_t>& uids) {
    // An empty Pending makes finish return at once without reading.
    if (uids.empty()) return Pending();
    return issue("UID FETCH", {Arg::raw(UIDSet::string(uids)), Arg::raw("(UID RFC822.SIZE)")}, nullptr, &uids);
}

std::vector<IMAPFetchItem> IMAPClient::finishFetchSizes(Pending& pending) {
    std::vector<IMAPFetchItem> items;
    finish(pending, [&](IMAPResponse& r) {
        if (!r.isUntagged()) return;
        auto item = IMAPFetchItem::fromValues(std::move(r.values));
        if (item && item->uid) items.push_back(std::move(*item));
    });
    return items;
}

std::map<std::uint32_t, std::string> IMAPClient::fetchHeaders(const std::vector<std::uint32_t>& uids) {
    std::map<std::uint32_t, std::string> headers;
    if (uids.empty()) return headers;
    run("UID FETCH", {Arg::raw(UIDSet::string(uids)), Arg::raw("(UID BODY.PEEK[HEADER])")}, [&](IMAPResponse& r) {
        if (!r.isUntagged()) return;
        auto item = IMAPFetchItem::fromValues(std::move(r.values));
        if (item && item->uid && item->body) headers[*item->uid] = std::string(item->body->begin(), item->body->end());
    });
    return headers;
}

void IMAPClient::fetchBodies(const std::vector<std::uint32_t>& uids,
                             const std::function<void(IMAPFetchItem&&)>& onMessage) {
    // Whole, as run() is: it cannot wait behind another's reply.
    if (!owed_.empty()) throw std::logic_error("IMAPClient: a command while a begun one waits for finish()");
    Pending pending = beginFetchBodies(uids);
    finishFetchBodies(pending, onMessage);
}

IMAPClient::Pending IMAPClient::beginFetchBodies(const std::vector<std::uint32_t>& uids) {
    if (uids.empty()) return Pending();
    // BODY.PEEK fetches without setting \Seen.
    return issue("UID FETCH",
                 {Arg::raw(UIDSet::string(uids)), Arg::raw("(UID RFC822.SIZE INTERNALDATE FLAGS BODY.PEEK[])")},
                 nullptr, &uids);
}

void IMAPClient::finishFetchBodies(Pending& pending, const std::function<void(IMAPFetchItem&&)>& onMessage) {
    finish(pending, [&](IMAPResponse& r) {
        if (!r.isUntagged()) return;
        auto item = IMAPFetchItem::fromValues(std::move(r.values));
        // Only items with both a UID and a body reach onMessage.
        if (item && item->uid && item->body) onMessage(std::move(*item));
    });
}

void IMAPClient::markDeleted(const std::vector<std::uint32_t>& uids) {
    if (uids.empty()) return;
    // SILENT asks the server to send no FETCH responses for the changed flags.
    run("UID STORE", {Arg::raw(UIDSet::string(uids)), Arg::raw("+FLAGS.SILENT (\\Deleted)")});
}

void IMAPClient::unmarkDeleted(const std::vector<std::uint32_t>& uids) {
    if (uids.empty()) return;
    run("UID STORE", {Arg::raw(UIDSet::string(uids)), Arg::raw("-FLAGS.SILENT (\\Deleted)")});
}

bool IMAPClient::expunge(const std::vector<std::uint32_t>& uids) {
    // With UIDPLUS only the given UIDs are expunged and true is returned. Otherwise plain EXPUNGE
    // removes every \Deleted message in the mailbox, and false tells the caller so.
    if (capabilities_.count("UIDPLUS")) {
        run("UID EXPUNGE", {Arg::raw(UIDSet::string(uids))});
        return true;
    }
    run("EXPUNGE");
    return false;
}

void IMAPClient::logout() noexcept {
    try {
        // The shield keeps LOGOUT running even after a stop; any error is swallowed and disconnect
        // runs regardless.
        auto shield = shieldFromCancellation();
        // The reply of a command begun and never finished is read past: its
        // responses go nowhere, its completion ends nothing.
        owed_.clear();
        held_.clear();
        run("LOGOUT");
    } catch (...) {
    }
    disconnect();
}

}  // namespace bx
