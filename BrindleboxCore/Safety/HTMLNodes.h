#pragma once
// Readers of the parsed tree's nodes: what an element is, its attributes,
// its name, the text a person sees in it, the address it links to.
#include <string>
#include <string_view>

#include <gumbo.h>

#include "Safety/HTMLInspector.h"

namespace bx::html {

bool isElement(const GumboNode* n);
bool isHTML(const GumboNode* n, GumboTag tag);
// An attribute's value, the first of duplicates, or null.
const char* attribute(const GumboNode* n, const char* name);
// An element's name as the parser read it, lower-cased, SVG names in their own case.
std::string tagName(const GumboNode* n);
// The prefix an attribute's name is written with, if any.
std::string_view attributePrefix(const GumboAttribute* a);
std::string attributeName(const GumboAttribute* a);
HTMLInspector::Attributes attributesOf(const GumboNode* n);
// Children of a node, for the walks over the tree.
const GumboVector* childrenOf(const GumboNode* n);
// The text a person sees in a link: its text, white space collapsed.
std::string visibleText(const GumboNode* root);
// Whether markup alone keeps an element from being drawn (its hidden
// attribute or its style), as a link's hidden text is judged.
bool markupHides(const GumboNode* n);
// The address of a navigable element, or null when it has none.
const char* linkAddress(const GumboNode* n);
// The text a person reads for a link: an area's alt text, else its visible text.
std::string linkText(const GumboNode* n);

}  // namespace bx::html
