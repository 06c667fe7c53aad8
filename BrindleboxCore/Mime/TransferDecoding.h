#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace bx {

// Lenient content-transfer decoders over raw bytes.
struct TransferDecoding {
    // The widest step a decoder takes: a byte (or a group of four) at a
    // time, 16 bytes (SSSE3, base64 only), 32 (AVX2), 64 (AVX-512). Each
    // takes the widest the processor has (and the build allows) up to the
    // one asked; asked for less, the narrower steps other machines take can
    // be held against each other on this one.
    enum class Step { bytes, wide16, wide32, wide64 };

    static std::string base64(std::string_view data, Step widest = Step::wide64);
    // Bodies only: the Q encoding of encoded words maps "_" itself first.
    static std::string quotedPrintable(std::string_view data, Step widest = Step::wide64);
    // Lines of plain text after the last line of a base64 body (a footer a
    // list or a scanner appended): never part of a file's bytes; kept, as
    // they stand, after the decoded text of a text part.
    enum class Footer { drop, keepAsText };
    // "base64" and "quoted-printable" (exact, lower case) decode; anything else is returned as is.
    // A "base64" body with more than a few bytes outside the alphabet (line
    // breaks, padding and blanks at line ends aside) is plain text mislabelled
    // and is returned as is too. A footer is judged apart from the encoded
    // lines before it.
    static std::string decode(std::string_view data, std::string_view encoding, Footer footer = Footer::drop,
                              Step widest = Step::wide64);
    // The size decode(data, encoding) returns (footer dropped), counted
    // without decoding: one read of the bytes, in pieces side by side when
    // there are many.
    static std::size_t decodedSize(std::string_view data, std::string_view encoding);
};

}  // namespace bx
