// The free-up sheet's shell: the user's choices, the header and footer, and the move from stage to stage.
#include "Sheets/FreeUpSpaceSheet.h"

#include "DemoMode/DemoTyping.h"
#include "Platform/Appearance.h"
#include "Sheets/FreeUpChooseStage.h"
#include "Sheets/FreeUpDoneStage.h"
#include "Sheets/FreeUpReleaseStage.h"
#include "Sheets/FreeUpSheetParts.h"
#include "Sheets/FreeUpText.h"
#include "Sheets/FreeUpVerifyStage.h"
#include "Sheets/SheetHeader.h"
#include "Sheets/SheetTransitions.h"
#include "Theme/Motion.h"
#include "Theme/Theme.h"
#include "Views/Hairline.h"
#include "Views/StepRail.h"
#include "Views/VaultButton.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <initializer_list>

namespace bx {

int FreeUpSpaceSheet::initialYears = 1;

namespace {

using Kind = VaultButtonStyle::Kind;

// How a stage comes and goes: the done stage grows from slightly smaller,
// the others rise from 8 px below; both fade.
Transition stageTransition(int index) {
  const Transition t = index == 3 ? Transition::scaled(0.92) : Transition::fromBelow(8);
  return t.unlessReduced();
}

}  // namespace

// ---------------------------------------------------------------- construction

FreeUpSpaceSheet::FreeUpSpaceSheet(SheetStore* store, QWidget* parent)
    : QDialog(parent), store_(store), preset_(initialYears) {
  // The cut-off starts initialYears before now, which matches preset_.
  before_ = FreeUpText::yearsBefore(std::chrono::system_clock::now(), initialYears);
  setWindowModality(Qt::WindowModal);
  // The sheet is deleted once it has closed; closing_ keeps refresh from running while it closes.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Free Up Space");
  setFixedSize(680, 620);
  setAutoFillBackground(true);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  rail_ = new StepRail({"Choose", "Verify", "Release"}, 0);
  // title() and subtitle() read the store's state, so store_ must already be set here.
  header_ = new SheetHeader("Free up space on the server", title(), subtitle(), rail_, this);
  outer->addWidget(header_);

  stages_ = new QStackedWidget(this);
  chooseStage_ = new FreeUpChooseStage;
  verifyStage_ = new FreeUpVerifyStage;
  releaseStage_ = new FreeUpReleaseStage;
  doneStage_ = new FreeUpDoneStage;
  // The stack's order matches FreeUpStage's values, so int(stage) is the page index; addWidget
  // reparents the stages, which were made without a parent.
  for (QWidget* stage : std::initializer_list<QWidget*>{chooseStage_, verifyStage_, releaseStage_, doneStage_})
    stages_->addWidget(stage);
  connect(chooseStage_, &FreeUpChooseStage::accountPicked, this, &FreeUpSpaceSheet::pickAccount);
  connect(chooseStage_, &FreeUpChooseStage::folderPicked, this, &FreeUpSpaceSheet::pickFolder);
  connect(chooseStage_, &FreeUpChooseStage::presetPicked, this, &FreeUpSpaceSheet::pickPreset);
  connect(chooseStage_, &FreeUpChooseStage::dayPicked, this, &FreeUpSpaceSheet::pickDay);
  connect(releaseStage_, &FreeUpReleaseStage::confirmationEdited, this, &FreeUpSpaceSheet::editConfirmation);
  outer->addWidget(stages_, 1);
  // The footer must exist before the first refresh, because refreshFooter shows and hides its
  // buttons.
  buildFooter(outer);

  // On appear: the first account and its first chosen folder.
  const auto accounts = store_->accounts();
  // With no accounts, accountID_ stays empty and account() returns nothing.
  if (!accountID_ && !accounts.empty()) accountID_ = accounts.front().id;
  if (mailbox_.empty()) {
    const auto a = account();
    // Without an account, or with no folders, the mailbox falls back to "INBOX".
    mailbox_ = a && !a->folders.empty() ? a->folders.front() : "INBOX";
  }

  connect(store_, &SheetStore::cleanupChanged, this, &FreeUpSpaceSheet::refresh);
  connect(store_, &SheetStore::accountsChanged, this, [this] {
    fillPickers();
    refresh();
  });
  // refresh re-resolves the palette and stages, so a change of appearance restyles the sheet.
  connect(&Appearance::shared(), &Appearance::changed, this, [this] { refresh(); });
  fillPickers();
  refresh();
  // In demo and screenshot runs the field shows the scripted phrase; such
  // a sheet never hands a release to the engine.
  if (DemoTyping::followedByViews()) {
    followsTyping_ = true;
    auto copy = [this](const QString& t) {
      setConfirmation(t);
      releaseStage_->showTyped(t);
    };
    connect(&DemoTyping::shared(), &DemoTyping::textChanged, this, copy);
    // Picks up text that was typed before the sheet opened.
    if (!DemoTyping::shared().text().isEmpty()) copy(DemoTyping::shared().text());
  }
}

FreeUpSpaceSheet::~FreeUpSpaceSheet() = default;

void FreeUpSpaceSheet::buildFooter(QVBoxLayout* outer) {
  auto* footer = new QWidget(this);
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(20, 14, 20, 14);
  row->setSpacing(10);
  hairline(footer, Qt::TopEdge, Theme::rule);

  // Each button starts hidden; refreshFooter shows only those of the current stage.
  auto make = [&](const QString& label, Kind kind, const QString& symbol = {}) {
    auto* b = new VaultButton(label, kind, false, footer);
    if (!symbol.isEmpty()) b->setSymbol(symbol);
    b->setFocusPolicy(Qt::TabFocus);
    b->hide();
    return b;
  };
  cancel_ = make("Cancel", Kind::Secondary);
  verifyLeading_ = make("Stop", Kind::Secondary);
  releaseLeading_ = make("Stop", Kind::Secondary);
  verifyCopies_ = make("Verify Copies", Kind::Primary, "checkmark.shield");
  verifyCopies_->setToolTip("Compare the server with your vault. Nothing is deleted.");
  verifyCopies_->setProperty("demoAnchor", "verifyCopies");
  continue_ = make("Continue to Release", Kind::Primary, "arrow.right");
  continue_->setProperty("demoAnchor", "continueRelease");
  // The "0" is replaced by refreshFooter with the number of verified messages.
  release_ = make("Release 0 from Server", Kind::Destructive, "externaldrive.badge.minus");
  release_->setToolTip("Type the confirmation to enable");
  release_->setProperty("demoAnchor", "releaseButton");
  done_ = make("Done", Kind::Primary);

  // Leading buttons go left of the stretch and forward buttons right; leadingButton and
  // trailingButton scan the same two groups.
  for (auto* b : {cancel_, verifyLeading_, releaseLeading_}) row->addWidget(b);
  row->addStretch(1);
  for (auto* b : {verifyCopies_, continue_, release_, done_}) row->addWidget(b);
  outer->addWidget(footer);

  connect(cancel_, &VaultButton::clicked, this, [this] { close(); });
  connect(verifyCopies_, &VaultButton::clicked, this, &FreeUpSpaceSheet::verifyCopies);
  connect(verifyLeading_, &VaultButton::clicked, this, &FreeUpSpaceSheet::pressLeading);
  connect(releaseLeading_, &VaultButton::clicked, this, &FreeUpSpaceSheet::pressLeading);
  // Continue only changes the stage in the store; the cleanupChanged signal then redraws the
  // sheet.
  connect(continue_, &VaultButton::clicked, this, [this] { store_->setCleanupStage(FreeUpStage::release); });
  connect(release_, &VaultButton::clicked, this, &FreeUpSpaceSheet::pressRelease);
  connect(done_, &VaultButton::clicked, this, [this] { close(); });
}

// ---------------------------------------------------------------- derived values

std::optional<MailAccount> FreeUpSpaceSheet::account() const {
  const auto accounts = store_->accounts();
  if (accounts.empty()) return std::nullopt;
  // A picked ID that is no longer in the store falls through to the first account.
  if (accountID_)
    for (const auto& a : accounts)
      if (a.id == *accountID_) return a;
  return accounts.front();
}

std::optional<MailAccount> FreeUpSpaceSheet::planAccount() const {
  // Before a check has been started here, the plan account is simply the effective account; after
  // that, it is that exact account or nothing.
  if (!planAccountID_) return account();
  for (const auto& a : store_->accounts())
    if (a.id == *planAccountID_) return a;
  return std::nullopt;
}

bool FreeUpSpaceSheet::planAccountGone() const { return planAccountID_ && !planAccount(); }

QString FreeUpSpaceSheet::title() const {
  switch (store_->cleanupState().stage) {
  case FreeUpStage::choose: return "Choose what to release";
  case FreeUpStage::verify: return "Verifying every copy";
  case FreeUpStage::release: return "Release from the server";
  case FreeUpStage::done: return QString::fromUtf8("Released \u2014 copies safe");
  }
  // Reached only if the stage holds none of the four values.
  return {};
}

QString FreeUpSpaceSheet::subtitle() const {
  const FreeUpState s = store_->cleanupState();
  switch (s.stage) {
  case FreeUpStage::choose: return "Nothing on the server changes until step 3.";
  case FreeUpStage::verify:
    return "Each message on the server is matched to its .eml in the vault, byte for byte.";
  case FreeUpStage::release: return "Only messages with a verified copy can leave the server.";
  case FreeUpStage::done: return s.result ? toQString(*s.result) : QString();
  }
  return {};
}

QString FreeUpSpaceSheet::phrase() const {
  const FreeUpState s = store_->cleanupState();
  // The phrase depends on the verified count, with 0 when there is no plan, so a new plan can make
  // earlier typing stop matching.
  return FreeUpText::phrase(s.plan ? std::int64_t(s.plan->verified().size()) : 0);
}

bool FreeUpSpaceSheet::matches() const { return FreeUpText::matches(confirmation_, phrase()); }

void FreeUpSpaceSheet::setConfirmation(const QString& text) {
  confirmation_ = text;
  refresh();
}

VaultButton* FreeUpSpaceSheet::leadingButton() const {
  // Choose shows cancel_, verify verifyLeading_ and release releaseLeading_; done shows none of
  // these, so this returns nullptr there.
  for (auto* b : {cancel_, verifyLeading_, releaseLeading_})
    if (!b->isHidden()) return b;
  return nullptr;
}

VaultButton* FreeUpSpaceSheet::trailingButton() const {
  for (auto* b : {verifyCopies_, continue_, release_, done_})
    if (!b->isHidden()) return b;
  return nullptr;
}

// ---------------------------------------------------------------- choices

void FreeUpSpaceSheet::fillPickers() { chooseStage_->fillPickers(store_->accounts(), account(), mailbox_); }

void FreeUpSpaceSheet::pickAccount(int index) {
  const auto accounts = store_->accounts();
  // An index outside the list, such as -1, is ignored.
  if (index < 0 || std::size_t(index) >= accounts.size()) return;
  accountID_ = accounts[std::size_t(index)].id;
  const auto a = account();
  // A new account resets the folder to its first folder or "INBOX", and fillPickers then rebuilds
  // the folder list for it.
  mailbox_ = a && !a->folders.empty() ? a->folders.front() : "INBOX";
  fillPickers();
  refresh();
}

void FreeUpSpaceSheet::pickFolder(const std::optional<std::string>& mailbox) {
  // Without a mailbox, the current folder is kept, but the sheet still redraws.
  if (mailbox) mailbox_ = *mailbox;
  refresh();
}

void FreeUpSpaceSheet::pickPreset(int years) {
  preset_ = years;
  before_ = FreeUpText::yearsBefore(std::chrono::system_clock::now(), years);
  refresh();
}

void FreeUpSpaceSheet::pickDay(QDate d) {
  // The picked day at the cut-off's time of day.
  const QDateTime old = QDateTime::fromSecsSinceEpoch(secondsSince1970(before_), Qt::LocalTime);
  const QDateTime picked(d, old.time(), Qt::LocalTime);
  before_ = dateFromSeconds(picked.toSecsSinceEpoch());
  // A preset of 0 marks a hand-picked day.
  preset_ = 0;
  refresh();
}

void FreeUpSpaceSheet::editConfirmation(const QString& t) {
  // Equal text returns early, so the release stage echoing the text back does not trigger another
  // refresh.
  if (t == confirmation_) return;
  confirmation_ = t;
  refresh();
}

void FreeUpSpaceSheet::verifyCopies() {
  const auto a = account();
  if (!a || mailbox_.empty()) return;
  // A new check clears the typed text both here and in the field, so a phrase typed for the
  // previous plan cannot carry over.
  confirmation_.clear();
  releaseStage_->clearConfirmation();
  // Pins the account, so the release later goes to the account this plan was made for.
  planAccountID_ = a->id;
  store_->checkCleanup(*a, mailbox_, before_);
}

void FreeUpSpaceSheet::pressLeading() {
  const FreeUpState s = store_->cleanupState();
  // While busy, the button stops the work. Otherwise, at verify it resets the flow, and at release
  // it steps back to verify.
  if (s.busy) {
    store_->cancelCleanup();
  } else if (s.stage == FreeUpStage::verify) {
    store_->resetCleanup();
  } else if (s.stage == FreeUpStage::release) {
    store_->setCleanupStage(FreeUpStage::verify);
  }
}

void FreeUpSpaceSheet::pressRelease() {
  const FreeUpState s = store_->cleanupState();
  // The button's enabling conditions are checked again at press time, because the store may have
  // changed since the last refresh; a release that has already ended is not run again.
  if (!matches() || s.busy || s.released || !s.plan) return;
  if (followsTyping_) return;
  // The release goes to the account the plan was made for, never to
  // whichever account the picker falls back to once that one is gone.
  const auto a = planAccount();
  // If the plan's account has gone, nothing runs; the refresh disables the button and lets the
  // release stage report that the account is gone.
  if (!a) {
    refresh();
    return;
  }
  store_->runCleanup(*a);
}

// ---------------------------------------------------------------- drawing

void FreeUpSpaceSheet::refresh() {
  // Once closing has begun, resetCleanup's state change no longer redraws the sheet.
  if (closing_) return;
  const FreeUpState s = store_->cleanupState();
  // The palette is rebuilt on each refresh, so the theme colours follow appearance changes.
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Theme::panel.resolved());
  pal.setColor(QPalette::WindowText, Theme::ink.resolved());
  pal.setColor(QPalette::Base, Theme::raised.resolved());
  pal.setColor(QPalette::Text, Theme::ink.resolved());
  pal.setColor(QPalette::Button, Theme::raised.resolved());
  pal.setColor(QPalette::ButtonText, Theme::ink.resolved());
  pal.setColor(QPalette::PlaceholderText, Theme::ink3.resolved());
  pal.setColor(QPalette::Highlight, Theme::focus.resolved());
  setPalette(pal);

