#pragma once
// The free-up sheet's second stage: the server being asked, then every copy checked, tallied and listed.
#include "Sheets/FreeUpState.h"
#include "Util/Date.h"
#include "Vault/MailAccount.h"

#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace bx {

class NoteSlot;
class ProgressLine;
class SymbolView;
class TextBlock;
class VerifyLedger;
namespace test {
class FreeUpSheetProbe;
}

class FreeUpVerifyStage : public QWidget {
  Q_OBJECT
public:
  explicit FreeUpVerifyStage(QWidget* parent = nullptr);

  // `account` names the server asked while there is no plan yet, `before`
  // the cut-off it is asked about.
  void refresh(const FreeUpState& s, const std::optional<MailAccount>& account, Date before);

private:
  friend class test::FreeUpSheetProbe;

  // Whether the ledger lists the kept messages too; the user's, kept
  // across plans.
  bool showKept_ = true;

  QWidget* waiting_ = nullptr;
  TextBlock* waitingText_ = nullptr;
  NoteSlot* verifyError_ = nullptr;
  QWidget* verification_ = nullptr;
  TextBlock* tallyChecked_ = nullptr;
  TextBlock* tallyOf_ = nullptr;
  TextBlock* tallyVerified_ = nullptr;
  TextBlock* tallyKept_ = nullptr;
  SymbolView* tallyVerifiedIcon_ = nullptr;
  SymbolView* tallyKeptIcon_ = nullptr;
  ProgressLine* tallyLine_ = nullptr;
  TextBlock* nothingText_ = nullptr;
  QVBoxLayout* ledgerSlot_ = nullptr;
  VerifyLedger* ledger_ = nullptr;
  NoteSlot* unsafeNote_ = nullptr;
};

}  // namespace bx
