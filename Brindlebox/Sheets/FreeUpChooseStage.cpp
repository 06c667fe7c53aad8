// The free-up sheet's choose stage: its pickers, its promises and the notes that stop a check before it starts.
#include "Sheets/FreeUpChooseStage.h"

#include "Sheets/FreeUpSheetParts.h"
#include "Store/FolderTitle.h"
#include "Theme/Theme.h"
#include "Views/Hairline.h"
#include "Views/StatusLine.h"
#include "Views/TextBlock.h"
#include "Views/VaultButton.h"
#include "Views/VaultCard.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QStringList>
#include <QVBoxLayout>

#include <map>

namespace bx {

namespace {

using Kind = VaultButtonStyle::Kind;

// The account entries, with the user name added to a label another account
// also carries, so two "Work" accounts can be told apart.
QStringList accountTitles(const std::vector<MailAccount>& accounts) {
  // Counts how many accounts share each label before any title is built, because whether a label
  // needs the user name depends on all accounts. For example, labels "Work", "Work" and "Home"
  // give counts of 2 and 1, so both "Work" entries get " · " and their user name while "Home"
  // stays bare.
  std::map<std::string, int> seen;
  for (const auto& a : accounts) ++seen[a.label];
  QStringList out;
  // Titles come out in the same order as `accounts`, so `fillPickers` can pair `titles[i]` with
  // `accounts[i]`.
  for (const auto& a : accounts)
    out << (seen[a.label] > 1 ? toQString(a.label) + QString::fromUtf8(" \u00B7 ") + toQString(a.username)
                              : toQString(a.label));
  return out;
}

}  // namespace

FreeUpChooseStage::FreeUpChooseStage(QWidget* parent) : QWidget(parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 24, 24, 24);
  col->setSpacing(18);

  auto* options = new VaultCard(Theme::rCard, Theme::raised, this);
  auto* grid = new QGridLayout(options);
  grid->setContentsMargins(16, 16, 16, 16);
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(14);
  // Labels fill column 0 of rows 0 to 2, and each picker goes into column 1 of the same row.
  const QStringList labels{"Account", "Folder", "Older than"};
  for (int i = 0; i < 3; ++i)
    grid->addWidget(sheetText(labels[i], Theme::Font::callout(), Theme::ink2, options), i, 0, Qt::AlignVCenter);

  accountPicker_ = new QComboBox(options);
  accountPicker_->setFixedWidth(280);
  grid->addWidget(accountPicker_, 0, 1, Qt::AlignLeft);
  // `activated` fires only when the user chooses an item, not on `clear()` or `setCurrentIndex`.
  // So the index is passed on unchanged, and refilling in `fillPickers` needs no guard here.
  connect(accountPicker_, &QComboBox::activated, this, &FreeUpChooseStage::accountPicked);

  folderPicker_ = new QComboBox(options);
  folderPicker_->setFixedWidth(280);
  grid->addWidget(folderPicker_, 1, 1, Qt::AlignLeft);
  // Sends the item's data, the raw mailbox name stored in `fillPickers`, rather than the shown
  // title. An index of -1 sends no mailbox.
  connect(folderPicker_, &QComboBox::activated, this, [this](int i) {
    std::optional<std::string> mailbox;
    if (i >= 0) mailbox = folderPicker_->itemData(i).toString().toStdString();
    emit folderPicked(mailbox);
  });

  auto* older = new QHBoxLayout;
  older->setSpacing(6);
  // Each button captures its year count by value. `presets_` keeps the pairs so `refresh` can show
  // the chosen one as Primary.
  for (auto [years, label] : {std::pair{1, "1 year"}, std::pair{2, "2 years"}, std::pair{5, "5 years"}}) {
    auto* b = new VaultButton(label, Kind::Secondary, true, options);
    b->setFocusPolicy(Qt::TabFocus);
    presets_.append({years, b});
    older->addWidget(b);
    connect(b, &VaultButton::clicked, this, [this, y = years] { emit presetPicked(y); });
  }
  datePicker_ = new QDateEdit(options);
  datePicker_->setDisplayFormat("MMM d, yyyy");
  datePicker_->setFixedWidth(110);
  datePicker_->setCalendarPopup(false);
  datePicker_->setMinimumDate(QDate(100, 1, 1));
  older->addWidget(datePicker_);
  older->addStretch(1);
  // `dateChanged` also fires when `refresh` calls `setDate`. The `fillingPickers_` check keeps
  // that programmatic change from coming back as a `dayPicked`.
  connect(datePicker_, &QDateEdit::dateChanged, this, [this](QDate d) {
    if (fillingPickers_) return;
    emit dayPicked(d);
  });
  grid->addLayout(older, 2, 1);
  grid->setColumnStretch(1, 1);
  col->addWidget(options);