  header_->setTitle(title());
  header_->setSubtitle(subtitle());
  const int stage = int(s.stage);
  rail_->setIndex(stage);
  // The transition runs only when the stage changes; the old page leaves as a picture, and
  // arrived() fires only on entering the done stage.
  if (stages_->currentIndex() != stage) {
    const Animation animation = motion(Motion::spring);
    transitionOutPicture(stages_->currentWidget(), stages_, stageTransition(stages_->currentIndex()), animation);
    stages_->setCurrentIndex(stage);
    transitionIn(stages_->currentWidget(), stageTransition(stage), animation);
    if (s.stage == FreeUpStage::done) doneStage_->arrived();
  }
  // All four stages are refreshed, not only the visible one. The release stage gets the plan's
  // account, the others the picked account.
  chooseStage_->refresh(s, account(), preset_, before_);
  verifyStage_->refresh(s, account(), before_);
  releaseStage_->refresh(s, planAccount(), confirmation_, planAccountGone());
  doneStage_->refresh(s);
  refreshFooter(s);
}

void FreeUpSpaceSheet::refreshFooter(const FreeUpState& s) {
  // All buttons are hidden first, so only the current stage's buttons end up shown.
  for (auto* b : {cancel_, verifyLeading_, releaseLeading_, verifyCopies_, continue_, release_, done_}) b->hide();
  switch (s.stage) {
  case FreeUpStage::choose:
    cancel_->show();
    verifyCopies_->show();
    // Uses the same conditions as the early return in verifyCopies.
    verifyCopies_->setEnabled(account().has_value() && !mailbox_.empty());
    break;
  case FreeUpStage::verify: {
    verifyLeading_->show();
    verifyLeading_->setText(s.busy ? "Stop" : "Back");
    continue_->show();
    // Continue needs the whole plan to have been checked (119 checked of 120 items keeps it
    // disabled), at least one verified copy and canDeleteSafely.
    const bool ready = s.plan && s.checked >= std::int64_t(s.plan->items.size()) && !s.plan->verified().empty() &&
                       s.plan->canDeleteSafely();
    continue_->setEnabled(ready);
    break;
  }
  case FreeUpStage::release: {
    releaseLeading_->show();
    releaseLeading_->setText(s.busy ? "Stop" : "Back");
    releaseLeading_->setToolTip(
        s.busy ? "Stop after the current round; anything not yet released stays on the server" : QString());
    const std::int64_t count = s.plan ? std::int64_t(s.plan->verified().size()) : 0;
    release_->setText("Release " + FreeUpText::grouped(count) + " from Server");
    // Once a release result exists without an error, the button disappears; with an error, it
    // stays visible but disabled, because released is set.
    release_->setVisible(!(s.released && !s.error));
    release_->setEnabled(matches() && !s.busy && !s.released && !planAccountGone());
    break;
  }
  case FreeUpStage::done:
    done_->show();
    break;
  }
}

