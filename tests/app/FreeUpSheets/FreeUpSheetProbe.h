#pragma once
// What the tests and the gallery read and do in a free-up sheet: its choices, its stages' pieces and texts.
#include "Sheets/FreeUpChooseStage.h"
#include "Sheets/FreeUpDoneStage.h"
#include "Sheets/FreeUpReleaseStage.h"
#include "Sheets/FreeUpSheetParts.h"
#include "Sheets/FreeUpSpaceSheet.h"
#include "Sheets/FreeUpVerifyStage.h"
#include "Views/TextBlock.h"
#include "Views/VaultButton.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>

namespace bx::test {

class FreeUpSheetProbe {
public:
  explicit FreeUpSheetProbe(FreeUpSpaceSheet* sheet) : sheet_(sheet) {}

  // The effective account: the picked one, else the first account.
  std::optional<MailAccount> account() const { return sheet_->account(); }
  int stageIndex() const { return int(sheet_->store_->cleanupState().stage); }
  QString phrase() const { return sheet_->phrase(); }
  bool matches() const { return sheet_->matches(); }

  // The user's choices.
  std::optional<UUID> accountID() const { return sheet_->accountID_; }
  const std::string& mailbox() const { return sheet_->mailbox_; }
  Date before() const { return sheet_->before_; }
  int preset() const { return sheet_->preset_; }
  QString confirmation() const { return sheet_->confirmation_; }
  // The account the current plan was made for, once a check was started here.
  std::optional<UUID> planAccountID() const { return sheet_->planAccountID_; }
  // Fills the field as if typed.
  void setConfirmation(const QString& text) const { sheet_->setConfirmation(text); }
  bool followsDemoTyping() const { return sheet_->followsTyping_; }

  SheetHeader* header() const { return sheet_->header_; }
  StepRail* stepRail() const { return sheet_->rail_; }
  // The footer's buttons now shown (nullptr where the stage has none).
  VaultButton* leadingButton() const { return sheet_->leadingButton(); }
  VaultButton* trailingButton() const { return sheet_->trailingButton(); }

  // choose
  QComboBox* accountPicker() const { return choose()->accountPicker_; }
  QDateEdit* datePicker() const { return choose()->datePicker_; }
  VaultButton* presetButton(int years) const {
    for (const auto& [y, b] : choose()->presets_)
      if (y == years) return b;
    return nullptr;
  }
  NoteSlot* gmailNote() const { return choose()->gmailNote_; }
  NoteSlot* chooseErrorNote() const { return choose()->chooseError_; }

  // verify
  NoteSlot* verifyErrorNote() const { return verify()->verifyError_; }
  NoteSlot* unsafeNote() const { return verify()->unsafeNote_; }
  QWidget* waitingLine() const { return verify()->waiting_; }
  QString waitingText() const { return verify()->waitingText_->text(); }
  // "12 of 40 checked · 10 verified · 2 kept"
  QString tallyText() const {
    const FreeUpVerifyStage* v = verify();
    return v->tallyChecked_->text() + v->tallyOf_->text() + QString::fromUtf8(" \u00B7 ") +
           v->tallyVerified_->text() + QString::fromUtf8(" \u00B7 ") + v->tallyKept_->text();
  }

  // release
  QLineEdit* confirmationField() const { return release()->confirmField_; }
  QWidget* confirmBox() const { return release()->confirmBox_; }
  QString releaseProgressText() const {
    return release()->progressTitle_->text() + " " + release()->progressCount_->text();
  }
  LeaderRow* summaryRow(int i) const { return release()->summaryRows_.value(i); }
  NoteSlot* releaseErrorNote() const { return release()->releaseError_; }
  NoteSlot* accountGoneNote() const { return release()->accountGone_; }
  // The check mark by the field (nullptr while hidden).
  QWidget* checkMark() const { return release()->check_->isHidden() ? nullptr : release()->check_; }

  // done
  QString doneText() const { return done()->doneText_->text(); }
  QString doneKeptText() const { return done()->doneKept_->isHidden() ? QString() : done()->doneKept_->text(); }
  QString doneLeftoversText() const {
    return done()->doneLeftovers_->isHidden() ? QString() : done()->doneLeftovers_->text();
  }

private:
  FreeUpChooseStage* choose() const { return sheet_->chooseStage_; }
  FreeUpVerifyStage* verify() const { return sheet_->verifyStage_; }
  FreeUpReleaseStage* release() const { return sheet_->releaseStage_; }
  FreeUpDoneStage* done() const { return sheet_->doneStage_; }

  FreeUpSpaceSheet* sheet_;
};

}  // namespace bx::test
