#pragma once
// Looks through an HTML body for remote images, tracking pixels and links
// whose text names another site, and prepares HTML and plain text for the
// reader's web view. The body is read once, by the HTML5 tree-construction
// algorithm the web engine follows; the checks run on that tree, and the
// document shown is that tree cleaned and written out again. A written
// document that could hold anything judged is read once more, as the
// engine will read it, and must hold what was judged; otherwise the plain
// form of the tree is shown (its text, links and images one after the
// other), so what is checked is what is shown.
//
// Only the HTML helper links this side (BxCoreSafety); the application
// knows the shapes of its answers and the link judgement from HTMLFacts.h.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Mime/MailAttachment.h"
#include "Safety/HTMLFacts.h"
#include "Safety/HTMLReport.h"
#include "Safety/LinkWarning.h"

namespace bx {

struct HTMLInspector : HTMLFacts {
    using Attributes = std::map<std::string, std::string>;

    // Services whose tracking images are known (bulk mail, newsletters,
    // marketing automation, customer messaging, analytics).
    static const std::vector<std::string_view>& trackerDomains();
    static const std::array<std::string_view, 9>& trackerPathHints();
    static const std::string& displayHead();
    static const std::string& plainTextHead();

    static HTMLReport inspect(std::string_view html);
    static std::vector<LinkWarning> linkWarnings(std::string_view html);
    // Decides on the attributes as the tree holds them; "src" is read as the
    // engine reads an address (Domains::webURL).
    static bool isTracker(const Attributes& attributes);
    // The attributes of the first element of `tag` as an HTML5 parser reads
    // them: lower-cased names to values, entities decoded, the first of
    // duplicates kept. "__bare" holds the tag name and the names of the
    // attributes written without a value.
    static Attributes attributes(std::string_view tag);

    // The document to show: the body's tree with inline parts as data
    // addresses, tracking pixels removed, every element that could move the
    // base address or reach out on its own left out (<base>, <link>,
    // <meta http-equiv>, frames, embedded objects, form actions), written
    // out again after a head that forbids scripts and plug-ins. `dark` does
    // not change the result: HTML mail is always shown on a white page.
    static std::string prepareForDisplay(std::string_view html, const std::vector<MailAttachment>& attachments,
                                         bool dark, RemoteImages remote = RemoteImages::allowed);
    // `leaveData`: the inlined parts' data is left to the caller (spots),
    // which may then hand over only their types and Content-IDs.
    static Prepared prepare(std::string_view html, const std::vector<MailAttachment>& attachments,
                            RemoteImages remote = RemoteImages::allowed, bool leaveData = false);

    // What a document holds as the engine reads it, from a parse of its own.
    static Shown shown(std::string_view document);
    // A plain text as an escaped page whose web addresses are links.
    static std::string plainTextDocument(std::string_view text);
};

}  // namespace bx