// ---------------------------------------------------------------- keys and closing

void FreeUpSpaceSheet::keyPressEvent(QKeyEvent* e) {
  const int key = e->key();
  // && binds tighter than ||, so this matches plain Return or Enter, or Enter with only the keypad
  // modifier.
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && e->modifiers() == Qt::NoModifier ||
      (key == Qt::Key_Enter && e->modifiers() == Qt::KeypadModifier)) {
    // The forward button of the stage; the release button has no key.
    VaultButton* target = nullptr;
    switch (store_->cleanupState().stage) {
    case FreeUpStage::choose: target = verifyCopies_; break;
    case FreeUpStage::verify: target = continue_; break;
    case FreeUpStage::release: break;
    case FreeUpStage::done: target = done_; break;
    }
    if (target && !target->isHidden() && target->isEnabled()) target->click();
    // Accepted even when no button fires, so QDialog's own Return handling never acts.
    e->accept();
    return;
  }
  if (key == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
    if (VaultButton* lead = leadingButton()) {
      // A disabled leading button leaves the sheet as it is; only a stage without a leading button
      // closes on Escape.
      if (lead->isEnabled()) lead->click();
    } else {
      close();
    }
    e->accept();
    return;
  }
  // Every other key goes to QDialog's own handling.
  QDialog::keyPressEvent(e);
}

void FreeUpSpaceSheet::reject() {
  // The window's own close request: refused while a release runs.
  if (store_->cleanupState().releasing()) return;
  QDialog::reject();
}

void FreeUpSpaceSheet::done(int r) {
  // A running release blocks done() too.
  if (store_->cleanupState().releasing()) return;
  // closing_ is set before resetCleanup, so the refresh its signal would cause is skipped; whether
  // done or closeEvent comes first, the cleanup resets only once.
  if (!closing_) {
    closing_ = true;
    store_->resetCleanup();
  }
  QDialog::done(r);
}

void FreeUpSpaceSheet::closeEvent(QCloseEvent* e) {
  if (store_->cleanupState().releasing()) {
    // Ignoring the event keeps the window open until the release has ended.
    e->ignore();
    return;
  }
  if (!closing_) {
    closing_ = true;
    store_->resetCleanup();
  }
  QDialog::closeEvent(e);
}

void FreeUpSpaceSheet::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Redraws on each show, so the sheet matches the store's current state.
  refresh();
}

}  // namespace bx
