#pragma once
// One walk over a parsed tree: judges its images and links, and, when
// asked, writes out the cleaned document the engine is given.
#include <cstddef>
#include <string>
#include <vector>

#include <gumbo.h>

#include "Mime/MailAttachment.h"
#include "Safety/HTMLInspector.h"
#include "Safety/HTMLReport.h"

namespace bx::html {

struct WalkOptions {
    bool write = false;    // write out the cleaned document
    bool collect = false;  // keep the judged images and the links themselves
    const std::vector<MailAttachment>* attachments = nullptr;
    HTMLInspector::RemoteImages remote = HTMLInspector::RemoteImages::allowed;
    size_t markupSize = 0;  // of the body, for the room the document needs
    // Write the plain form: the text, each link as an address and the text
    // the checks read, each image as it is; nothing that could nest.
    bool flat = false;
    // Write each inlined part's data address without its data, and say
    // where the data goes (Walked::spots).
    bool leaveData = false;
};

struct Walked {
    HTMLReport report;
    std::string document;
    std::vector<std::string> images;
    std::vector<HTMLInspector::Link> links;
    // Elements and attributes of the tree the written document leaves out,
    // but for the display head's own.
    size_t leftOut = 0;
    std::vector<HTMLInspector::InlineSpot> spots;
    // An inlined part's data address went into a remote image's address,
    // a link's, or what gives a link its text.
    bool inlinedWhereJudged = false;
};

Walked walk(const GumboNode* document, const WalkOptions& options);

}  // namespace bx::html
