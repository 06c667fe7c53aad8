/*
 * Keeps two sidebar widgets in step with the AppStore. VaultHeader shows the vault's count, size,
 * years and last check, and BackupStrip shows either the idle status or a running backup's
 * progress. Each widget rebuilds its texts in one refresh method, which runs at construction, on
 * the store signals it connects, and once a minute, so "… ago" texts keep moving between store
 * changes. ScheduleSettings reads the schedule from QSettings, and its shared instance's signal
 * makes the strip re-read it. lastCheckDate gives the header and the strip the same last-check
 * date.
 */
#include "Browser/VaultStatus.h"

#include "Browser/BrowserText.h"
#include "Platform/PlatformText.h"
#include "Platform/ReduceMotion.h"
#include "Store/AppStore.h"
#include "Theme/Icons.h"
#include "Theme/Theme.h"
#include "Theme/Motion.h"
#include "Views/CountText.h"
#include "Views/ProgressLine.h"
#include "Views/SmallCaps.h"
#include "Views/StatusLine.h"
#include "Views/TextBlock.h"
#include "Views/VaultButton.h"
#include "Views/VaultCard.h"

#include <QDateTime>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QVBoxLayout>

namespace bx {

// MARK: pieces

// A small indeterminate activity indicator; still under Reduce Motion.
class Spinner : public ThemedWidget {
public:
  // Every 80 ms tick turns the arc 30°, so one full turn takes 12 ticks, about a second.
  explicit Spinner(QWidget* parent) : ThemedWidget(parent) {
    setFixedSize(12, 12);
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
      angle_ = (angle_ + 30) % 360;
      update();
    });
  }

protected:
  // The timer runs only while the spinner is shown, so a hidden spinner costs no repaints.
  void showEvent(QShowEvent*) override { timer_.start(); }
  void hideEvent(QHideEvent*) override { timer_.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::ink2.resolved(), 1.6, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // Qt measures arc angles in sixteenths of a degree, counter-clockwise, so subtracting the
    // angle turns the arc clockwise. The arc covers 270°, which leaves a gap that makes the turn
    // visible. Under Reduce Motion the start stays fixed even while the timer still repaints.
    const int start = ReduceMotion::isOn() ? 90 : 90 - angle_;
    p.drawArc(QRectF(1.5, 1.5, 9, 9), start * 16, 270 * 16);
  }

private:
  QTimer timer_;
  int angle_ = 0;
};

namespace {
// Builds a one-line text. The Ignored horizontal policy makes the layout disregard its text width,
// so a long line is clipped instead of widening the sidebar.
TextBlock* line(QWidget* parent, const QFont& font, const ThemeColor& color) {
  auto* t = new TextBlock(QString(), parent);
  t->setTextFont(font);
  t->setColor(color);
  t->setMaxLines(1);
  t->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return t;
}

// The year is taken in local time, so a message sent just after midnight UTC on New Year's Day can
// count toward the previous year.
int yearOf(Date d) {
  return QDateTime::fromSecsSinceEpoch(secondsSince1970(d)).date().year();
}

// The interval is 60 s, so the first call to f comes a minute after arming and not at once.
void armMinute(QTimer& t, QObject* owner, std::function<void()> f) {
  t.setInterval(60 * 1000);
  QObject::connect(&t, &QTimer::timeout, owner, std::move(f));
  t.start();
}
} // namespace

// MARK: settings

ScheduleSettings& ScheduleSettings::shared() {
  // A function-local static: built on first use, and the same object for every connect and
  // notifyChanged.
  static ScheduleSettings s;
  return s;
}

bool ScheduleSettings::enabled() { return QSettings().value(QStringLiteral("scheduleEnabled"), false).toBool(); }

std::optional<int> ScheduleSettings::hours() {
  QSettings s;
  // The contains check keeps "never stored" apart from a stored 0.
  if (!s.contains(QStringLiteral("scheduleHours"))) return std::nullopt;
  return s.value(QStringLiteral("scheduleHours")).toInt();
}

// A finished run takes precedence over the accounts, even over an account backed up later. Without
// a finished run, the latest account backup is used, and nullopt when no account has one.
std::optional<Date> lastCheckDate(const BackupStatus& backup, const std::vector<MailAccount>& accounts) {
  if (backup.lastFinished) return backup.lastFinished;
  std::optional<Date> latest;
  for (const auto& a : accounts)
    if (a.lastBackup && (!latest || *a.lastBackup > *latest)) latest = a.lastBackup;
  return latest;
}

// MARK: header