  auto* promises = new VaultCard(Theme::rCard, Theme::raised, this);
  auto* plist = new QVBoxLayout(promises);
  plist->setContentsMargins(0, 0, 0, 0);
  plist->setSpacing(0);
  const struct {
    const char* symbol;
    const char* title;
    const char* detail;
  } rows[] = {
      {"checkmark.shield", "Verified means proven",
       "A local .eml exists, holds exactly the bytes the server reports, and reads as a complete email."},
      {"arrow.uturn.backward", "Anything doubtful stays",
       "Missing, partial or changed copies are kept on the server \u2014 and listed so you know why."},
      {"keyboard", "You type to confirm",
       "Release only happens after you type the number of messages. You can stop at any time."},
  };
  for (const auto& r : rows) {
    auto* icon = new SymbolView(r.symbol, 13, Theme::seal);
    icon->setBoxWidth(18);
    StatusLine::Style style;
    style.margins = QMargins(14, 10, 14, 10);
    style.spacing = 12;
    style.leadAlignment = Qt::AlignTop;
    style.titleFont = Theme::Font::weighted(Theme::Font::callout(), QFont::DemiBold);
    style.titleColor = Theme::ink;
    style.detailFont = Theme::Font::callout();
    style.detailColor = Theme::ink2;
    auto* row = new StatusLine(icon, style, QString::fromUtf8(r.title), QString::fromUtf8(r.detail), promises);
    hairline(row, Qt::BottomEdge, Theme::rule);
    plist->addWidget(row);
  }
  col->addWidget(promises);

  gmailNote_ = new NoteSlot(this);
  chooseError_ = new NoteSlot(this);
  col->addWidget(gmailNote_);
  col->addWidget(chooseError_);
  col->addStretch(1);
}

void FreeUpChooseStage::fillPickers(const std::vector<MailAccount>& accounts, const std::optional<MailAccount>& a,
                                    const std::string& mailbox) {
  // Only the date picker's handler reads this flag. The combo boxes stay silent during the refill
  // because `activated` reacts to user choice alone.
  fillingPickers_ = true;
  const QStringList titles = accountTitles(accounts);
  accountPicker_->clear();
  for (std::size_t i = 0; i < accounts.size(); ++i)
    accountPicker_->addItem(titles[int(i)], toQString(accounts[i].id.string()));
  // `findData` gives -1 when the account's id is not among the filled items, and no account also
  // gives -1; either way nothing is shown as picked.
  accountPicker_->setCurrentIndex(a ? accountPicker_->findData(toQString(a->id.string())) : -1);

  // With no account, the folder picker is left empty, so the `findData` below yields -1 and no
  // folder is picked.
  folderPicker_->clear();
  if (a) {
    for (const auto& name : a->folders) {
      folderPicker_->addItem(FolderTitle::of(*a, name), toQString(name));
    }
  }
  // A mailbox that is not among the account's folders also leaves the folder picker with nothing
  // picked.
  folderPicker_->setCurrentIndex(folderPicker_->findData(toQString(mailbox)));
  fillingPickers_ = false;
}

void FreeUpChooseStage::refresh(const FreeUpState& s, const std::optional<MailAccount>& a, int preset, Date before) {
  // Only the button whose year count equals `preset` turns Primary. Any other value, such as a day
  // picked by hand, leaves all three Secondary.
  for (const auto& [years, b] : presets_)
    b->setButtonStyle({preset == years ? Kind::Primary : Kind::Secondary, true});
  fillingPickers_ = true;
  // Converts `before` to a local calendar date. It is set only when it differs, and the flag stops
  // the change from being reported back as `dayPicked`.
  const QDateTime t = QDateTime::fromSecsSinceEpoch(secondsSince1970(before), Qt::LocalTime);
  if (datePicker_->date() != t.date()) datePicker_->setDate(t.date());
  fillingPickers_ = false;
  // The Gmail note depends only on the provider, whichever folder is picked.
  if (a && a->provider == "gmail")
    gmailNote_->show(SafetyNote::Tone::Shield, "info.circle", "Gmail note",
                     QString::fromUtf8("Deleting from a label only removes the label. To really free space choose "
                                       "\u201C[Gmail]/All Mail\u201D; Gmail then moves the messages to Trash."));
  else
    gmailNote_->clear();
  // The error note adds "Nothing was deleted." to the advice, since this stage comes before any
  // release.
  if (s.error)
    chooseError_->show(SafetyNote::Tone::Caution, "exclamationmark.triangle", toQString(s.error->title),
                       toQString(s.error->advice) + " Nothing was deleted.");
  else
    chooseError_->clear();
}

}  // namespace bx
