// Bench-only driver for the GMime 3 peer: parse a message and decode every
// leaf (transfer encoding, and charset to UTF-8 for text parts), plus the
// subject, date and address headers (From, To, Cc, Reply-To), as our parse
// does; in the "all" form also the value of every header field.
#include "GMimeDriver.h"

#include <gmime/gmime.h>
#include <iconv.h>

#include <map>
#include <string>

namespace {

struct Totals {
    PeerForm form;
    std::size_t bytes = 0;
    std::size_t leaves = 0;
    std::size_t headerBytes = 0;
    std::size_t headerFields = 0;
    PeerOutput* out = nullptr;
};

// The charsets of the generated corpus.
const char* const kCorpusCharsets[] = {"iso-8859-1", "iso-8859-2", "koi8-r",  "windows-1251", "windows-1252",
                                       "iso-8859-7", "shift_jis",  "euc-jp",  "iso-2022-jp",  "gb2312",
                                       "big5",       "euc-kr",     "us-ascii", "utf-8"};

// One charset filter per charset, opened once: the peer's converters held open
// as a long-running program of its own would hold them. Reset before each use.
std::map<std::string, GMimeFilter*>& heldFilters() {
    static std::map<std::string, GMimeFilter*> filters;
    return filters;
}

GMimeFilter* charsetFilter(const char* charset, PeerForm form) {
    if (form == PeerForm::named) return g_mime_filter_charset_new(charset, "UTF-8");  // the caller's reference
    auto& held = heldFilters();
    auto it = held.find(charset);
    if (it == held.end()) it = held.emplace(charset, g_mime_filter_charset_new(charset, "UTF-8")).first;
    if (!it->second) return nullptr;
    g_mime_filter_reset(it->second);
    g_object_ref(it->second);
    return it->second;
}

std::size_t headerValues(GMimeObject* obj, std::size_t& fields, PeerOutput* out) {
    GMimeHeaderList* list = g_mime_object_get_header_list(obj);
    if (!list) return 0;
    std::size_t n = 0;
    const int count = g_mime_header_list_get_count(list);
    for (int i = 0; i < count; ++i) {
        const char* v = g_mime_header_get_value(g_mime_header_list_get_header_at(list, i));
        n += v ? std::strlen(v) : 0;
        ++fields;
        if (out) out->fieldValues.emplace_back(v ? v : "");
    }
    return n;
}

void decodeLeaf(GMimeObject* /*parent*/, GMimeObject* obj, gpointer data) {
    auto* t = static_cast<Totals*>(data);
    if (t->form == PeerForm::all) t->headerBytes += headerValues(obj, t->headerFields, t->out);
    if (!GMIME_IS_PART(obj)) return;
    GMimePart* part = GMIME_PART(obj);
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return;
    GMimeStream* out = g_mime_stream_mem_new();
    GMimeStream* filtered = g_mime_stream_filter_new(out);
    GMimeContentType* ct = g_mime_object_get_content_type(obj);
    if (g_mime_content_type_is_type(ct, "text", "*")) {
        const char* charset = g_mime_content_type_get_parameter(ct, "charset");
        if (charset) {
            GMimeFilter* f = charsetFilter(charset, t->form);
            if (f) {
                g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), f);
                g_object_unref(f);
            }
        }
    } else {
        (void)g_mime_part_get_filename(part);
    }
    g_mime_data_wrapper_write_to_stream(content, filtered);
    g_mime_stream_flush(filtered);
    GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    t->bytes += arr ? arr->len : 0;
    if (t->out) t->out->leafBodies.emplace_back(arr ? reinterpret_cast<const char*>(arr->data) : "", arr ? arr->len : 0);
    t->leaves += 1;
    g_object_unref(filtered);
    g_object_unref(out);
}

std::size_t addressBytes(InternetAddressList* list) {
    std::size_t n = 0;
    if (!list) return 0;
    int count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        const char* name = internet_address_get_name(a);
        n += name ? std::strlen(name) : 0;
        if (INTERNET_ADDRESS_IS_MAILBOX(a)) n += std::strlen(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
    }
    return n;
}

} // namespace

void gmimeInit(PeerForm form) {
    g_mime_init();
    // glibc loads a charset's conversion module when a converter is opened
    // and unloads it when the last one closes, so each converter GMime opens
    // for an encoded word (and, in the "named" form, for each text part) would
    // load it afresh. A long-running program keeps them loaded; so does this
    // peer, by holding one converter per charset of the corpus open for the
    // whole run. The "named" form holds them by the corpus's names, as the
    // earlier figures did; the "all" form by the names GMime itself hands to
    // iconv, which are what decide the module (gb2312 is read as GBK).
    for (const char* name : kCorpusCharsets) {
        if (form == PeerForm::named) {
            (void)iconv_open("UTF-8", name);
            continue;
        }
        const std::string to = g_mime_charset_iconv_name("UTF-8");
        for (const char* from : {name, g_mime_charset_iso_to_windows(name)})
            (void)iconv_open(to.c_str(), g_mime_charset_iconv_name(from));
    }
}

PeerResult gmimeParseAndDecode(const std::string& msg, PeerForm form, PeerOutput* out) {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(msg.data(), msg.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    PeerResult r;
    if (!message) return r;
    Totals t{form};
    t.out = out;
    const char* subject = g_mime_message_get_subject(message);
    r.headerBytes += subject ? std::strlen(subject) : 0;
    r.headerBytes += addressBytes(g_mime_message_get_from(message));
    r.headerBytes += addressBytes(g_mime_message_get_to(message));
    r.headerBytes += addressBytes(g_mime_message_get_cc(message));
    r.headerBytes += addressBytes(g_mime_message_get_reply_to(message));
    (void)g_mime_message_get_date(message);
    // The message's own list holds the fields of its header block but the
    // Content- ones, which are its top part's (foreach visits that part).
    if (form == PeerForm::all) r.headerBytes += headerValues(GMIME_OBJECT(message), t.headerFields, out);
    g_mime_message_foreach(message, decodeLeaf, &t);
    r.decodedBytes = t.bytes;
    r.leaves = t.leaves;
    r.headerBytes += t.headerBytes;
    r.headerFields = t.headerFields;
    g_object_unref(message);
    return r;
}
