#pragma once
// The rules that tell a tracking pixel from an image a person is meant to
// see: sizes in attributes and CSS, hiding styles, known tracker hosts.
#include <optional>
#include <string>
#include <string_view>

#include "Safety/Domains.h"
#include "Safety/HTMLChars.h"
#include "Safety/HTMLInspector.h"

namespace bx::html {

bool hasWord(std::string_view words, std::string_view w);
bool hostIsListedTracker(const std::string& host);
// A width or height attribute as the engine reads it: the leading number,
// whatever follows; a percentage decides nothing.
std::optional<double> attributePixels(std::string_view v);
// A width or height attribute as a CSS length: pixels, or a percentage of
// the pane; nothing when the engine would make nothing of it.
std::optional<std::string> attributeLength(std::string_view v);
// A style attribute with comments removed, lower-cased, without white space.
std::string compactStyle(std::string_view style);
// Whether a compact style sets the property `name` itself.
bool styleSets(const std::string& compact, std::string_view name);
// Whether a style gives a box of 2 px or less in any unit and form.
bool styleIsTiny(const std::string& compact);
// An image address as the engine will fetch it, when that is http(s).
std::optional<std::string> remoteSource(const char* src);
// The name a person reads for a tracker's host: its registrable domain, or
// an IP address as it is.
std::string trackerName(const std::string& url);

// The tracker rules for an image the engine would fetch from `web` (its
// address as the engine reads it); `get(name)` gives an attribute's value,
// the first of duplicates, or null.
template <class Get>
bool trackerImage(const std::string& web, Get&& get) {
    for (const char* key : {"width", "height"})
        if (const char* v = get(key))
            if (const auto px = attributePixels(v); px && *px <= 2) return true;

    if (const char* v = get("style")) {
        const std::string style = compactStyle(v);
        for (std::string_view hidden : {"display:none", "visibility:hidden", "visibility:collapse", "opacity:0",
                                        "width:1px", "height:1px", "width:0", "height:0"})
            if (style.find(hidden) != std::string::npos) return true;
        if (styleIsTiny(style)) return true;
    }

    if (get("hidden")) return true;

    const auto host = Domains::host(web);
    if (!host || !hostIsListedTracker(*host)) return false;

    const std::string lowerSrc = lowerString(web);
    for (auto hint : HTMLInspector::trackerPathHints())
        if (lowerSrc.find(hint) != std::string::npos) return true;
    // A size that reads as no number ("auto", a percentage) is no size.
    const auto sized = [&](const char* key) {
        const char* v = get(key);
        return v && attributePixels(v);
    };
    return !sized("width") && !sized("height");
}

}  // namespace bx::html
