/*
 * Builds the Updates settings pane and keeps it in step with an Updater. The constructor lays out
 * the version row, the automatic switch with its note, and a status line beside Check Now. It then
 * ties the updater's phase, switch and last-checked signals to refresh, which rewrites the switch
 * and the status line. statusLine and relativeDate are static, so the status text can be worked
 * out from a phase and a time without any widget. The faded labels are gathered in secondary_ and
 * tinted again whenever the palette changes.
 */
#include "UpdateSettingsView.h"

#include "Orrery/Orrery.h"
#include "UpdateError.h"

#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>

#include <cmath>

namespace orrery {
namespace {

// Plain text, so a message from the updater is never read as markup; its faded colour is set later
// by tintSecondary.
QLabel* secondaryLabel(const QString& text, int pixelSize, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  QFont f = label->font();
  f.setPixelSize(pixelSize);
  label->setFont(f);
  return label;
}

} // namespace

// Delegates to the other constructor with the shared updater from Orrery::updater().
UpdateSettingsView::UpdateSettingsView(QWidget* parent) : UpdateSettingsView(Orrery::updater(), parent) {}

UpdateSettingsView::UpdateSettingsView(Updater& updater, QWidget* parent) : QWidget(parent), updater_(updater) {
  setMinimumSize(420, 260);
  auto* outer = new QVBoxLayout(this);
  auto* section = new QGroupBox(QStringLiteral("Updates"), this);
  outer->addWidget(section);
  outer->addStretch(1);
  auto* rows = new QVBoxLayout(section);
  rows->setSpacing(10);

  auto* versionRow = new QHBoxLayout;
  versionRow->addWidget(new QLabel(QStringLiteral("Version"), section));
  versionRow->addStretch(1);
  auto* version = new QLabel(updater_.currentVersion(), section);
  version->setObjectName(QStringLiteral("version"));
  version->setTextFormat(Qt::PlainText);
  versionRow->addWidget(version);
  rows->addLayout(versionRow);

  automatic_ = new QCheckBox(QStringLiteral("Download and install updates automatically"), section);
  automatic_->setObjectName(QStringLiteral("automatic"));
  connect(automatic_, &QCheckBox::toggled, this, [this](bool on) {
    // Writes through only a value that differs from the updater's own, so the updater is not told
    // what it already holds.
    if (on != updater_.automaticallyDownloads()) updater_.setAutomaticallyDownloads(on);
  });
  rows->addWidget(automatic_);

  // A copy built without a feed can never download anything: the switch
  // shows off and cannot be turned, and the note beside it says why.
  const bool hasFeed = updater_.feedURL().has_value();
  // Disabling alone does not uncheck the box; refresh keeps it unchecked whenever there is no
  // feed.
  automatic_->setEnabled(hasFeed);
  // emplace_back returns the stored pointer, so note is the same label that tintSecondary fades.
  auto* note = secondary_.emplace_back(secondaryLabel(
      hasFeed ? QStringLiteral("New versions download in the background and install when you quit ") +
                    Orrery::appName() + u'.'
              : UpdateMessages::noFeed(Orrery::appName()),
      10, section));
  note->setObjectName(QStringLiteral("automaticNote"));
  rows->addWidget(note);

  auto* statusRow = new QHBoxLayout;
  status_ = secondary_.emplace_back(secondaryLabel(QString(), 12, section));
  status_->setObjectName(QStringLiteral("status"));
  statusRow->addWidget(status_, 1);
  auto* checkNow = new QPushButton(QStringLiteral("Check Now"), section);
  checkNow->setObjectName(QStringLiteral("checkNow"));
  // A user-initiated check, started after the click returns (for the shared
  // updater this is Orrery::checkForUpdates()).
  connect(checkNow, &QPushButton::clicked, this,
          [this] { QTimer::singleShot(0, &updater_, [u = &updater_] { u->check(true); }); });
  statusRow->addWidget(checkNow);
  rows->addLayout(statusRow);

  // Each of these three signals can change what refresh shows: the status line follows the phase
  // and the last check, the box follows the setting.
  connect(&updater_, &Updater::phaseChanged, this, &UpdateSettingsView::refresh);
  connect(&updater_, &Updater::automaticallyDownloadsChanged, this, &UpdateSettingsView::refresh);
  connect(&updater_, &Updater::lastCheckedChanged, this, &UpdateSettingsView::refresh);
  // Tinted once here, while the labels exist; changeEvent repeats it on each palette change.
  tintSecondary();
  refresh();
}

void UpdateSettingsView::changeEvent(QEvent* event) {
  // The window's theme arrives after the labels were made, and again when
  // the desktop turns dark or light: the faded text follows it.
  if (event->type() == QEvent::PaletteChange) tintSecondary();
  QWidget::changeEvent(event);
}

void UpdateSettingsView::tintSecondary() {
  QColor c = palette().color(QPalette::WindowText);
  // 60% opacity over the current text colour gives a faded tone that works in light and dark
  // palettes alike.
  c.setAlphaF(0.6);
  for (QLabel* label : secondary_) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, c);
    label->setPalette(pal);
  }
}

