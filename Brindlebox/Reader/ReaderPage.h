#pragma once

#include "Platform/Appearance.h"

#include <QByteArray>
#include <QString>

#include <optional>

#include <string>
#include <string_view>

namespace bx {

// The reader's own sheet, put in a body document's head:
//  - the plain-text page gets its colours for the appearance the reader
//    draws in (the engine is never told the desktop's preference);
//  - lines stop at a readable width on a wide pane, centred.
struct ReaderPage {
  // `writtenLine`: the widest line of a plain text as its writer broke it,
  // in ems of the page's font (see widestWrittenLine); the text then gets
  // smaller, down to a floor, where the pane is too narrow for that line,
  // so that lines break where they were written and nowhere else.
  static std::string sheet(bool plainText, ColorScheme scheme, std::optional<double> writtenLine = std::nullopt);
  static QByteArray withSheet(std::string_view document, bool plainText, ColorScheme scheme);

  // Lines of a plain text up to this many characters were broken by hand;
  // longer ones are paragraphs left to wrap at the pane.
  static constexpr int writtenLineChars = 100;
  // The widest hand-broken line of the text of a plain-text page (as
  // HTMLInspector::plainTextDocument makes it), in ems of the page's font;
  // nullopt when the document is not such a page or has no such line.
  static std::optional<double> widestWrittenLine(std::string_view document);
  // The same for a text as written.
  static std::optional<double> widestWrittenLine(const QString& text);
  // The text size, in pixels, at which a line `ems` wide fits `width`
  // pixels: 14 where it fits, else smaller down to smallestTextPx.
  static double fittingTextPx(double ems, double width);
  // The smallest text size the fit goes down to, in CSS pixels.
  static constexpr int smallestTextPx = 11;

  // Widest run of the body, in CSS pixels.
  static constexpr int maxLineWidth = 880;
};

} // namespace bx