VaultHeader::VaultHeader(AppStore& store, QWidget* parent) : ThemedWidget(parent), store_(store) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 4, 0, 0);
  v->setSpacing(3);
  v->addWidget(new SmallCaps(QStringLiteral("The Vault"), Theme::ink3, this));
  auto* row = new QHBoxLayout;
  row->setSpacing(5);
  count_ = new CountText(Motion::snappy, this);
  count_->setTextFont(Theme::Font::system(20, QFont::DemiBold, true));
  count_->setColor(Theme::ink);
  messages_ = new TextBlock(QStringLiteral("messages"), this);
  messages_->setTextFont(Theme::Font::callout());
  messages_->setColor(Theme::ink2);
  row->addWidget(count_, 0, Qt::AlignBaseline);
  row->addWidget(messages_, 0, Qt::AlignBaseline);
  row->addStretch(1);
  v->addLayout(row);
  detail_ = line(this, Theme::Font::system(10, QFont::Normal, true), Theme::ink3);
  checked_ = line(this, Theme::Font::system(10, QFont::Normal, true), Theme::ink3);
  v->addWidget(detail_);
  v->addWidget(checked_);
  // Any of these four store changes can alter the count, the bytes, the years or the last check,
  // so each re-runs the whole refresh.
  for (auto signal : {&AppStore::recordsChanged, &AppStore::cachesChanged, &AppStore::backupChanged,
                      &AppStore::accountsChanged})
    connect(&store_, signal, this, &VaultHeader::refresh);
  armMinute(minute_, this, [this] { refresh(); });
  // Fills the labels at once, without waiting for a store signal or the first minute tick.
  refresh();
}

QString VaultHeader::countText() const { return BrowserText::count((long long)store_.records().size()); }

QString VaultHeader::detail() const {
  const auto& r = store_.records();
  // An empty vault has no first or last record, so no years are passed.
  if (r.empty()) return BrowserText::headerDetail(store_.totalBytes(), std::nullopt, std::nullopt);
  return BrowserText::headerDetail(store_.totalBytes(), yearOf(r.back().date), yearOf(r.front().date));
}

QString VaultHeader::checkedText() const {
  const auto d = lastCheckDate(store_.backup(), store_.accounts());
  return d ? QStringLiteral("checked ") + Fmt::ago(*d) : QString();
}

void VaultHeader::refresh() {
  const long long n = (long long)store_.records().size();
  // The second argument tells the CountText whether the count fell since it was last shown.
  // shownCount_ is updated right after, so the next refresh compares against this value.
  count_->setCount(countText(), n < shownCount_);
  shownCount_ = n;
  detail_->setText(detail());
  const QString checked = checkedText();
  checked_->setText(checked);
  // True exactly when the line is about to change visibility: it is hidden but now has text, or it
  // is shown but its text is now empty.
  const bool lineCame = checked_->isHidden() == !checked.isEmpty();
  checked_->setVisible(!checked.isEmpty());
  setAccessibleName(QStringLiteral("The Vault, ") + countText() + QStringLiteral(" messages, ") + detail() +
                    (checked.isEmpty() ? QString() : QStringLiteral(", ") + checked));
  // Emitted after setVisible, so a listener measuring the header sees its new height.
  if (lineCame) emit linesChanged();
}

// MARK: strip

