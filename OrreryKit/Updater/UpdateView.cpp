/*
 * Shows the update window and rebuilds its contents for each phase of the Updater. The icon and
 * title stay for the window's life. refresh empties the detail column and the button row, then
 * fills them again from the phase: a busy or progress bar, notes and hints, and buttons with their
 * actions. addText and addButton put their widgets into those two layouts, and addButton also
 * records the default button that Return and Enter press. Every phaseChanged runs refresh, so the
 * window keeps no widget from an earlier phase.
 */
#include "UpdateView.h"

#include "UpdateError.h"

#include "Updater.h"

#include "Orrery/AppIconView.h"
#include "Orrery/Orrery.h"
#include "Orrery/WindowHost.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace orrery {
namespace {

// Read from the palette at each call, so every refresh uses the current theme's text colour.
QColor secondary(const QWidget* w) {
  QColor c = w->palette().color(QPalette::WindowText);
  c.setAlphaF(0.6);
  return c;
}

// The loop ends when takeAt(0) returns null, that is, once the layout is empty.
void clear(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // A button may be clearing its own row from its click: let it finish.
      w->hide();
      // Taken out of the widget tree now so the new contents lay out without it; deleteLater frees
      // it once control is back in the event loop.
      w->setParent(nullptr);
      w->deleteLater();
    }
    // Deleting the layout item does not delete its widget; that is left to deleteLater above.
    delete item;
  }
}

} // namespace

UpdateView::UpdateView(Updater& updater, QWidget* parent) : QWidget(parent), updater_(updater) {
  setAutoFillBackground(true);
  auto* stack = new QVBoxLayout(this);
  stack->setSpacing(14);
  stack->setContentsMargins(26, 30, 26, 20);
  stack->addWidget(new AppIconView(64, this), 0, Qt::AlignHCenter);

  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("title"));
  title_->setTextFormat(Qt::PlainText);
  title_->setAlignment(Qt::AlignCenter);
  title_->setWordWrap(true);
  QFont f = title_->font();
  f.setPixelSize(18);
  f.setBold(true);
  title_->setFont(f);
  stack->addWidget(title_);

  detail_ = new QWidget(this);
  detail_->setObjectName(QStringLiteral("detail"));
  detailLayout_ = new QVBoxLayout(detail_);
  detailLayout_->setContentsMargins(0, 0, 0, 0);
  detailLayout_->setSpacing(8);
  stack->addWidget(detail_);

  stack->addSpacing(4);
  buttons_ = new QWidget(this);
  buttons_->setObjectName(QStringLiteral("buttons"));
  buttonLayout_ = new QHBoxLayout(buttons_);
  buttonLayout_->setContentsMargins(0, 0, 0, 0);
  stack->addWidget(buttons_, 0, Qt::AlignHCenter);

  // A kit window is no dialog, so Qt gives its default button no key of its
  // own: Return and Enter press it here.
  for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    // WindowShortcut: the keys work anywhere in the window, not only while this view has focus.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
      // defaultButton_ is null when a phase has no default, and a hidden button is never pressed.
      if (defaultButton_ && defaultButton_->isVisible()) defaultButton_->click();
    });
  }

  connect(&updater_, &Updater::phaseChanged, this, &UpdateView::refresh);
  refresh();
}

QLabel* UpdateView::addText(const QString& text, int pixelSize, const QColor& color, const char* name) {
  auto* label = new QLabel(text, detail_);
  label->setObjectName(QLatin1String(name));
  // Notes and messages come from outside: never read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  QFont f = label->font();
  f.setPixelSize(pixelSize);
  label->setFont(f);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, color);
  label->setPalette(pal);
  detailLayout_->addWidget(label);
  return label;
}

void UpdateView::addButton(const QString& text, bool isDefault, const std::function<void()>& action) {
  auto* button = new QPushButton(text, buttons_);
  button->setDefault(isDefault);
  // Set on the default button only, so no other button takes Return while it has focus.
  button->setAutoDefault(isDefault);
  if (isDefault) defaultButton_ = button;
  // The action runs with this view as context, so the connection ends with the view.
  connect(button, &QPushButton::clicked, this, action);
  buttonLayout_->addWidget(button);
}

