// The free-up sheet's release stage: the summary card, the confirmation box with its check mark, progress and notes.
#include "Sheets/FreeUpReleaseStage.h"

#include "Sheets/FreeUpSheetParts.h"
#include "Sheets/FreeUpText.h"
#include "Sheets/SheetTransitions.h"
#include "Store/ByteCountText.h"
#include "Theme/Motion.h"
#include "Theme/Theme.h"
#include "Views/ProgressLine.h"
#include "Views/TextBlock.h"
#include "Views/VaultCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace bx {

namespace {

// The rounded box of the confirmation: the danger colour at 5 % with a 1 px
// stroke at 22 % inside its edge.
class ConfirmFrame : public ThemedWidget {
public:
  using ThemedWidget::ThemedWidget;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Insets the rect by half a pixel so the 1 px stroke sits on pixel centres instead of being
    // clipped at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, Theme::rCard, Theme::rCard);
    p.fillPath(path, Theme::danger.opacity(0.05).resolved());
    p.setPen(QPen(Theme::danger.opacity(0.22).resolved(), 1));
    p.drawPath(path);
  }
};

}  // namespace

FreeUpReleaseStage::FreeUpReleaseStage(QWidget* parent) : QWidget(parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 24, 24, 24);
  col->setSpacing(16);

  summary_ = new VaultCard(Theme::rCard, Theme::raised, this);
  auto* sv = new QVBoxLayout(summary_);
  sv->setContentsMargins(0, 0, 0, 0);
  sv->setSpacing(0);
  // The order matters: `refresh` addresses `summaryRows_` by index 0 to 5 in exactly this
  // sequence.
  for (const char* label : {"Messages to release", "Space freed on the server", "From", "Older than",
                            "Kept on the server", "Copies in your vault"}) {
    auto* row = new LeaderRow(label, Theme::Font::callout(), Theme::ink2, summary_);
    row->setContentsMargins(14, 8, 14, 8);
    summaryRows_.append(row);
    sv->addWidget(row);
  }
  col->addWidget(summary_);

  confirmBox_ = new ConfirmFrame(this);
  auto* cb = new QVBoxLayout(confirmBox_);
  cb->setContentsMargins(14, 14, 14, 14);
  cb->setSpacing(8);
  confirmText_ = new QLabel(confirmBox_);
  // Rich text lets the phrase be shown in bold; `refresh` HTML-escapes both the count and the
  // phrase before inserting them.
  confirmText_->setTextFormat(Qt::RichText);  // our own text: numbers and the phrase only
  confirmText_->setWordWrap(true);
  confirmText_->setFont(Theme::Font::callout());
  cb->addWidget(confirmText_);
  auto* fieldRow = new QHBoxLayout;
  fieldRow->setSpacing(8);
  confirmField_ = new QLineEdit(confirmBox_);
  confirmField_->setFont(monospacedFont(13));
  confirmField_->setFixedWidth(200);
  confirmField_->setProperty("demoAnchor", "confirmField");
  fieldRow->addWidget(confirmField_);
  check_ = new SymbolView("checkmark.circle.fill", 13, Theme::seal, confirmBox_);
  // Keeps its place while hidden, so the field does not move as it comes.
  QSizePolicy keep = check_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  check_->setSizePolicy(keep);
  check_->hide();
  fieldRow->addWidget(check_);
  fieldRow->addStretch(1);
  cb->addLayout(fieldRow);
  // Each edit goes out as `confirmationEdited`. The owner's text comes back through `refresh` or
  // `showTyped`, which set the field only when it differs.
  connect(confirmField_, &QLineEdit::textChanged, this, &FreeUpReleaseStage::confirmationEdited);
  col->addWidget(confirmBox_);

  progressBox_ = new QWidget(this);
  auto* pv = new QVBoxLayout(progressBox_);
  pv->setContentsMargins(0, 0, 0, 0);
  pv->setSpacing(6);
  auto* ph = new QHBoxLayout;
  progressTitle_ = sheetText({}, Theme::Font::weighted(Theme::Font::callout(), QFont::DemiBold), Theme::ink, progressBox_);
  progressCount_ = sheetText({}, monospacedFont(11), Theme::ink2, progressBox_);
  ph->addWidget(progressTitle_);
  ph->addStretch(1);
  ph->addWidget(progressCount_);
  pv->addLayout(ph);
  progressLine_ = new ProgressLine(0, Theme::danger.opacity(0.8), 3, progressBox_);
  pv->addWidget(progressLine_);
  // Stays hidden until a release starts; `progressShown_` records whether it is shown, so
  // `refresh` animates only on a change.
  progressBox_->hide();
  col->addWidget(progressBox_);

  accountGone_ = new NoteSlot(this);
  col->addWidget(accountGone_);
  releaseError_ = new NoteSlot(this);
  col->addWidget(releaseError_);
  col->addStretch(1);
}

