#pragma once
// The free-up sheet's third stage: the summary of what leaves, the typed confirmation and the release's progress.
#include "Sheets/FreeUpState.h"
#include "Vault/MailAccount.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;

namespace bx {

class LeaderRow;
class NoteSlot;
class ProgressLine;
class SymbolView;
class TextBlock;
class VaultCard;
namespace test {
class FreeUpSheetProbe;
}

class FreeUpReleaseStage : public QWidget {
  Q_OBJECT
public:
  explicit FreeUpReleaseStage(QWidget* parent = nullptr);

  // `account` is the account the plan was made for (none once it is gone:
  // `accountGone` then says so), `confirmation` what the user has typed.
  void refresh(const FreeUpState& s, const std::optional<MailAccount>& account, const QString& confirmation,
               bool accountGone);
  // The field as if `text` had been typed (the demo's scripted typing).
  void showTyped(const QString& text);
  // An empty field for a new check.
  void clearConfirmation();

signals:
  void confirmationEdited(const QString& text);

private:
  friend class test::FreeUpSheetProbe;

  VaultCard* summary_ = nullptr;
  QList<LeaderRow*> summaryRows_;
  QWidget* confirmBox_ = nullptr;
  QLabel* confirmText_ = nullptr;
  QLineEdit* confirmField_ = nullptr;
  SymbolView* check_ = nullptr;
  bool checkShown_ = false;
  QWidget* progressBox_ = nullptr;
  bool progressShown_ = false;
  TextBlock* progressTitle_ = nullptr;
  TextBlock* progressCount_ = nullptr;
  ProgressLine* progressLine_ = nullptr;
  NoteSlot* releaseError_ = nullptr;
  NoteSlot* accountGone_ = nullptr;
};

}  // namespace bx
