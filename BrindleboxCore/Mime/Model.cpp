// Derived properties of the parsed-message model.
#include <nlohmann/json.hpp>

#include "Mime/Charsets.h"
#include "Mime/ContentType.h"
#include "Mime/EncodedWords.h"
#include "Mime/HeaderParams.h"
#include "Mime/HeaderStorage.h"
#include "Mime/MIMEHeaders.h"
#include "Mime/MIMEPart.h"
#include "Mime/MailAddress.h"
#include "Mime/MimeText.h"
#include "Mime/ParsedMessage.h"
#include "Mime/TransferDecoding.h"
#include "Util/Unicode.h"

namespace bx {

// MIMEHeaders

bool MIMEHeaders::namesEqual(std::string_view a, std::string_view b) {
    // Every header-name lookup below (find, all) ends in this case-insensitive comparison.
    return equalsIgnoringCase(a, b);
}

namespace {

// False only where the names cannot be equal: their first bytes are ASCII
// and differ without regard to case (case folding maps an ASCII character
// to one character, itself or its other case).
inline bool mayBeEqual(std::string_view a, std::string_view b) {
    // An empty name has no first byte to check, so the full comparison decides.
    if (a.empty() || b.empty()) return true;
    // ASCII upper case only: 'C' (67) becomes 'c' (99); every other byte stays as it is.
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    const auto x = static_cast<unsigned char>(a[0]), y = static_cast<unsigned char>(b[0]);
    // A non-ASCII first byte may fold to something else, so it always passes to namesEqual; "Date"
    // and "Content-Type" are rejected here on 'd' against 'c' without folding.
    return (x | y) >= 0x80 || lower(x) == lower(y);
}

}  // namespace

// Gives the value of the first matching field in header order, as a pointer into that field, or
// nullptr when none matches.
const std::string_view* MIMEHeaders::find(std::string_view name) const {
    for (const auto& f : fields)
        if (mayBeEqual(f.name, name) && namesEqual(f.name, name)) return &f.value;
    return nullptr;
}

// A copy of the first match; nullopt tells an absent field from an empty one.
std::optional<std::string> MIMEHeaders::operator[](std::string_view name) const {
    if (const std::string_view* v = find(name)) return std::string(*v);
    return std::nullopt;
}

// Every matching field in header order, or an empty vector; each name goes through the full
// comparison.
std::vector<std::string> MIMEHeaders::all(std::string_view name) const {
    std::vector<std::string> r;
    for (const auto& f : fields)
        if (namesEqual(f.name, name)) r.emplace_back(f.value);
    return r;
}

void MIMEHeaders::add(std::string_view name, std::string_view value) {
    // Storage is made on the first add, so headers that were never added to hold none.
    if (!storage) storage = std::make_shared<HeaderStorage>();
    // Copies of these headers share the storage and may be decoding from it.
    std::lock_guard lock(storage->decodeLock);
    // Name and value are copied into the shared storage, and the field keeps views of those
    // copies.
    fields.push_back({storage->copy(name), storage->copy(value)});
}

std::string_view MIMEHeaders::decoded(const HeaderField& field) const {
    // No "=?" means no encoded word, so the raw view is returned without decoding or copying.
    if (field.value.find("=?") == std::string_view::npos) return field.value;
    const std::string text = EncodedWords::decode(field.value);
    // A decode that changed nothing adds nothing to the storage.
    if (text == field.value) return field.value;
    // Decoded each time it is asked for: the storage only grows, but a
    // caller reads a field once, and a cache would need a place per field.
    if (!storage) return field.value;  // never so for parsed headers, which always have storage
    std::lock_guard lock(storage->decodeLock);
    // Copied into storage so that the returned view outlives the local text; each call adds
    // another copy.
    return storage->copy(text);
}

// ContentType

const ContentType& ContentType::defaultText() {
    // Built once, on the first call, and shared by every caller.
    static const ContentType t{"text", "plain", {{"charset", "us-ascii"}}};
    return t;
}

std::optional<std::string> ContentType::charset() const {
    auto it = params.find("charset");
    if (it == params.end()) return std::nullopt;
    return it->second;
}

// MIMEPart

std::string MIMEPart::transferEncoding() const {
    // An absent header reads as "7bit"; a present one is trimmed and lowercased, so " Base64\t"
    // becomes "base64", the exact spelling that decode compares against.
    const std::string_view* v = headers.find("Content-Transfer-Encoding");
    if (!v) return "7bit";
    return lowercased(trimSpacesTabs(*v));
}

std::optional<ContentDisposition> MIMEPart::disposition() const {
    const std::string_view* v = headers.find("Content-Disposition");
    if (!v) return std::nullopt;
    auto p = HeaderParams::parse(*v);
    // The disposition type is lowercased, while the parameters are moved over as parsed.
    return ContentDisposition{lowercased(p.value), std::move(p.params)};
}

std::optional<std::string> MIMEPart::contentID() const {
    const std::string_view* v = headers.find("Content-ID");
    if (!v) return std::nullopt;
    // Strips <, >, spaces and tabs at both ends: "<a1@host>" gives "a1@host".
    return std::string(mimetext::trimChars(*v, "<> \t"));
}

std::optional<std::string> MIMEPart::filename() const {
    return filename(disposition());
}

std::optional<std::string> MIMEPart::filename(const std::optional<ContentDisposition>& d) const {
    // The Content-Disposition filename wins, and Content-Type's name is the fallback; an empty
    // value in either is passed over, and both are decoded as encoded words.
    if (d) {
        auto it = d->params.find("filename");
        if (it != d->params.end() && !it->second.empty()) return EncodedWords::decode(it->second);
    }
    auto it = contentType.params.find("name");
    if (it != contentType.params.end() && !it->second.empty()) return EncodedWords::decode(it->second);
    return std::nullopt;
}

std::string MIMEPart::decodedBody() const {
    return TransferDecoding::decode(body, transferEncoding());
}

std::string MIMEPart::decodedText() const {
    auto cs = contentType.charset();
    // The view points into cs, which outlives both calls below.
    std::optional<std::string_view> charset = cs ? std::optional<std::string_view>(*cs) : std::nullopt;
    const std::string enc = transferEncoding();
    // Without a transfer encoding the body is read in place, not copied first.
    if (enc != "base64" && enc != "quoted-printable") return Charsets::string(body, charset);
    // A footer after a base64 run is kept and appended as text.
    return Charsets::stringFrom(TransferDecoding::decode(body, enc, TransferDecoding::Footer::keepAsText), charset);
}

// MailAddress

std::string MailAddress::display() const {
    return name.empty() ? email : name;
}

std::string MailAddress::domain() const {
    std::size_t end = email.size();
    while (end > 0 && email[end - 1] == '@') --end;
    if (end == 0) return "";
    std::size_t at = email.rfind('@', end - 1);
    // With no '@' the whole address is taken as the domain.
    std::size_t start = at == std::string::npos ? 0 : at + 1;
    return lowercased(std::string_view(email).substr(start, end - start));
}

std::string MailAddress::formatted() const {
    return name.empty() ? email : name + " <" + email + ">";
}

void to_json(nlohmann::json& j, const MailAddress& a) {
    j = nlohmann::json{{"name", a.name}, {"email", a.email}};
}

void from_json(const nlohmann::json& j, MailAddress& a) {
    // A missing key makes at() throw; a key that is present but not a string throws type_error
    // 302.
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "MailAddress must be an object", &j);
    const auto& n = j.at("name");
    const auto& e = j.at("email");
    if (!n.is_string() || !e.is_string())
        throw nlohmann::json::type_error::create(302, "MailAddress name and email must be strings", &j);
    a.name = n.get<std::string>();
    a.email = e.get<std::string>();
}

MailAddress JSONCodec<MailAddress>::decode(const json& v, const std::string& path) {
    // Both keys are required, and the caller's path is passed on to each lookup.
    return MailAddress{requiredKey<std::string>(v, "name", path), requiredKey<std::string>(v, "email", path)};
}

json JSONCodec<MailAddress>::encode(const MailAddress& a) {
    return json{{"name", a.name}, {"email", a.email}};
}

}  // namespace bx