BackupStrip::BackupStrip(AppStore& store, QWidget* parent) : ThemedWidget(parent), store_(store) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(10, 10, 10, 10);
  v->setSpacing(8);

  idle_ = new QWidget(this);
  auto* idle = new QVBoxLayout(idle_);
  idle->setContentsMargins(0, 0, 0, 0);
  idle->setSpacing(8);
  shield_ = new SymbolView(QStringLiteral("checkmark.shield.fill"), 15, Theme::seal);
  StatusLine::Style style;
  style.spacing = 8;
  style.lineSpacing = 1;
  style.leadAlignment = Qt::AlignVCenter;
  style.titleFont = Theme::Font::weighted(Theme::Font::callout(), QFont::Medium);
  style.titleColor = Theme::ink;
  style.detailFont = Theme::Font::system(9.5, QFont::Normal, true);
  style.detailColor = Theme::ink3;
  style.maxLines = 1;
  status_ = new StatusLine(shield_, style, QString(), QString(), idle_);
  title_ = status_->title();
  detail_ = status_->detail();
  backUp_ = new VaultButton(QStringLiteral("Back Up"), VaultButtonStyle::Kind::Primary, true, idle_);
  backUp_->setProperty("demoAnchor", QStringLiteral("backupNow"));
  connect(backUp_, &QAbstractButton::clicked, this, [this] { store_.backUpNow(std::nullopt); });
  // Beside the texts, "Back Up" keeps 4 px of room on top of the row's
  // spacing; below them, it lines up with the texts.
  beside_ = new QWidget(status_);
  auto* besideRow = new QHBoxLayout(beside_);
  // The 4 px plus the row's spacing separate the button from the texts when it stands beside them.
  besideRow->setContentsMargins(4 + style.spacing, 0, 0, 0);
  besideRow->setSpacing(0);
  status_->row()->addWidget(beside_, 0, Qt::AlignVCenter);
  below_ = new QWidget(idle_);
  auto* belowRow = new QHBoxLayout(below_);
  // Indents the row below by the shield's width plus the spacing, so the button's left edge lines
  // up with the title and detail.
  belowRow->setContentsMargins(shield_->sizeHint().width() + style.spacing, 0, 0, 0);
  belowRow->setSpacing(0);
  belowRow->addStretch(1);
  idle->addWidget(status_);
  idle->addWidget(below_);
  // The button starts beside the texts; the first fitBackUp with a real width moves it if needed.
  placeBackUp(false);
  v->addWidget(idle_);

  running_ = new QWidget(this);
  auto* run = new QVBoxLayout(running_);
  run->setContentsMargins(0, 0, 0, 0);
  run->setSpacing(8);
  auto* top = new QHBoxLayout;
  top->setSpacing(6);
  spinner_ = new Spinner(running_);
  runTitle_ = line(running_, Theme::Font::weighted(Theme::Font::callout(), QFont::Medium), Theme::ink);
  stop_ = new VaultButton(QString(), VaultButtonStyle::Kind::Quiet, true, running_);
  stop_->setSymbol(QStringLiteral("stop.fill"), 9);
  stop_->setAccessibleName(QStringLiteral("Stop backup"));
  stop_->setToolTip(PlatformText::localize(QStringLiteral("Stop backup (⌘.)")));
  connect(stop_, &QAbstractButton::clicked, this, [this] { store_.stopBackup(); });
  top->addWidget(spinner_, 0, Qt::AlignVCenter);
  top->addWidget(runTitle_, 1, Qt::AlignVCenter);
  top->addWidget(stop_, 0, Qt::AlignVCenter);
  run->addLayout(top);
  bar_ = new ProgressLine(0, Theme::seal, 3, running_);
  run->addWidget(bar_);
  progress_ = new CountText(Motion::snappy, running_);
  progress_->setTextFont(Theme::Font::system(10, QFont::Normal, true));
  progress_->setColor(Theme::ink3);
  progress_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  run->addWidget(progress_);
  v->addWidget(running_);

  indexing_ = line(this, Theme::Font::system(9.5, QFont::Normal, true), Theme::ink3);
  // A scan's count changes the line several times a second: drawn on the
  // card's colour, it is drawn alone, not the card under it each time.
  indexing_->setBackground(Theme::panel);
  v->addWidget(indexing_);

  setToolTip(PlatformText::localize(QStringLiteral("Double-click for the backup ledger (⇧⌘0)")));
  // The filter is installed on both buttons so that eventFilter can catch a double-click that
  // lands on either one.
  backUp_->installEventFilter(this);
  stop_->installEventFilter(this);

  for (auto signal : {&AppStore::backupChanged, &AppStore::accountsChanged, &AppStore::backupProblemsChanged,
                      &AppStore::storageProblemChanged})
    connect(&store_, signal, this, &BackupStrip::refresh);
  // A scan reports every few dozen files: only the indexing line follows it.
  connect(&store_, &AppStore::indexingChanged, this, &BackupStrip::refreshIndexing);
  connect(&ScheduleSettings::shared(), &ScheduleSettings::changed, this, &BackupStrip::refresh);
  armMinute(minute_, this, [this] { refresh(); });
  // Seeded before the first refresh, so startup does not count as a new finish and bounce the
  // shield.
  shownFinish_ = store_.backup().lastFinished;
  refresh();
}

