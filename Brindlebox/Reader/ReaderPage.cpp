#include "Reader/ReaderPage.h"

#include "Isolation/IsolatedHTML.h"
#include "Theme/Theme.h"

#include <QColor>

#include <algorithm>
#include <QFont>
#include <QFontMetricsF>
#include <QStringList>

namespace bx {

namespace {

std::string css(const ThemeColor& color, ColorScheme scheme) {
  const QColor c = color.resolve(scheme);
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(QString::number(c.alphaF(), 'f', 3))
      .toStdString();
}

}  // namespace

std::optional<double> ReaderPage::widestWrittenLine(std::string_view document) {
  const std::string_view head = IsolatedHTML::plainTextHead();
  if (head.empty() || document.substr(0, head.size()) != head) return std::nullopt;
  std::string_view body = document.substr(head.size());
  const std::string_view tail = "</body></html>";
  if (body.size() >= tail.size() && body.substr(body.size() - tail.size()) == tail)
    body.remove_suffix(tail.size());
  // The page's text back: its only tags are the links it made, its only
  // entities the four it escaped.
  QString text;
  text.reserve(qsizetype(std::min<size_t>(body.size(), 1 << 20)));
  for (size_t i = 0; i < body.size();) {
    if (body[i] == '<') {
      const size_t end = body.find('>', i);
      if (end == std::string_view::npos) break;
      i = end + 1;
      continue;
    }
    if (body[i] == '&') {
      static const std::pair<std::string_view, char> entities[] = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
      bool matched = false;
      for (const auto& [entity, c] : entities)
        if (body.substr(i, entity.size()) == entity) {
          text += QLatin1Char(c);
          i += entity.size();
          matched = true;
          break;
        }
      if (matched) continue;
    }
    const size_t next = body.find_first_of("<&", i + 1);
    const size_t end = next == std::string_view::npos ? body.size() : next;
    text += QString::fromUtf8(body.data() + i, qsizetype(end - i));
    i = end;
  }
  return widestWrittenLine(text);
}

double ReaderPage::fittingTextPx(double ems, double width) {
  if (ems <= 0) return 14;
  return std::clamp(width / (ems * 1.04), double(smallestTextPx), 14.0);
}

std::optional<double> ReaderPage::widestWrittenLine(const QString& text) {
  // Only the longest written lines can be the widest: a few hundred are
  // measured however long the text.
  QStringList lines;
  int longest = 0;
  for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (line.size() > writtenLineChars) continue;
    longest = std::max(longest, int(line.size()));
  }
  if (longest == 0) return std::nullopt;
  for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (line.size() > writtenLineChars || line.size() < longest - 16) continue;
    lines << line.toString().replace(QLatin1Char('\t'), QString(8, QLatin1Char(' ')));
    if (lines.size() >= 400) break;
  }
  // The page's font: the desktop's sans-serif, as the engine resolves it.
  QFont font(QStringLiteral("sans-serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(100);
  const QFontMetricsF metrics(font);
  double widest = 0;
  for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
  if (widest <= 0) return std::nullopt;
  return widest / 100;
}

std::string ReaderPage::sheet(bool plainText, ColorScheme scheme, std::optional<double> writtenLine) {
  const std::string width = std::to_string(maxLineWidth) + "px";
  std::string out = "<style id=\"bx-reader\">\n";
  if (plainText) {
    // Two type selectors outweigh the page's own `body` and its media query.
    const bool dark = scheme == ColorScheme::Dark;
    out += std::string("html:root{color-scheme:") + (dark ? "dark" : "light") + "}\n";
    out += "html body{color:" + css(Theme::ink, scheme) + "}\n";
    out += "html a{color:" + css(Theme::focus, scheme) + "}\n";
    if (writtenLine && *writtenLine > 0) {
      // Where the pane is narrower than the widest written line at the
      // page's 14 px, the text gets just small enough for it (never below
      // the floor), beside the side margins and a scroll bar's width; a
      // narrow pane keeps smaller margins.
      const std::string ems = QString::number(*writtenLine * 1.04, 'f', 3).toStdString();
      const auto fit = [&](int margins) {
        return "html body{font-size:clamp(" + std::to_string(smallestTextPx) + "px,calc((100vw - " +
               std::to_string(margins + 16) + "px) / " + ems + "),14px)}\n";
      };
      out += fit(44);
      out += "@media (max-width:600px){html body{margin-left:12px;margin-right:12px}\n" + fit(24) + "}\n";
    }
  }
  // Only a pane wider than the column and its side margins centres it; a
  // narrower one keeps the page's (or the message's) own margins. Two type
  // selectors outweigh the page's and a message's plain `body` rules
  // wherever they come; anything more particular in the message still wins.
  out += "@media (min-width:" + std::to_string(maxLineWidth + 44) +
         "px){html body{max-width:" + width + ";margin-left:auto;margin-right:auto}}\n";
  out += "</style>";
  return out;
}

QByteArray ReaderPage::withSheet(std::string_view document, bool plainText, ColorScheme scheme) {
  // In the head, right after the page's own head: a sheet that arrives after
  // the whole body makes the engine style a large body twice over (a 20 MB
  // body took minutes instead of tens of seconds). A document made
  // elsewhere gets it at the end.
  size_t at = document.size();
  const std::string_view ownHead = IsolatedHTML::displayHead(), textHead = IsolatedHTML::plainTextHead();
  // (Without a helper the heads are unknown: the sheet goes at the end.)
  if (!textHead.empty() && document.substr(0, textHead.size()) == textHead) {
    at = textHead.rfind("</head>");
  } else if (const size_t head = ownHead.empty() ? std::string_view::npos : document.find(ownHead);
             head != std::string_view::npos) {
    at = head + ownHead.size();
  }
  const std::string own = sheet(plainText, scheme, plainText ? widestWrittenLine(document) : std::nullopt);
  QByteArray out;
  out.reserve(qsizetype(document.size() + own.size()));
  out.append(document.data(), qsizetype(at));
  out.append(own.data(), qsizetype(own.size()));
  out.append(document.data() + at, qsizetype(document.size() - at));
  return out;
}

} // namespace bx