void FreeUpReleaseStage::showTyped(const QString& text) {
  // Skipping identical text avoids needlessly resetting the field while the user types.
  if (confirmField_->text() != text) confirmField_->setText(text);
}

void FreeUpReleaseStage::clearConfirmation() { confirmField_->clear(); }

void FreeUpReleaseStage::refresh(const FreeUpState& s, const std::optional<MailAccount>& a,
                                 const QString& confirmation, bool accountGone) {
  // Only verified messages are counted for release. With no plan the count is 0, and the
  // confirmation text and phrase are still built from that 0.
  const std::int64_t count = s.plan ? std::int64_t(s.plan->verified().size()) : 0;
  summary_->setVisible(s.plan.has_value());
  if (s.plan) {
    const CleanupPlan& plan = *s.plan;
    const QFont f = monospacedFont(11.5, QFont::Medium);
    // Unverified messages stay on the server; a nonzero number is drawn in the caution colour.
    const auto kept = std::int64_t(plan.unverified().size());
    summaryRows_[0]->setValue(FreeUpText::grouped(count), f, Theme::ink);
    summaryRows_[1]->setValue(ByteCountText::file(plan.verifiedBytes()), f, Theme::ink);
    summaryRows_[2]->setValue((a ? toQString(a->label) : QString()) + QString::fromUtf8(" \u203A ") +
                                  toQString(plan.displayName),
                              f, Theme::ink2);
    summaryRows_[3]->setValue(FreeUpText::abbreviatedDate(plan.before), f, Theme::ink2);
    summaryRows_[4]->setValue(FreeUpText::grouped(kept), f, kept != 0 ? Theme::caution : Theme::ink2);
    // Claims that copies of all released messages remain in the vault, using the same verified
    // count as row 0.
    summaryRows_[5]->setValue("all " + FreeUpText::grouped(count) + " stay", f, Theme::seal);
  }

  // Once `released` holds a value, meaning a release has begun, the box is hidden so no second
  // confirmation can be typed.
  confirmBox_->setVisible(!s.released);
  // Compares with the shown state so the slide-in plays once, when a release starts. Hiding
  // happens at once, without a transition.
  if (s.released.has_value() != progressShown_) {
    progressShown_ = s.released.has_value();
    const Transition t = Transition::fromBelow(8).unlessReduced();
    if (progressShown_) transitionIn(progressBox_, t, motion(Motion::spring));
    else progressBox_->hide();
  }
  // The phrase is derived from the count, and the same phrase serves as the bold text, the
  // placeholder and the target of `matches`.
  const QString ph = FreeUpText::phrase(count);
  confirmText_->setText("Releasing permanently deletes these " + FreeUpText::grouped(count).toHtmlEscaped() +
                        " messages from the server (your provider may keep them in Trash for a while). Type <b>" +
                        ph.toHtmlEscaped() + "</b> to confirm.");
  QPalette lp = confirmText_->palette();
  lp.setColor(QPalette::WindowText, Theme::ink.resolved());
  confirmText_->setPalette(lp);
  confirmField_->setPlaceholderText(ph);
  if (confirmField_->text() != confirmation) confirmField_->setText(confirmation);
  // The check mark scales in or out only when the match result flips; `checkShown_` holds the last
  // shown result.
  if (const bool match = FreeUpText::matches(confirmation, ph); match != checkShown_) {
    checkShown_ = match;
    const Transition t = Transition::scaled(0.92).unlessReduced();
    if (checkShown_) transitionIn(check_, t, motion(Motion::snappy));
    else transitionOut(check_, t, motion(Motion::snappy));
  }
  if (s.released) {
    const auto [doneN, total] = *s.released;
    progressTitle_->setText(s.busy ? QString::fromUtf8("Releasing\u2026") : QString("Released"));
    progressCount_->setText(FreeUpText::grouped(doneN) + " / " + FreeUpText::grouped(total));
    // Guards against dividing by zero: 30 of 120 gives 0.25, and a total of 0 gives an empty bar.
    progressLine_->setValue(total == 0 ? 0.0 : double(doneN) / double(total));
  }
  if (s.error)
    releaseError_->show(SafetyNote::Tone::Caution, "exclamationmark.triangle", toQString(s.error->title),
                        toQString(s.error->advice));
  else
    releaseError_->clear();
  // Shown only on the release stage while nothing is running, so a finished or running release is
  // not covered by this note.
  if (s.stage == FreeUpStage::release && accountGone && !s.busy)
    accountGone_->show(SafetyNote::Tone::Caution, "exclamationmark.triangle",
                       "The account of this check was removed",
                       "These messages were checked for an account that is no longer set up, so nothing can be "
                       "released for it. Nothing was deleted.");
  else
    accountGone_->clear();
}

}  // namespace bx