void BackupStrip::fadeIn(QWidget* block) {
  // With motion off, the block only switches visibility and never fades.
  if (Motion::isInstant()) return;
  // One effect per block, made on its first switch and kept transparent to
  // painting once it settles.
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(block->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(block);
    block->setGraphicsEffect(effect);
  }
  auto* anim = new QVariantAnimation(block);
  // The animation runs linearly from 0 to 1, and each value passes through the spring's progress
  // curve. The result is clamped because a spring can overshoot past 1 or dip below 0.
  const Animation a = motion(Motion::spring);
  anim->setDuration(a.durationMs());
  anim->setStartValue(0.0);
  anim->setEndValue(1.0);
  connect(anim, &QVariantAnimation::valueChanged, effect,
          [effect, a](const QVariant& v) { effect->setOpacity(std::clamp(a.progress(v.toDouble()), 0.0, 1.0)); });
  // The finish sets opacity to exactly 1, whatever value the last frame left behind.
  connect(anim, &QVariantAnimation::finished, effect, [effect] { effect->setOpacity(1); });
  // The block starts fully transparent before the first animation frame, so it never flashes at
  // full opacity.
  effect->setOpacity(0);
  // DeleteWhenStopped frees the animation when it ends. Only the effect stays, for the block's
  // next switch.
  anim->start(QAbstractAnimation::DeleteWhenStopped);
}

bool BackupStrip::isBackUpBelow() const { return below_->isVisibleTo(this); }

void BackupStrip::placeBackUp(bool below) {
  // The layouts of beside_ and below_ are the QHBoxLayouts made in the constructor, so the casts
  // hold.
  auto* from = static_cast<QHBoxLayout*>((below ? beside_ : below_)->layout());
  auto* to = static_cast<QHBoxLayout*>((below ? below_ : beside_)->layout());
  from->removeWidget(backUp_);
  // Inserting at index 0 puts the button ahead of the row's trailing stretch, so below the texts
  // it sits flush left.
  if (below) to->insertWidget(0, backUp_, 0, Qt::AlignVCenter);
  else to->addWidget(backUp_, 0, Qt::AlignVCenter);
  // Adding the button to the other container's layout reparents it, and a reparented widget is
  // hidden until shown again.
  backUp_->show();
  beside_->setVisible(!below);
  below_->setVisible(below);
}

void BackupStrip::fitBackUp() {
  const QMargins m = layout()->contentsMargins();
  const int room = width() - m.left() - m.right();
  // Before the first layout the width can be 0, and deciding then would always move the button
  // below.
  if (room <= 0) return;
  // The title and detail keep to one line each and are never cut: where they
  // and "Back Up" do not fit side by side, the button moves below them.
  const int beside = status_->idealWidth() + beside_->layout()->contentsMargins().left() + status_->row()->spacing() +
                     backUp_->sizeHint().width();
  // For example, with a 240 px strip the room is 220. Texts of 150 plus the 12 px margin, a row
  // spacing of 8 and a 70 px button need 240, which exceeds 220, so the button goes below.
  const bool below = beside > room;
  // The button moves only when the decision flips, so repeated refreshes and resizes do not
  // reparent it.
  if (below != isBackUpBelow()) placeBackUp(below);
}

void BackupStrip::resizeEvent(QResizeEvent* e) {
  ThemedWidget::resizeEvent(e);
  fitBackUp();
}

QString BackupStrip::statusTitle() const {
  // Any past backup counts as "ever": a finished run, or any account's last backup.
  const bool ever = store_.backup().lastFinished.has_value() ||
                    std::any_of(store_.accounts().begin(), store_.accounts().end(),
                                [](const MailAccount& a) { return a.lastBackup.has_value(); });
  // An account list that cannot be read hides accounts: that needs the
  // user as much as a failed backup does.
  const bool problems = !store_.backupProblems().isEmpty() || store_.storageProblem();
  return BrowserText::statusTitle(problems, store_.accounts().empty(), ever, store_.backup().stopped.has_value());
}

QString BackupStrip::statusDetail() const {
  const auto d = lastCheckDate(store_.backup(), store_.accounts());
  // The detail depends on the title. A "Stopped" title uses the stop's own detail, which reads
  // backup().stopped directly.
  if (statusTitle() == QStringLiteral("Stopped")) return BrowserText::stoppedDetail(*store_.backup().stopped);
  // The account count is left out while the account list has a problem, so a list that could not
  // be read is not reported as a number of accounts.
  return BrowserText::statusDetail(d ? std::optional<QString>(Fmt::ago(*d)) : std::nullopt, ScheduleSettings::enabled(),
                                   ScheduleSettings::hours(),
                                   store_.accountsProblem() ? std::nullopt
                                                            : std::optional<int>(int(store_.accounts().size())));
}

bool BackupStrip::isRunningShown() const { return !running_->isHidden(); }
QString BackupStrip::runningTitle() const { return runTitle_->text(); }
QString BackupStrip::progressText() const { return progress_->text(); }
double BackupStrip::progressValue() const { return bar_->value(); }
QString BackupStrip::indexingText() const { return indexing_->isHidden() ? QString() : indexing_->text(); }

