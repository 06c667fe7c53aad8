#pragma once
// The free-up sheet's first stage: the account, folder and cut-off to release from, and what the flow promises.
#include "Sheets/FreeUpState.h"
#include "Util/Date.h"
#include "Vault/MailAccount.h"

#include <QDate>
#include <QList>
#include <QPair>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QDateEdit;

namespace bx {

class NoteSlot;
class VaultButton;
namespace test {
class FreeUpSheetProbe;
}

class FreeUpChooseStage : public QWidget {
  Q_OBJECT
public:
  explicit FreeUpChooseStage(QWidget* parent = nullptr);

  // The pickers anew: every account, the folders of `account`, with
  // `account` and `mailbox` picked. Picking here says nothing back.
  void fillPickers(const std::vector<MailAccount>& accounts, const std::optional<MailAccount>& account,
                   const std::string& mailbox);
  void refresh(const FreeUpState& s, const std::optional<MailAccount>& account, int preset, Date before);

signals:
  // The user's picks: an index into the accounts the pickers were filled
  // with, a folder (none when the picker had nothing picked), one of the
  // year presets, or a day picked by hand.
  void accountPicked(int index);
  void folderPicked(const std::optional<std::string>& mailbox);
  void presetPicked(int years);
  void dayPicked(QDate day);

private:
  friend class test::FreeUpSheetProbe;

  bool fillingPickers_ = false;
  QComboBox* accountPicker_ = nullptr;
  QComboBox* folderPicker_ = nullptr;
  QDateEdit* datePicker_ = nullptr;
  QList<QPair<int, VaultButton*>> presets_;
  NoteSlot* gmailNote_ = nullptr;
  NoteSlot* chooseError_ = nullptr;
};

}  // namespace bx