void UpdateView::refresh() {
  using Kind = Updater::Phase::Kind;
  const Updater::Phase& phase = updater_.phase();
  const QString n = Orrery::appName();
  const QString c = updater_.currentVersion();
  const QString v = phase.feed ? phase.feed->version : QString();
  clear(detailLayout_);
  clear(buttonLayout_);
  // Cleared before the buttons are rebuilt: the old default is already scheduled for deletion.
  defaultButton_ = nullptr;

  // Closes the hosting window by its id, not only this view.
  auto closeWindow = [] { WindowHost::close(QLatin1String(windowId)); };
  auto notes = [&] {
    // The feed's notes when it has them; otherwise "You have " followed by the running version.
    return phase.feed && phase.feed->notes ? *phase.feed->notes : QStringLiteral("You have ") + c + u'.';
  };

  switch (phase.kind) {
  case Kind::Idle:
  case Kind::Checking: {
    title_->setText(QStringLiteral("Checking for updates\u2026"));
    auto* spinner = new QProgressBar(detail_);
    spinner->setObjectName(QStringLiteral("spinner"));
    // A range of 0 to 0 makes QProgressBar show a busy indicator instead of a fraction.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 8);
    detailLayout_->addWidget(spinner, 0, Qt::AlignHCenter);
    break;
  }
  case Kind::UpToDate:
    title_->setText(QStringLiteral("You\u2019re up to date"));
    addText(n + u' ' + c + QStringLiteral(" is the newest version."), 13, secondary(this), "message");
    break;
  case Kind::Available:
    title_->setText(n + u' ' + v + QStringLiteral(" is available"));
    addText(notes(), 12, secondary(this), "notes");
    // The orange hint appears only when the updater cannot replace its own folder; the Download &&
    // Install button below depends on the same test.
    if (!updater_.canInstallInPlace()) {
      // A folder that holds more than the application says so: moving it
      // somewhere writable would not help.
      const QString notOwn = updater_.notOwnFolder();
      // With no reason from notOwnFolder, the localized advice to move the app is shown; otherwise
      // that reason is shown instead.
      addText(notOwn.isEmpty() ? Orrery::localize(QStringLiteral("Move ") + n +
                                                  QStringLiteral(" to your Applications folder to get updates "
                                                                 "automatically."))
                               : notOwn,
              10, QColor(255, 149, 0), "hint");
    }
    break;
  case Kind::Downloading: {
    title_->setText(QStringLiteral("Downloading ") + n + u' ' + v + u'\u2026');
    auto* bar = new QProgressBar(detail_);
    bar->setObjectName(QStringLiteral("progress"));
    bar->setRange(0, 1000);
    // Thousandths of the whole: progress 0.4567 fills 456 of 1000.
    bar->setValue(int(std::clamp(phase.progress, 0.0, 1.0) * 1000));
    bar->setTextVisible(false);
    bar->setFixedWidth(260);
    detailLayout_->addWidget(bar, 0, Qt::AlignHCenter);
    break;
  }
  case Kind::Ready:
    title_->setText(n + u' ' + v + QStringLiteral(" is ready"));
    addText(notes(), 12, secondary(this), "notes");
    if (updater_.installWasInterrupted())
      addText(QStringLiteral("It wasn\u2019t installed when you last quit ") + n + QStringLiteral(", because ") + n +
                  QStringLiteral(" was still running a minute later."),
              12, secondary(this), "interrupted");
    addText(QStringLiteral("It installs automatically the next time you quit ") + n + u'.', 12, secondary(this),
            "readyNote");
    break;
  case Kind::Failed:
    // A copy built without a feed was asked to check: nothing went wrong,
    // it only cannot update, and the message says why.
    title_->setText(updater_.feedURL() ? QStringLiteral("Update problem") : UpdateMessages::noFeedTitle);
    addText(phase.message, 13, secondary(this), "message");
    break;
  }

  // A second switch over the same kind, for the buttons; Downloading gets none, so the row is
  // hidden.
  switch (phase.kind) {
  case Kind::Available: {
    addButton(QStringLiteral("Later"), false, closeWindow);
    // Copied so that each action keeps this feed after the phase moves on.
    const UpdateFeed feed = *phase.feed;
    // Offered only with a download address, a folder the updater may replace and a public key for
    // the signature; lacking any of them, the page is offered instead.
    if (feed.download && updater_.canInstallInPlace() && updater_.publicKey()) {
      // "&&": a single "&" would mark the next letter as a shortcut.
      addButton(QStringLiteral("Download && Install"), true, [this, feed] { updater_.download(feed); });
    } else {
      addButton(QStringLiteral("Open Download Page"), true, [feed, closeWindow] {
        // Only a web page: a file: or custom-scheme address could start a program.
        if (const auto url = httpsURL(feed.url)) QDesktopServices::openUrl(*url);
        closeWindow();
      });
    }
    break;
  }
  case Kind::Downloading:
    break;
  case Kind::Ready:
    addButton(QStringLiteral("Later"), false, closeWindow);
    addButton(QStringLiteral("Restart Now"), true, [this] { updater_.installAndRelaunch(); });
    break;
  // Idle, Checking, UpToDate and Failed all end in a single OK that closes the window.
  default:
    addButton(QStringLiteral("OK"), true, closeWindow);
    break;
  }
  // Hidden when empty, so the Downloading view keeps no empty button row.
  buttons_->setVisible(buttonLayout_->count() > 0);
}

} // namespace orrery
