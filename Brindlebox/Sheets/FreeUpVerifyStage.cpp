// The free-up sheet's verify stage: the waiting line, the tally, the ledger and the unsafe-folder note.
#include "Sheets/FreeUpVerifyStage.h"

#include "Sheets/FreeUpSheetParts.h"
#include "Sheets/FreeUpText.h"
#include "Sheets/VerifyLedger.h"
#include "Theme/Theme.h"
#include "Views/ProgressLine.h"
#include "Views/TextBlock.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace bx {

// Builds every part of the stage once. Afterwards refresh only changes texts, colours and
// visibility, and it creates or deletes the ledger inside ledgerSlot_.
FreeUpVerifyStage::FreeUpVerifyStage(QWidget* parent) : QWidget(parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 24, 24, 24);
  col->setSpacing(12);

  waiting_ = new QWidget(this);
  auto* wl = new QHBoxLayout(waiting_);
  wl->setContentsMargins(0, 8, 0, 0);
  wl->setSpacing(10);
  wl->addWidget(new SmallSpinner(waiting_));
  waitingText_ = sheetText({}, Theme::Font::callout(), Theme::ink2, waiting_);
  wl->addWidget(waitingText_, 1);
  col->addWidget(waiting_);

  verifyError_ = new NoteSlot(this);
  col->addWidget(verifyError_);

  verification_ = new QWidget(this);
  auto* vv = new QVBoxLayout(verification_);
  vv->setContentsMargins(0, 0, 0, 0);
  vv->setSpacing(12);
  auto* tally = new QVBoxLayout;
  tally->setSpacing(8);
  auto* line = new QHBoxLayout;
  line->setSpacing(0);
  tallyChecked_ = sheetText({}, monospacedFont(13, QFont::DemiBold), Theme::ink, verification_);
  tallyOf_ = sheetText({}, Theme::Font::callout(), Theme::ink2, verification_);
  line->addWidget(tallyChecked_, 0, Qt::AlignBottom);
  line->addWidget(tallyOf_, 0, Qt::AlignBottom);
  line->addStretch(1);
  tallyVerifiedIcon_ = new SymbolView("checkmark.shield.fill", 11, Theme::seal, verification_);
  tallyVerified_ = sheetText({}, monospacedFont(11, QFont::Medium), Theme::seal, verification_);
  tallyKeptIcon_ = new SymbolView("arrow.uturn.backward", 11, Theme::ink3, verification_);
  tallyKept_ = sheetText({}, monospacedFont(11, QFont::Medium), Theme::ink3, verification_);
  line->addWidget(tallyVerifiedIcon_, 0, Qt::AlignVCenter);
  line->addSpacing(4);
  line->addWidget(tallyVerified_, 0, Qt::AlignBottom);
  // Three spaces in the same small monospaced font keep the verified group apart from the kept
  // group on the tally line.
  line->addWidget(sheetText("   ", monospacedFont(11, QFont::Medium), Theme::ink3, verification_), 0,
                  Qt::AlignBottom);
  line->addWidget(tallyKeptIcon_, 0, Qt::AlignVCenter);
  line->addSpacing(4);
  line->addWidget(tallyKept_, 0, Qt::AlignBottom);
  tally->addLayout(line);
  // Starts at zero in the focus tint; refresh sets both the fraction and the tint each time.
  tallyLine_ = new ProgressLine(0, Theme::focus, 3, verification_);
  tally->addWidget(tallyLine_);
  nothingText_ = sheetText({}, Theme::Font::callout(), Theme::ink2, verification_);
  tally->addWidget(nothingText_);
  vv->addLayout(tally);
  // Starts empty, because refresh creates the ledger with the first plan. Stretch 1 gives the
  // ledger the spare height of the verification column.
  ledgerSlot_ = new QVBoxLayout;
  ledgerSlot_->setContentsMargins(0, 0, 0, 0);
  vv->addLayout(ledgerSlot_, 1);
  unsafeNote_ = new NoteSlot(verification_);
  vv->addWidget(unsafeNote_);
  col->addWidget(verification_, 1);
  col->addStretch(0);
}

