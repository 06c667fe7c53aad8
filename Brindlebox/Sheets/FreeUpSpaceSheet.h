#pragma once
// The sheet that frees space on a mail server in four stages: choose what to
// release, verify every copy, release (after a typed confirmation), done.
// The stage and everything the work produces come from the store's free-up
// state; the sheet keeps only the user's choices. Each stage draws itself
// (FreeUpChooseStage, FreeUpVerifyStage, FreeUpReleaseStage,
// FreeUpDoneStage); this shell holds the choices, moves between the stages
// and carries the header, the footer's buttons, the keys and closing.
//
// A window-modal dialog shown with show(). The buttons are not push buttons,
// so the sheet routes Return and Escape itself: Return presses the stage's
// forward button (the release button has no key), Escape its leading button,
// and closes the sheet at the done stage. While a release runs the sheet
// stays open until the release has ended.
#include "Sheets/SheetStore.h"
#include "Util/UUID.h"

#include <QDate>
#include <QDialog>

class QStackedWidget;
class QVBoxLayout;

namespace bx {

class FreeUpChooseStage;
class FreeUpDoneStage;
class FreeUpReleaseStage;
class FreeUpVerifyStage;
class SheetHeader;
class StepRail;
class VaultButton;
namespace test {
class FreeUpSheetProbe;
}

class FreeUpSpaceSheet : public QDialog {
  Q_OBJECT
public:
  // The preset a new sheet starts with (the demo recording sets 5).
  static int initialYears;

  explicit FreeUpSpaceSheet(SheetStore* store, QWidget* parent = nullptr);
  ~FreeUpSpaceSheet() override;

protected:
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;

public slots:
  void done(int r) override;
  void reject() override;

private:
  friend class test::FreeUpSheetProbe;

  void buildFooter(QVBoxLayout* outer);

  void refresh();
  void refreshFooter(const FreeUpState& s);
  void fillPickers();

  void pickAccount(int index);
  void pickFolder(const std::optional<std::string>& mailbox);
  void pickPreset(int years);
  void pickDay(QDate day);
  void editConfirmation(const QString& text);
  void verifyCopies();
  void pressLeading();
  void pressRelease();

  // The effective account: the picked one, else the first account.
  std::optional<MailAccount> account() const;
  std::optional<MailAccount> planAccount() const;
  bool planAccountGone() const;
  QString title() const;
  QString subtitle() const;
  QString phrase() const;
  bool matches() const;
  // Fills the field as if typed (the demo's and the screenshots' scripted
  // typing).
  void setConfirmation(const QString& text);
  // The footer's buttons now shown (nullptr where the stage has none).
  VaultButton* leadingButton() const;
  VaultButton* trailingButton() const;

  SheetStore* store_;
  // Copies DemoTyping; its release button never reaches the engine.
  bool followsTyping_ = false;
  // The user's choices.
  std::optional<UUID> accountID_;
  std::string mailbox_;
  Date before_;
  int preset_;
  QString confirmation_;
  // The account the current plan was made for, once a check was started here.
  std::optional<UUID> planAccountID_;
  bool closing_ = false;

  SheetHeader* header_ = nullptr;
  StepRail* rail_ = nullptr;
  QStackedWidget* stages_ = nullptr;
  FreeUpChooseStage* chooseStage_ = nullptr;
  FreeUpVerifyStage* verifyStage_ = nullptr;
  FreeUpReleaseStage* releaseStage_ = nullptr;
  FreeUpDoneStage* doneStage_ = nullptr;

  // footer
  VaultButton* cancel_ = nullptr;
  VaultButton* verifyCopies_ = nullptr;
  VaultButton* verifyLeading_ = nullptr;
  VaultButton* continue_ = nullptr;
  VaultButton* releaseLeading_ = nullptr;
  VaultButton* release_ = nullptr;
  VaultButton* done_ = nullptr;
};

}  // namespace bx
