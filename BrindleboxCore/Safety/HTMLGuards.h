#pragma once
// What is looked at in the markup before it is parsed: whether it nests too
// deep to parse, and whether it could hold anything the checks judge.
#include <string_view>

namespace bx::html {

// The parser's work grows with the square of the nesting depth (100,000
// nested <div>s take half a minute), and no real mail nests anywhere near
// this deep.
constexpr int maxNesting = 4096;

// Whether the markup may nest deeper than `limit`: start tags minus end tags
// at their highest, not counting elements that never hold others or that
// the next of their kind closes. It never says less than the tree's depth.
bool mayNestDeeperThan(std::string_view s, int limit);

// Whether the markup may hold an <a>, <area> or <img> at all.
bool mayHoldJudgedElements(std::string_view s);

// Whether a document, read by the parser, may hold an element the checks
// judge or the cleaner leaves out: it has a start tag of that name (the
// parser makes no such element otherwise), or more "http-equiv" than the
// display head's own two.
bool mayHoldCheckedElements(std::string_view document);

}  // namespace bx::html
