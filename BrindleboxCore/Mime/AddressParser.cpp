/*
 * Turns an address header value into MailAddress entries. parse scans the value once, tracking
 * quoted strings and the depth of angle brackets and comments, and cuts a piece at each top-level
 * ',' or ';'. It also cuts after a closing '>' that is followed by more than a separator or
 * comment. one reads each piece: it drops a group label, then tries "name <email>", then "email
 * (name)", then bare text containing '@'. senders falls back to an encoded display name when
 * nothing parses.
 */
#include "Mime/AddressParser.h"

#include "Mime/EncodedWords.h"
#include "Mime/MimeText.h"
#include "Util/Unicode.h"

namespace bx {

std::vector<MailAddress> AddressParser::parse(std::string_view value) {
    std::vector<MailAddress> out;
    bool inQuote = false;
    // These are depths that a stray '>' or ')' never takes below zero.
    long angle = 0, comment = 0;
    std::size_t pieceStart = 0;
    // Pieces that one rejects are dropped silently, so "a@x,,b@y" gives two addresses.
    auto emit = [&](std::size_t end) {
        if (auto a = one(value.substr(pieceStart, end - pieceStart))) out.push_back(std::move(*a));
    };
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // Inside quotes, commas and brackets are text: "\"Doe, Jane\" <j@x>" stays one piece.
        if (inQuote) {
            if (c == '"') inQuote = false;
            continue;
        }
        switch (c) {
            case '"':
                if (comment == 0) inQuote = true;
                break;
            case '<': ++angle; break;
            case '>': {
                const bool closes = angle > 0;
                if (closes) --angle;
                // A list that lost its comma ("A <a@x> B <b@y>") splits after the
                // closing ">" when more than a comment or a separator follows it.
                if (closes && angle == 0 && comment == 0) {
                    // Worked example: in "A <a@x> B <b@y>", the next character after the first '>'
                    // is 'B', so "A <a@x>" is emitted and the next piece starts right after the
                    // '>'.
                    std::size_t next = value.find_first_not_of(" \t\r\n", i + 1);
                    if (next != std::string_view::npos && value[next] != ',' && value[next] != ';' &&
                        value[next] != '(') {
                        emit(i + 1);
                        pieceStart = i + 1;
                    }
                }
                break;
            }
            case '(': ++comment; break;
            case ')':
                if (comment > 0) --comment;
                break;
            case ',':
            case ';':
                if (angle == 0 && comment == 0) {
                    emit(i);
                    pieceStart = i + 1;
                }
                break;
            default: break;
        }
    }
    // This emits the last piece, or the whole value when it holds no separator.
    emit(value.size());
    return out;
}

std::optional<MailAddress> AddressParser::one(std::string_view input) {
    using namespace mimetext;
    std::string_view text = trimWhitespaceNewlines(input);
    // A group label like "Team: a@x" is dropped only when the text before the colon has no '<',
    // '@' or '"'.
    if (std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        std::string_view before = text.substr(0, colon);
        if (before.find_first_of("<@\"") == std::string_view::npos) text = trimSpacesTabs(text.substr(colon + 1));
    }
    if (text.empty()) return std::nullopt;

    // The last angle pair is taken, so "x <y> <z@w>" gives email "z@w" and name "x <y>".
    std::size_t lt = text.rfind('<'), gt = text.rfind('>');
    if (lt != std::string_view::npos && gt != std::string_view::npos && lt < gt) {
        MailAddress a;
        a.email = std::string(trimSpacesTabs(text.substr(lt + 1, gt - lt - 1)));
        std::string_view name = trimSpacesTabs(text.substr(0, lt));
        if (isQuotedString(name)) name = name.substr(1, name.size() - 2);
        std::string decoded;
        // Only \" is unescaped; other backslashes stay as written.
        if (name.find("\\\"") == std::string_view::npos) {
            decoded = EncodedWords::decode(name);  // nothing to unescape
        } else {
            std::string unescaped;
            unescaped.reserve(name.size());
            for (std::size_t i = 0; i < name.size(); ++i) {
                if (name[i] == '\\' && i + 1 < name.size() && name[i + 1] == '"') {
                    unescaped.push_back('"');
                    ++i;
                } else {
                    unescaped.push_back(name[i]);
                }
            }
            decoded = EncodedWords::decode(unescaped);
        }
        const std::string_view trimmed = trimSpacesTabs(decoded);
        // The name is trimmed again after decoding; it is moved when trimming removed nothing.
        a.name = trimmed.size() == decoded.size() ? std::move(decoded) : std::string(trimmed);
        return a;
    }
    // For "a@x (Ann)", the email is the text before the first '(' and the name is what lies
    // between it and the last ')'.
    std::size_t lp = text.find('('), rp = text.rfind(')');
    if (lp != std::string_view::npos && rp != std::string_view::npos && lp < rp) {
        MailAddress a;
        a.email = std::string(trimSpacesTabs(text.substr(0, lp)));
        a.name = EncodedWords::decode(trimWhitespaceNewlines(text.substr(lp + 1, rp - lp - 1)));
        return a;
    }
    // The name is empty here; text with no '@' in any of these forms gives nothing.
    if (text.find('@') != std::string_view::npos) return MailAddress{"", std::string(text)};
    return std::nullopt;
}

std::vector<MailAddress> AddressParser::senders(std::string_view value) {
    std::vector<MailAddress> out = parse(value);
    if (!out.empty()) return out;
    const std::string_view raw = trimWhitespaceNewlines(value);
    // A value with '@' that parse could not read gets no name guessed from it.
    if (raw.find('@') != std::string_view::npos) return out;
    const std::string name(trimWhitespaceNewlines(EncodedWords::decode(raw)));
    // Only a name that was encoded: a bare word there is more likely a
    // broken address than a name.
    if (!name.empty() && name != raw) out.push_back(MailAddress{name, ""});
    return out;
}

}  // namespace bx
