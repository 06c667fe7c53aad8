#pragma once
// The application's side of a mail's HTML: the judgement of one link from
// its address and visible text, and the shapes of what the HTML helper
// answers. Nothing declared here reads an HTML tree; the parser's side is
// HTMLInspector.h, whose library (BxCoreSafety) only the helper links.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Safety/HTMLReport.h"
#include "Safety/LinkWarning.h"

namespace bx {

struct HTMLFacts {
    // Endings that make a name in link text a file rather than a domain.
    static const std::array<std::string_view, 14>& fileExtensions();

    // Inline parts larger than this stay "cid:" references.
    static constexpr size_t maxInlineBytes = 7'999'999;

    // The warning for one link, from its address as written and its visible
    // text; nothing when the text names no other site. A text over the
    // length limit is still checked for the first domain it names.
    static std::optional<LinkWarning> linkWarning(std::string_view href, std::string_view text);

    // Whether the remote images of a shown document keep their addresses
    // (they may load), or are drawn as quiet boxes of their declared size
    // that load nothing (a style width or height first, then the width and
    // height attributes, 24 px for a side not declared; no srcset).
    enum class RemoteImages { allowed, placeholders };

    // A navigable target of a document: an <a> or <area> with an address.
    struct Link {
        std::string href;    // as written (entities decoded)
        std::string target;  // as the engine reads it (Domains::webURL), else trimmed
        std::string text;    // visible text, white space collapsed and trimmed; an area's alt text

        bool operator==(const Link&) const = default;
    };
    // What a document holds that can reach out once shown: the http(s)
    // images judged visible, as the engine will fetch them (document order,
    // repeats kept), and every link in document order.
    struct Shown {
        std::vector<std::string> images;
        std::vector<Link> links;

        bool operator==(const Shown&) const = default;
    };
    // Where a prepared document leaves out an inlined part's data: its
    // base64 goes at byte `offset` of the document (right after
    // "data:<type>;base64,"), from the part at `part` of the attachments.
    struct InlineSpot {
        size_t offset = 0;
        size_t part = 0;

        bool operator==(const InlineSpot&) const = default;
    };
    // The checks and the document to show, from one parse. `shown` is what
    // `document` holds as the engine reads it, read from the same second
    // parse that proves the written document holds what was judged, so the
    // reader needs no third. It is left unknown only where `spots` hide what
    // the engine will read (a part's "cid:" in a link's address or text, or
    // the plain form with inlined parts).
    struct Prepared {
        HTMLReport report;
        std::string document;
        std::optional<Shown> shown;
        std::vector<InlineSpot> spots;
    };
};

}  // namespace bx
