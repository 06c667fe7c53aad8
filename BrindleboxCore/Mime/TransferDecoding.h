#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace bx {

// Lenient content-transfer decoders over raw bytes.
struct TransferDecoding {
    static std::string base64(std::string_view data);
    // Bodies only: the Q encoding of encoded words maps "_" itself first.
    static std::string quotedPrintable(std::string_view data);
    // The steps quoted-printable is read in: a byte at a time, 32 bytes
    // (AVX2), 64 bytes (AVX-512 VBMI2). quotedPrintable takes the widest the
    // processor has (and the build allows); quotedPrintableUpTo none wider
    // than `widest`, so that the narrower steps, which other machines take,
    // can be held against each other on this one.
    enum class Step { bytes, wide32, wide64 };
    static std::string quotedPrintableUpTo(std::string_view data, Step widest);
    static bool processorHas(Step step);
    // Lines of plain text after the last line of a base64 body (a footer a
    // list or a scanner appended): never part of a file's bytes; kept, as
    // they stand, after the decoded text of a text part.
    enum class Footer { drop, keepAsText };
    // "base64" and "quoted-printable" (exact, lower case) decode; anything else is returned as is.
    // A "base64" body with more than a few bytes outside the alphabet (line
    // breaks, padding and blanks at line ends aside) is plain text mislabelled
    // and is returned as is too. A footer is judged apart from the encoded
    // lines before it.
    static std::string decode(std::string_view data, std::string_view encoding, Footer footer = Footer::drop);
    // The size decode(data, encoding) returns (footer dropped), counted
    // without decoding: one read of the bytes, in pieces side by side when
    // there are many.
    static std::size_t decodedSize(std::string_view data, std::string_view encoding);
};

}  // namespace bx