void BackupStrip::refresh() {
  const BackupStatus& b = store_.backup();
  // True when the state and the shown block disagree: a run has started while the running block is
  // hidden, or a run has ended while it is still shown.
  const bool switching = b.running == running_->isHidden();
  idle_->setVisible(!b.running);
  running_->setVisible(b.running);
  // The fade runs only when the strip is visible, so a switch made while the strip is hidden
  // appears instantly.
  if (switching && isVisible()) fadeIn(b.running ? running_ : idle_);
  // The green shield only under "Backed up": a stop, no account and no
  // backup yet are not successes.
  const QString title = statusTitle();
  // The shield's symbol and colour follow the title string that BrowserText returns, matched
  // exactly. Any other title, such as no account or no backup yet, gets the plain grey shield.
  if (title == QStringLiteral("Needs attention")) {
    shield_->setSymbol(QStringLiteral("exclamationmark.shield.fill"));
    shield_->setColor(Theme::caution);
  } else if (title == QStringLiteral("Stopped")) {
    shield_->setSymbol(QStringLiteral("stop.circle.fill"));
    shield_->setColor(Theme::ink2);
  } else if (title == QStringLiteral("Backed up")) {
    shield_->setSymbol(QStringLiteral("checkmark.shield.fill"));
    shield_->setColor(Theme::seal);
  } else {
    shield_->setSymbol(QStringLiteral("shield"));
    shield_->setColor(Theme::ink3);
  }
  // The shield bounces only when a new run finishes, not on every refresh.
  if (b.lastFinished != shownFinish_) {
    shownFinish_ = b.lastFinished;
    bounceSymbol(shield_);
  }
  title_->setText(title);
  detail_->setText(statusDetail());
  // Runs after the new title and detail are set, since their width decides where the button goes.
  fitBackUp();
  const bool noAccounts = store_.accounts().empty();
  backUp_->setEnabled(!noAccounts);
  backUp_->setToolTip(noAccounts ? QStringLiteral("Add an account first")
                                 : PlatformText::localize(QStringLiteral("Fetch new mail into the vault (⇧⌘B)")));
  // The running texts are updated even while idle, so the block is already current when a run
  // starts and it fades in.
  runTitle_->setText(BrowserText::runningTitle(b.progress));
  bar_->setValue(BrowserText::progressFraction(b.progress));
  progress_->setCount(BrowserText::progressLine(b.progress));
  refreshIndexing();
  setAccessibleName(b.running ? runningTitle() : statusTitle() + QStringLiteral(", ") + statusDetail());
  QString tip = PlatformText::localize(QStringLiteral("Double-click for the backup ledger (⇧⌘0)"));
  // A storage problem's title and advice are placed ahead of the ledger hint, so the tooltip tells
  // the user what is wrong first.
  if (const auto p = store_.storageProblem())
    tip = QString::fromStdString(p->title) + QLatin1Char('\n') + QString::fromStdString(p->advice) +
          QStringLiteral("\n\n") + tip;
  setToolTip(tip);
}

void BackupStrip::refreshIndexing() {
  const auto ix = store_.indexing();
  // A scan with a total of 0 hides the line instead of showing "0 of 0".
  const bool showIndexing = ix && ix->total > 0;
  indexing_->setVisible(showIndexing);
  if (showIndexing) indexing_->setText(BrowserText::indexingLine(ix->done, ix->total));
}

void BackupStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The strip draws its own card, and the indexing line's panel background is painted to match it.
  VaultCard::paint(p, QRectF(rect()), Theme::rCard, Theme::panel);
}

void BackupStrip::mouseDoubleClickEvent(QMouseEvent* e) {
  // Only a left double-click opens the ledger; other buttons do nothing here.
  if (e->button() == Qt::LeftButton) store_.setShowBackupActivity(true);
}

bool BackupStrip::eventFilter(QObject* watched, QEvent* event) {
  // A double-click's second press arrives as a double-click event, which a
  // button would take as a new press: a double-click on "Back Up" would
  // start a run and then stop it on the button that replaced it.
  if (event->type() == QEvent::MouseButtonDblClick && (watched == backUp_ || watched == stop_)) {
    // The event is swallowed for every mouse button, but only a left double-click opens the
    // ledger, matching the strip itself.
    if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) store_.setShowBackupActivity(true);
    return true;
  }
  return ThemedWidget::eventFilter(watched, event);
}

} // namespace bx
