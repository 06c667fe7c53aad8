// The free-up sheet's done stage: the shield, the result, and the counts of what stayed on the server.
#include "Sheets/FreeUpDoneStage.h"

#include "Sheets/FreeUpSheetParts.h"
#include "Sheets/FreeUpText.h"
#include "Sheets/SheetTransitions.h"
#include "Theme/Theme.h"
#include "Views/TextBlock.h"

#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace bx {

namespace {

QString pluralKept(std::int64_t n) {
  return QString::number(n) + " message" + (n == 1 ? " was" : "s were") + " kept on the server because " +
         (n == 1 ? "its copy" : "their copies") + QString::fromUtf8(" couldn\u2019t be verified.");
}

// What became of the marks an interrupted release had left: those whose
// copies this release verified went with it, the others are still on the
// server with the mark taken off, and the user must not read those as more
// space freed.
QString pluralLeftovers(std::int64_t n, std::int64_t released) {
  released = std::clamp<std::int64_t>(released, 0, n);
  const std::int64_t stayed = n - released;
  QStringList parts;
  if (released == n)
    parts << (n == 1 ? QStringLiteral("it was released now, its copy verified")
                     : QStringLiteral("all were released now, their copies verified"));
  else if (released > 0)
    parts << FreeUpText::grouped(released) + (released == 1 ? " was" : " were") +
                 " released now, with verified copies";
  if (stayed == n)
    parts << (n == 1 ? QStringLiteral("the mark was taken off and it stays on the server")
                     : QStringLiteral("the marks were taken off and they stay on the server"));
  else if (stayed > 0)
    parts << "the other " + FreeUpText::grouped(stayed) +
                 (stayed == 1 ? " stays on the server, its mark taken off" : " stay on the server, their marks taken off");
  return "An interrupted release had left " + FreeUpText::grouped(n) + (n == 1 ? " message" : " messages") +
         " marked for deletion; " + parts.join(QStringLiteral("; ")) + ".";
}

}  // namespace

FreeUpDoneStage::FreeUpDoneStage(QWidget* parent) : QWidget(parent) {
  auto* col = new QVBoxLayout(this);
  col->setSpacing(14);
  col->addStretch(1);
  doneShield_ = new SymbolView("checkmark.shield.fill", 44, Theme::seal, this);
  col->addWidget(doneShield_, 0, Qt::AlignHCenter);
  doneText_ = sheetText({}, Theme::Font::body(), Theme::ink, this);
  doneText_->setAlignment(Qt::AlignHCenter);
  doneText_->setMaxTextWidth(420);
  col->addWidget(doneText_, 0, Qt::AlignHCenter);
  doneKept_ = sheetText({}, Theme::Font::callout(), Theme::ink2, this);
  doneKept_->setAlignment(Qt::AlignHCenter);
  doneKept_->setMaxTextWidth(560);
  col->addWidget(doneKept_, 0, Qt::AlignHCenter);
  doneLeftovers_ = sheetText({}, Theme::Font::callout(), Theme::ink2, this);
  doneLeftovers_->setAlignment(Qt::AlignHCenter);
  doneLeftovers_->setMaxTextWidth(560);
  col->addWidget(doneLeftovers_, 0, Qt::AlignHCenter);
  col->addStretch(1);
}

void FreeUpDoneStage::arrived() { bounceSymbol(doneShield_); }

void FreeUpDoneStage::refresh(const FreeUpState& s) {
  doneText_->setText(s.result ? toQString(*s.result) : QString("Done"));
  // What stayed: every planned message that did not leave the server, so a
  // verified message whose copy changed before the release counts too.
  std::int64_t kept = 0;
  if (s.plan) {
    if (s.releasedUIDs) {
      const std::set<std::uint32_t> gone(s.releasedUIDs->begin(), s.releasedUIDs->end());
      for (const auto& item : s.plan->items)
        if (!gone.count(item.uid)) ++kept;
    } else {
      kept = std::int64_t(s.plan->unverified().size());
    }
  }
  doneKept_->setVisible(kept > 0);
  if (kept > 0) doneKept_->setText(pluralKept(kept));
  doneLeftovers_->setVisible(s.leftoversUnflagged > 0);
  if (s.leftoversUnflagged > 0)
    doneLeftovers_->setText(pluralLeftovers(s.leftoversUnflagged, s.leftoversReleased));
}

}  // namespace bx