void UpdateSettingsView::showEvent(QShowEvent* event) {
  // The relative date counts from the moment the pane is shown.
  refresh();
  QWidget::showEvent(event);
}

void UpdateSettingsView::refresh() {
  // Without the blocker, setting the box would emit toggled and run the handler that writes to the
  // updater.
  const QSignalBlocker block(automatic_);
  // Shows off without a feed even when the setting is on, matching the disabled switch.
  automatic_->setChecked(updater_.automaticallyDownloads() && updater_.feedURL());
  // Without a feed the reason stands beside the switch; the line would only
  // repeat it after a check.
  status_->setText(updater_.feedURL()
                       ? statusLine(updater_.phase(), updater_.lastChecked(), QDateTime::currentDateTime())
                       : QString());
}

QString UpdateSettingsView::statusLine(const Updater::Phase& phase, const std::optional<QDateTime>& lastChecked,
                                       const QDateTime& now) {
  using Kind = Updater::Phase::Kind;
  // Empty when the phase carries no feed; only the Available, Downloading and Ready lines use it.
  const QString v = phase.feed ? phase.feed->version : QString();
  switch (phase.kind) {
  case Kind::Idle:
    // Idle before any check shows an empty line.
    if (!lastChecked) return {};
    return QStringLiteral("Last checked ") + relativeDate(*lastChecked, now) + u'.';
  case Kind::Checking:
    return QStringLiteral("Checking\u2026");
  case Kind::UpToDate:
    return QStringLiteral("You\u2019re up to date.");
  case Kind::Available:
    return QStringLiteral("Version ") + v + QStringLiteral(" is available.");
  case Kind::Downloading: {
    // Clamped to 0..1 and truncated: 0.999 shows 99%, and 100% appears only at 1.0 or above.
    const double percent = std::trunc(std::clamp(phase.progress, 0.0, 1.0) * 100.0);
    return QStringLiteral("Downloading ") + v + QStringLiteral("\u2026 ") + QString::number(qint64(percent)) + u'%';
  }
  case Kind::Ready:
    return QStringLiteral("Version ") + v + QStringLiteral(" installs when you quit.");
  case Kind::Failed:
    return phase.message;
  }
  return {};
}

QString UpdateSettingsView::relativeDate(const QDateTime& when, const QDateTime& now) {
  // The largest unit that is at least one whole step away, as a named form
  // where the language has one ("yesterday", "now").
  const qint64 seconds = now.secsTo(when);
  // a is the distance and sign the direction; every branch counts whole steps of a. For example,
  // 7,200 seconds in the past gives a = 7200, which is below 86400, so offset -2 in hours ("2
  // hours ago").
  const qint64 a = std::llabs(seconds);
  const int sign = seconds < 0 ? -1 : 1;
  double offset = 0;
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  if (a < 60) {
    // Under a minute the signed seconds are passed as they are, which lets the formatter pick a
    // named form such as "now".
    offset = double(seconds);
  } else if (a < 3600) {
    offset = sign * double(a / 60);
    unit = UDAT_REL_UNIT_MINUTE;
  } else if (a < 86400) {
    offset = sign * double(a / 3600);
    unit = UDAT_REL_UNIT_HOUR;
  } else if (a < 7 * 86400) {
    offset = sign * double(a / 86400);
    unit = UDAT_REL_UNIT_DAY;
  } else if (a < 30 * 86400) {
    offset = sign * double(a / (7 * 86400));
    unit = UDAT_REL_UNIT_WEEK;
  } else if (a < 365 * 86400) {
    offset = sign * double(a / (30 * 86400));
    unit = UDAT_REL_UNIT_MONTH;
  } else {
    offset = sign * double(a / (365 * 86400));
    unit = UDAT_REL_UNIT_YEAR;
  }
  UErrorCode status = U_ZERO_ERROR;
  // Made for each call in the current default locale, so a locale change is seen by the next
  // refresh.
  icu::RelativeDateTimeFormatter formatter(icu::Locale::getDefault(), nullptr, UDAT_STYLE_LONG,
                                           UDISPCTX_CAPITALIZATION_NONE, status);
  icu::UnicodeString out;
  // format is skipped when building the formatter failed; either failure falls back to the ISO
  // date of when.
  if (U_SUCCESS(status)) formatter.format(offset, unit, out, status);
  if (U_FAILURE(status)) return when.toString(Qt::ISODate);
  // UnicodeString holds UTF-16 code units like QString, so its buffer is taken over unit for unit.
  return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

} // namespace orrery