void FreeUpVerifyStage::refresh(const FreeUpState& s, const std::optional<MailAccount>& a, Date before) {
  // The waiting row shows only while there is neither a plan nor an error.
  waiting_->setVisible(!s.plan && !s.error);
  // The error note appears only before a plan exists, with " Nothing was deleted." added to the
  // advice. Once a plan arrives, any earlier error note is cleared.
  if (!s.plan && s.error)
    verifyError_->show(SafetyNote::Tone::Caution, "exclamationmark.triangle", toQString(s.error->title),
                       toQString(s.error->advice) + " Nothing was deleted.");
  else
    verifyError_->clear();
  if (!s.plan && !s.error) {
    // With no account the text names "the server" instead of a host; the cut-off date is
    // abbreviated and the line ends with an ellipsis.
    waitingText_->setText("Asking " + (a ? toQString(a->server.host) : QString("the server")) +
                          " which messages are older than " + FreeUpText::abbreviatedDate(before) +
                          QString::fromUtf8("\u2026"));
  }
  verification_->setVisible(s.plan.has_value());
  // Dropping the plan deletes the ledger, so the next plan gets a fresh one. showKept_ lives on
  // the stage and so survives this.
  if (!s.plan) {
    if (ledger_) {
      delete ledger_;
      ledger_ = nullptr;
    }
    return;
  }
  const CleanupPlan& plan = *s.plan;
  const auto items = std::int64_t(plan.items.size());
  const auto verified = std::int64_t(plan.verified().size());
  const auto kept = std::int64_t(plan.unverified().size());
  // A plan with zero items counts as done at once, so the line is full in the seal tint.
  const bool done = items <= s.checked;
  tallyChecked_->setText(FreeUpText::grouped(s.checked));
  tallyOf_->setText(" of " + FreeUpText::grouped(items) + " checked");
  tallyVerified_->setText(FreeUpText::grouped(verified) + " verified");
  tallyKept_->setText(FreeUpText::grouped(kept) + " kept");
  // The kept count and its icon turn to the caution colour as soon as one message is kept, and
  // stay quiet ink otherwise.
  const ThemeColor keptColor = kept > 0 ? Theme::caution : Theme::ink3;
  tallyKept_->setColor(keptColor);
  tallyKeptIcon_->setColor(keptColor);
  // For example, 30 checked of 120 items gives 0.25. Zero items gives 1.0 instead of dividing by
  // zero.
  tallyLine_->setValue(items == 0 ? 1.0 : double(s.checked) / double(items));
  tallyLine_->setTint(done ? Theme::seal : Theme::focus);
  nothingText_->setVisible(items == 0);
  if (items == 0)
    nothingText_->setText("Nothing in " + toQString(plan.displayName) + " is older than " +
                          FreeUpText::abbreviatedDate(plan.before) + ".");

  // The first refresh with a plan creates the ledger with the current showKept_. The toggle
  // handler stores the user's choice on the stage and pushes it back into the ledger.
  if (!ledger_) {
    ledger_ = new VerifyLedger(plan, s.checked, showKept_, verification_);
    ledgerSlot_->addWidget(ledger_);
    connect(ledger_, &VerifyLedger::showKeptToggled, this, [this](bool show) {
      showKept_ = show;
      if (ledger_) ledger_->setShowKept(show);
    });
  } else {
    // Later refreshes update the same ledger in place: the plan first, then the kept filter, then
    // the checked count.
    ledger_->setPlan(plan);
    ledger_->setShowKept(showKept_);
    ledger_->setChecked(s.checked);
  }

  // Whenever the plan says deleting isn't safe, the note names how many other messages the server
  // already has marked deleted; otherwise the note is cleared.
  if (!plan.canDeleteSafely())
    unsafeNote_->show(SafetyNote::Tone::Caution, "exclamationmark.triangle",
                      QString::fromUtf8("This folder can\u2019t be released safely"),
                      "The server lacks UIDPLUS and " + QString::number(plan.otherDeletedOnServer) +
                          " other message(s) are already marked deleted, so removing ours would remove theirs too.");
  else
    unsafeNote_->clear();
}

}  // namespace bx
