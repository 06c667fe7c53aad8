#include "Reader/MessageReader.h"

#include "Browser/FileActions.h"

#include "Mime/HTMLText.h"
#include "Platform/Appearance.h"
#include "Platform/PlatformText.h"
#include "Platform/PreviewDialog.h"
#include "Platform/ReduceMotion.h"
#include "Platform/WebSandbox.h"
#include "Platform/RevealFile.h"
#include "Reader/AttachmentFiles.h"
#include "Reader/AttachmentList.h"
#include "Reader/MailWebView.h"
#include "Reader/ReaderMotion.h"
#include "Reader/ReaderHeaderLayout.h"
#include "Reader/ReaderPage.h"
#include "Reader/ReaderPieces.h"
#include "Reader/ReaderText.h"
#include "Isolation/IsolatedHTML.h"
#include "Store/AppStore.h"
#include "Theme/Icons.h"
#include "Theme/Theme.h"
#include "Views/Hairline.h"
#include "Views/Monogram.h"
#include "Views/SafetyNote.h"
#include "Views/TextBlock.h"
#include "Views/VaultButton.h"
#include "Views/VaultEmpty.h"

#include <QApplication>
#include <QBoxLayout>
#include <QThreadPool>
#include <QLabel>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace bx {

namespace {

QFont mono(qreal px, QFont::Weight w = QFont::Normal) { return Theme::Font::system(px, w, true); }

// The attachments row. Chips beyond the pane's width are reached with any
// wheel: a mouse has only the vertical one, so its turns (with or without
// Shift) move the row sideways. Each end that hides chips fades out under a
// chevron; clicking it moves the row by most of its width.
class ChipRow : public QScrollArea {
public:
  static constexpr int edgeWidth = 30;

  explicit ChipRow(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    for (int side = 0; side < 2; ++side) {
      edges_[side] = new Edge(this, side == 0 ? -1 : 1);
      edges_[side]->setObjectName(side == 0 ? QStringLiteral("chipsBefore") : QStringLiteral("chipsAfter"));
    }
    QScrollBar* bar = horizontalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] { placeEdges(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { placeEdges(); });
  }

  void step(int direction) {
    QScrollBar* bar = horizontalScrollBar();
    bar->setValue(bar->value() + direction * std::max(40, viewport()->width() * 4 / 5));
  }

protected:
  void wheelEvent(QWheelEvent* e) override {
    QScrollBar* bar = horizontalScrollBar();
    if (bar->maximum() <= 0) {
      e->ignore();
      return;
    }
    // A turn away from the user (or to the left) shows the chips before.
    const QPoint pixels = e->pixelDelta(), angle = e->angleDelta();
    int delta = 0;
    if (!pixels.isNull()) {
      delta = pixels.x() != 0 ? pixels.x() : pixels.y();
    } else {
      const int turn = angle.x() != 0 ? angle.x() : angle.y();
      delta = turn * bar->singleStep() * QApplication::wheelScrollLines() / 120;
    }
    bar->setValue(bar->value() - delta);
    e->accept();
  }
  void resizeEvent(QResizeEvent* e) override {
    QScrollArea::resizeEvent(e);
    placeEdges();
  }

private:
  class Edge : public QWidget {
  public:
    Edge(ChipRow* row, int direction) : QWidget(row), row_(row), direction_(direction) {
      setCursor(Qt::PointingHandCursor);
      hide();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      const QColor ground = Theme::panel.resolved();
      QColor clear = ground;
      clear.setAlpha(0);
      QLinearGradient fade(direction_ > 0 ? QPointF(0, 0) : QPointF(width(), 0),
                           direction_ > 0 ? QPointF(width() * 0.6, 0) : QPointF(width() * 0.4, 0));
      fade.setColorAt(0, clear);
      fade.setColorAt(1, ground);
      p.fillRect(rect(), fade);
      // The leading chevron is the trailing one mirrored.
      if (direction_ < 0) {
        p.translate(width(), 0);
        p.scale(-1, 1);
      }
      Icons::paint(p, QRectF(width() - 13, height() / 2.0 - 5.5, 11, 11), QStringLiteral("chevron.right"),
                   Theme::ink2.resolved());
    }
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override {
      if (rect().contains(e->position().toPoint())) row_->step(direction_);
      e->accept();
    }

  private:
    ChipRow* row_;
    int direction_;
  };

  void placeEdges() {
    const QScrollBar* bar = horizontalScrollBar();
    const QRect area = viewport()->geometry();
    const int w = std::min(edgeWidth, area.width() / 3);
    edges_[0]->setGeometry(area.left(), area.top(), w, area.height());
    edges_[1]->setGeometry(area.right() + 1 - w, area.top(), w, area.height());
    edges_[0]->setVisible(bar->value() > bar->minimum());
    edges_[1]->setVisible(bar->value() < bar->maximum());
    for (Edge* edge : edges_) edge->raise();
  }

  Edge* edges_[2] = {nullptr, nullptr};
};

// The plain text shown where the web engine cannot start: like the page,
// it gets just small enough for its widest written line, so that lines
// break where they were written.
class WrittenLinesFit : public QObject {
public:
  WrittenLinesFit(QScrollArea* host, QLabel* text, int margins) : QObject(host), host_(host), text_(text), margins_(margins) {
    setObjectName(QStringLiteral("writtenLinesFit"));
    host->viewport()->installEventFilter(this);
  }
  void setText(const QString& text) {
    ems_ = ReaderPage::widestWrittenLine(text);
    fit();
  }

protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Resize) fit();
    return false;
  }

private:
  void fit() {
    const double px = ems_ ? ReaderPage::fittingTextPx(*ems_, host_->viewport()->width() - margins_) : 14.0;
    QFont font = text_->font();
    if (std::abs(font.pixelSize() - px) < 0.5 && font.pixelSize() > 0) return;
    font.setPixelSize(int(std::floor(px)));
    text_->setFont(font);
  }

  QScrollArea* host_;
  QLabel* text_;
  int margins_;
  std::optional<double> ems_;
};

// The attachments that get chips: the first few of those the body does not
// show; the rest are in the list behind "and K more".
std::vector<size_t> chipAttachments(const ParsedMessage& parsed, int most) {
  std::vector<size_t> chips;
  for (size_t i = 0; i < parsed.attachments.size() && int(chips.size()) < most; ++i)
    if (!parsed.isShownInBody(parsed.attachments[i])) chips.push_back(i);
  return chips;
}

}  // namespace

MessageReader::MessageReader(AppStore* store, std::shared_ptr<const OpenMessage> message, QWidget* parent)
    : ThemedWidget(parent), store_(store), message_(std::move(message)) {
  setObjectName(QStringLiteral("MessageReader"));
  root_ = new HeaderFirstLayout(this);
  build();
  if (store_) {
    connect(store_, &AppStore::allowImagesForChanged, this, [this] {
      if (message_->unreadable) return;
      refreshBody();
      // The images button leaves smoothly before the cards settle.
      SafetyNote* card = note(QStringLiteral("trackerNote"));
      VaultButton* button = card ? card->actionButton() : nullptr;
      if (button && imagesAllowed()) {
        QPointer<MessageReader> self(this);
        fadePiece(button, false, {0, motion(Motion::spring)}, [self] {
          if (self) self->rebuildNotes();
        });
        return;
      }
      rebuildNotes();
    });
  }
  connect(&DemoShowLinks::shared(), &DemoShowLinks::posted, this, [this] { setShowLinks(true); });
}

MessageReader::~MessageReader() {
  if (preview_) preview_->close();
  if (list_) list_->close();
}

bool MessageReader::imagesAllowed() const {
  return store_ && store_->allowImagesFor().contains(QString::fromStdString(message_->record.path));
}

bool MessageReader::showAuth() const { return trust_ && trust_->showAuth(); }

MessageReader::BodyInputs MessageReader::bodyOf(const OpenMessage& message, bool imagesAllowed) {
  const auto& parsed = message.parsed;
  // A plain page, with its links from the same answer.
  auto plain = [](IsolatedHTML::PlainPage page) {
    return BodyInputs{std::make_shared<const std::string>(std::move(page.document)), false, true, false,
                      std::make_shared<const HTMLFacts::Shown>(std::move(page.shown))};
  };
  // Its plain text, for a body whose HTML could not be read safely.
  auto plainOfHTML = [&] {
    if (message.htmlUnchecked && message.display)
      return BodyInputs{message.display, false, true, false, message.displayFacts};
    return plain(IsolatedHTML::plainPageOfHTML(*parsed.htmlBody));
  };
  if (parsed.htmlBody) {
    if (message.htmlUnchecked) return plainOfHTML();
    const IsolatedHTML::Body body{message.record.path, message.fileSize, message.record.mtime};
    if (imagesAllowed) {
      auto prepared = IsolatedHTML::prepare(*parsed.htmlBody, parsed.attachments,
                                            HTMLFacts::RemoteImages::allowed, &body);
      if (!prepared) return plainOfHTML();
      return {std::make_shared<const std::string>(std::move(prepared->document)), true, false, true,
              readingOf(*prepared)};
    }
    // The store prepares the blocked document with the checks, from the same parse.
    if (message.display) return {message.display, false, false, true, message.displayFacts};
    auto prepared = IsolatedHTML::prepare(*parsed.htmlBody, parsed.attachments,
                                          HTMLFacts::RemoteImages::placeholders, &body);
    if (!prepared) return plainOfHTML();
    return {std::make_shared<const std::string>(std::move(prepared->document)), false, false, true,
            readingOf(*prepared)};
  }
  return plain(IsolatedHTML::plainPage(parsed.textBody ? *parsed.textBody : "(This message has no text.)"));
}

void MessageReader::build() {
  const OpenMessage& m = *message_;
  notesBox_ = nullptr;
  linkList_ = nullptr;
  trust_ = nullptr;
  label_ = new CatalogueLabel(store_, m, this);
  connect(label_->revealButton(), &QAbstractButton::clicked, this, [this] { reveal(); });
  root_->addWidget(label_);
  if (m.unreadable) {
    buildUnreadable();
    return;
  }

  header_ = new QWidget(this);
  auto* header = new QVBoxLayout(header_);
  header->setContentsMargins(24, 16, 24, 14);
  header->setSpacing(12);

  auto* subject = new SubjectText(m.parsed.subject.empty() ? QStringLiteral("(no subject)")
                                                           : QString::fromStdString(m.parsed.subject),
                                 header_);
  subject->setObjectName(QStringLiteral("subject"));
  header->addWidget(subject);

  // Sender row.
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  const MailAddress* from = m.parsed.from.empty() ? nullptr : &m.parsed.from.front();
  row->addWidget(new Monogram(from ? QString::fromStdString(from->name) : QString(),
                              from ? QString::fromStdString(from->email) : QString(), 30, header_),
                 0, Qt::AlignTop);
  auto* who = new QVBoxLayout;
  who->setSpacing(2);
  auto* name = themedLabel(from ? ReaderText::display(*from) : QStringLiteral("(unknown sender)"),
                           Theme::Font::headline(), Theme::ink, header_);
  name->setObjectName(QStringLiteral("senderName"));
  name->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QLabel* email = nullptr;
  if (from && !from->name.empty() && !from->email.empty()) {
    email = themedLabel(QString::fromStdString(from->email), mono(11),
                        m.senderFlags.empty() ? Theme::ink2 : Theme::caution, header_);
    email->setObjectName(QStringLiteral("senderEmail"));
    email->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  who->addWidget(new SenderLines(name, email, header_));
  auto addressLine = [&](const char* prefix, const std::vector<MailAddress>& list, const char* objectName) {
    if (list.empty()) return;
    QStringList names;
    for (const auto& a : list) names << ReaderText::display(a);
    auto* line = new TextBlock(QString::fromLatin1(prefix) + names.join(", "), header_);
    line->setObjectName(QString::fromLatin1(objectName));
    line->setTextFont(Theme::Font::callout());
    line->setColor(Theme::ink3);
    line->setMaxLines(1);
    who->addWidget(line);
  };
  addressLine("to ", m.parsed.to, "toLine");
  addressLine("cc ", m.parsed.cc, "ccLine");
  row->addLayout(who, 1);
  row->addSpacing(8);
  auto* right = new QVBoxLayout;
  right->setSpacing(4);
  auto* date = themedLabel(ReaderText::headerDate(m), mono(11), Theme::ink2, header_);
  date->setObjectName(QStringLiteral("date"));
  right->addWidget(date, 0, Qt::AlignRight);
  trust_ = new TrustLine(m, header_);
  right->addWidget(trust_, 0, Qt::AlignRight);
  right->addStretch();
  row->addLayout(right);
  header->addLayout(row);

  auto* notesHost = new QWidget(header_);
  notesBox_ = new QVBoxLayout(notesHost);
  notesBox_->setContentsMargins(0, 0, 0, 0);
  notesBox_->setSpacing(6);
  header->addWidget(notesHost);
  rebuildNotes();

  if (m.parsed.fileAttachmentCount() > 0) header->addWidget(attachmentRow());
  hairline(header_, Qt::BottomEdge, Theme::rule);
  root_->addWidget(header_);

  // The body view outlives a rebuild of the pieces above it: the same
  // document is not loaded again.
  if (!web_ && !plainBody_) {
    if (WebSandbox::refusesHere()) {
      plainBody_ = makePlainBody();
    } else {
      web_ = MailWebView::takeSpare(this);
      if (!web_) web_ = new MailWebView(this);
      web_->setMinimumHeight(120);
      connect(web_, &MailWebView::documentLoaded, this, [this] {
        bodyShown_ = true;
        decodeChipsAhead();
      });
      connect(web_, &MailWebView::documentLost, this, [this] { refreshBody(); });
    }
  }
  root_->addWidget(web_ ? static_cast<QWidget*>(web_.data()) : plainBody_.data());
  refreshBody();
}

QWidget* MessageReader::makePlainBody() {
  // The engine would end the application: the text of the message, and
  // what to do to get the message view back. Note and text scroll as one,
  // so that on a short pane neither is cut.
  auto* host = new QScrollArea(this);
  host->setObjectName(QStringLiteral("plainBody"));
  host->setFrameShape(QFrame::NoFrame);
  host->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  host->setWidgetResizable(true);
  host->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  auto* page = new QWidget(host);
  page->setAutoFillBackground(false);
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(24, 14, 24, 18);
  v->setSpacing(10);
  auto* note = new SafetyNote(SafetyNote::Tone::Caution, QStringLiteral("exclamationmark.triangle"), WebSandbox::title(),
                              WebSandbox::advice(), {}, std::nullopt, std::nullopt, page);
  note->setObjectName(QStringLiteral("sandboxNote"));
  v->addWidget(note);
  auto* text = new QLabel(page);
  text->setObjectName(QStringLiteral("plainText"));
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // A long unbroken line wraps at the pane instead of widening the page.
  text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  text->setFont(Theme::Font::system(14));
  followColor(text, Theme::ink);
  v->addWidget(text);
  v->addStretch(1);
  host->setWidget(page);
  new WrittenLinesFit(host, text, 48);
  return host;
}

void MessageReader::buildUnreadable() {
  // The file is gone or cannot be read: say so, in place of an empty header
  // and body, so that nothing looks like a message that was checked.
  const OpenMessage& m = *message_;
  const QString name = ReaderText::relativeName(QString::fromStdString(m.record.path));
  const QString reason = unreadableReason();
  auto* state = new VaultEmpty(QStringLiteral("exclamationmark.triangle"),
                               QStringLiteral("This message couldn’t be read"),
                               name + QStringLiteral("\n") + reason +
                                   QStringLiteral(". It may have been moved or deleted since the vault was scanned."),
                               {}, this);
  state->setObjectName(QStringLiteral("unreadable"));
  state->setAutoFillBackground(false);
  header_ = state;
  root_->addWidget(state);
}

QString MessageReader::unreadableReason() const {
  // Asked of the file system now, in its own words ("No such file or
  // directory", "Permission denied").
  const QString fallback = QStringLiteral("The file could not be read");
  if (!store_) return fallback;
  const auto file = store_->layout().resolve(message_->record.path);
  if (!file) return fallback;
  const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
  ::close(fd);
  return fallback;
}

QWidget* MessageReader::attachmentRow() {
  const OpenMessage& m = *message_;
  auto* scroll = new ChipRow(header_);
  scroll->setObjectName(QStringLiteral("attachments"));
  scroll->setAccessibleName(QStringLiteral("Attachments"));
  auto* strip = new QWidget(scroll);
  strip->setAutoFillBackground(false);
  auto* chips = new QHBoxLayout(strip);
  chips->setContentsMargins(0, 0, 0, 0);
  chips->setSpacing(8);
  // A chip is a handful of widgets: a message with thousands of parts gets
  // the first few chips and the rest in a list over a model. Every action
  // holds the message it points into, so a rebuild never leaves one dangling.
  const std::vector<size_t> chipped = chipAttachments(m.parsed, kChipsShown);
  const int shown = int(chipped.size());
  const int total = int(std::count_if(m.parsed.attachments.begin(), m.parsed.attachments.end(),
                                      [&](const MailAttachment& a) { return !m.parsed.isShownInBody(a); }));
  for (size_t i : chipped) {
    const MailAttachment* a = &m.parsed.attachments[i];
    chips->addWidget(new AttachmentChip(
        *a, [this, keep = message_, a] { previewAttachment(*a, keep); },
        [this, keep = message_, a] { saveAttachment(*a); }, strip));
  }
  chips->addStretch();
  scroll->setWidget(strip);
  scroll->setFixedHeight(strip->sizeHint().height());
  if (total == shown) return scroll;
  // "and K more" stays in view at the row's end, whatever the chips need.
  auto* row = new QWidget(header_);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  scroll->setParent(row);
  h->addWidget(scroll, 1);
  auto* more = new VaultButton(QStringLiteral("and ") + ReaderText::grouped(total - shown) + QStringLiteral(" more"),
                               VaultButtonStyle::Kind::Quiet, true, row);
  more->setObjectName(QStringLiteral("moreAttachments"));
  more->setFocusPolicy(Qt::StrongFocus);
  connect(more, &QAbstractButton::clicked, this, [this] { showAttachmentList(); });
  h->addWidget(more, 0, Qt::AlignVCenter);
  return row;
}

AttachmentListDialog* MessageReader::attachmentList() const { return list_.data(); }

void MessageReader::showAttachmentList() {
  if (list_) {
    list_->raise();
    list_->activateWindow();
    return;
  }
  list_ = new AttachmentListDialog(
      message_, [this](const MailAttachment& a, std::shared_ptr<const OpenMessage> keep) { previewAttachment(a, keep); },
      [this](const MailAttachment& a) { saveAttachment(a); }, this);
  list_->show();
}

QList<SafetyNote*> MessageReader::notes() const {
  QList<SafetyNote*> out;
  if (!notesBox_) return out;
  for (int i = 0; i < notesBox_->count(); ++i)
    if (auto* n = qobject_cast<SafetyNote*>(notesBox_->itemAt(i)->widget())) out << n;
  return out;
}

SafetyNote* MessageReader::note(const QString& name) const {
  // The cards in place now; replaced ones linger until deleted.
  for (SafetyNote* n : notes())
    if (n->objectName() == name) return n;
  return nullptr;
}

QList<AttachmentChip*> MessageReader::chips() const { return findChildren<AttachmentChip*>(); }

void MessageReader::rebuildNotes() {
  if (!notesBox_) return;
  while (QLayoutItem* item = notesBox_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  linkList_ = nullptr;
  const OpenMessage& m = *message_;
  if (m.htmlUnchecked) {
    auto* card = new SafetyNote(SafetyNote::Tone::Caution, QStringLiteral("exclamationmark.triangle"),
                                ReaderText::uncheckedTitle(), ReaderText::uncheckedText(), {}, std::nullopt,
                                std::nullopt, this);
    card->setObjectName(QStringLiteral("uncheckedNote"));
    notesBox_->addWidget(card);
  }
  const QStringList reasons = ReaderText::senderReasons(m);
  if (!reasons.isEmpty()) {
    auto* card = new SafetyNote(m.trust == SenderTrust::failed ? SafetyNote::Tone::Danger : SafetyNote::Tone::Caution,
                                QStringLiteral("person.crop.circle.badge.questionmark"),
                                QStringLiteral("This may not be who it says"), std::nullopt, reasons, std::nullopt,
                                std::nullopt, this);
    card->setObjectName(QStringLiteral("senderNote"));
    card->setProperty("demoAnchor", QStringLiteral("senderNote"));
    notesBox_->addWidget(card);
  }
  const auto& warnings = m.report.linkWarnings;
  if (!warnings.empty()) {
    auto* card = new SafetyNote(
        SafetyNote::Tone::Caution, QStringLiteral("link"), ReaderText::linksTitle(int(warnings.size())),
        QStringLiteral("The text shows one website but the link opens another."), {},
        SafetyNote::Action{showLinks_ ? QStringLiteral("Hide") : QStringLiteral("Show"),
                           [this] { QMetaObject::invokeMethod(this, [this] { setShowLinks(!showLinks_); }, Qt::QueuedConnection); }},
        QStringLiteral("bannerAction"), this);
    card->setObjectName(QStringLiteral("linksNote"));
    notesBox_->addWidget(card);
    if (showLinks_) {
      linkList_ = new QWidget(this);
      linkList_->setObjectName(QStringLiteral("linkList"));
      auto* list = new QVBoxLayout(linkList_);
      list->setContentsMargins(38, 0, 0, 0);
      list->setSpacing(4);
      for (const auto& w : warnings) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        auto* shown = themedLabel(QString::fromStdString(w.shownDomain), mono(11), Theme::ink3, linkList_);
        QFont struck = shown->font();
        struck.setStrikeOut(true);
        shown->setFont(struck);
        line->addWidget(shown);
        auto* arrow = new QLabel(linkList_);
        followAppearance(arrow, [arrow] {
          arrow->setPixmap(
              Icons::pixmap(QStringLiteral("arrow.right"), 11, Theme::ink3.resolved(), arrow->devicePixelRatioF()));
        });
        line->addWidget(arrow);
        line->addWidget(themedLabel(MailWebView::displayHost(w.actualHost), mono(11, QFont::DemiBold), Theme::danger,
                                    linkList_));
        line->addStretch();
        list->addLayout(line);
      }
      notesBox_->addWidget(linkList_);
    }
  }
  const auto& report = m.report;
  if (report.trackerCount > 0 || report.remoteImageCount > 0) {
    const auto text = ReaderText::trackerCard(report);
    std::optional<SafetyNote::Action> action;
    // Bodies that show as plain text (the engine would not start) load no
    // images: a button for them would only go away.
    const bool canLoad = !WebSandbox::refusesHere();
    if (canLoad && report.remoteImageCount >= 1 && !imagesAllowed())
      action = SafetyNote::Action{ReaderText::showImagesTitle(report.remoteImageCount), [this] {
                                    QMetaObject::invokeMethod(this, [this] { allowImages(); }, Qt::QueuedConnection);
                                  }};
    auto* card = new SafetyNote(SafetyNote::Tone::Shield, QStringLiteral("eye.slash"), text.title, text.text, {}, action,
                                QStringLiteral("loadImages"), this);
    card->setObjectName(QStringLiteral("trackerNote"));
    card->setProperty("demoAnchor", QStringLiteral("trackerChip"));
    if (canLoad)
      card->setToolTip(
          PlatformText::localize(QStringLiteral("Load remote pictures with ⇧⌘L. Tracking pixels stay blocked."))
              .toHtmlEscaped());
    notesBox_->addWidget(card);
  }
  notesBox_->parentWidget()->setVisible(notesBox_->count() > 0);
}

void MessageReader::setShowLinks(bool on) {
  if (showLinks_ == on) return;
  showLinks_ = on;
  if (on || !linkList_) {
    rebuildNotes();
    if (linkList_) fadePiece(linkList_, true, ReaderTransition::linkList());
    return;
  }
  // The list leaves first; the cards are rebuilt once it is gone.
  if (SafetyNote* card = note(QStringLiteral("linksNote")); card && card->actionButton())
    card->actionButton()->setText(QStringLiteral("Show"));
  QPointer<MessageReader> self(this);
  fadePiece(linkList_, false, ReaderTransition::linkList(), [self] {
    if (self && !self->showLinks_) self->rebuildNotes();
  });
}

void MessageReader::allowImages() {
  if (store_) store_->allowImages(QString::fromStdString(message_->record.path));
}

void MessageReader::refreshBody() {
  if (plainBody_) {
    auto* text = plainBody_->findChild<QLabel*>(QStringLiteral("plainText"));
    const std::string plain = message_->parsed.plainText();
    text->setText(QString::fromStdString(plain.empty() ? "(This message has no text.)" : plain));
    if (auto* fit = plainBody_->findChild<QObject*>(QStringLiteral("writtenLinesFit"), Qt::FindDirectChildrenOnly))
      static_cast<WrittenLinesFit*>(fit)->setText(text->text());
    bodyShown_ = true;
    decodeChipsAhead();
    return;
  }
  if (!web_) return;
  // Preparing a large body (inlined images) takes seconds: it runs on a
  // worker, and only the newest request reaches the web view.
  const quint64 generation = ++bodyGeneration_;
  QPointer<MessageReader> self(this);
  std::shared_ptr<const OpenMessage> message = message_;
  const bool allowed = imagesAllowed();
  if (message->parsed.htmlBody && !allowed && message->display &&
      message->display->size() <= (!message->htmlUnchecked && message->displayFacts
                                       ? MailWebView::readyInPlaceReadBytes
                                       : MailWebView::readyInPlaceBytes)) {
    // The store prepared this one already (its links and images read with
    // it), and it is small: it goes to the view at once.
    const BodyInputs body = bodyOf(*message, false);
    web_->update(body.html, body.allowRemote, body.transparent, message->report.linkWarnings, std::nullopt,
                 body.facts);
    return;
  }
  QThreadPool::globalInstance()->start([self, generation, message, allowed] {
    auto body = std::make_shared<BodyInputs>(bodyOf(*message, allowed));
    const size_t hash = MailWebView::contentHash(*body->html);
    QMetaObject::invokeMethod(qApp, [self, generation, message, body, hash] {
      if (!self || generation != self->bodyGeneration_ || !self->web_) return;
      self->web_->update(body->html, body->allowRemote, body->transparent,
                         body->isHTML ? message->report.linkWarnings : std::vector<LinkWarning>{}, hash,
                         body->facts);
    }, Qt::QueuedConnection);
  });
}

namespace {

// Whether two values of one path show the same thing; the store publishes
// the same message again after every rescan.
bool nothingShownChanged(const OpenMessage& a, const OpenMessage& b) {
  return a.unreadable == b.unreadable && a.record == b.record &&
         a.fileSize == b.fileSize && a.copy == b.copy && a.trust == b.trust && a.authResults == b.authResults &&
         a.replyTo == b.replyTo && a.senderFlags == b.senderFlags && a.report == b.report &&
         a.htmlUnchecked == b.htmlUnchecked && a.firstPartOnly == b.firstPartOnly &&
         a.parsed.root == b.parsed.root;
}

}  // namespace

void MessageReader::setMessage(std::shared_ptr<const OpenMessage> message) {
  // Same path again: nothing changes unless what it shows changed, and then
  // only the pieces above the body are made again, with the view state kept
  // (links list, provider popover, preview); the body reloads only when its
  // document changed.
  if (nothingShownChanged(*message_, *message)) return;
  const bool auth = showAuth();
  // The whole of a body whose first part is on screen carries on from there.
  if (web_ && message_->firstPartOnly && !message->firstPartOnly) web_->continueNextLoad();
  message_ = std::move(message);
  while (QLayoutItem* item = root_->takeAt(0)) {
    QWidget* w = item->widget();
    if (w && w != web_ && w != plainBody_) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  if (message_->unreadable) {
    for (QWidget* body : {static_cast<QWidget*>(web_), plainBody_.data()}) {
      if (!body) continue;
      body->hide();
      body->deleteLater();
    }
    web_ = nullptr;
    plainBody_ = nullptr;
  }
  build();
  if (auth && trust_) trust_->setShowAuth(true);
  // A body kept from the previous value gives no new load to wait for.
  if (bodyShown_) decodeChipsAhead();
}

void MessageReader::decodeChipsAhead() {
  // The chips' files were left encoded so that the body came first; now
  // that it is on screen they are decoded on a worker, so that a preview or
  // a save finds the bytes ready instead of decoding them on this thread.
  // Only while the message is still shown by someone: a message left
  // behind stops being decoded.
  if (message_->unreadable) return;
  const ParsedMessage& parsed = message_->parsed;
  std::vector<size_t> pending = chipAttachments(parsed, kChipsShown);
  std::erase_if(pending, [&](size_t i) { return parsed.attachments[i].isDecoded(); });
  if (pending.empty()) return;
  std::weak_ptr<const OpenMessage> weak = message_;
  QThreadPool::globalInstance()->start([weak, pending] {
    for (size_t i : pending) {
      const std::shared_ptr<const OpenMessage> m = weak.lock();
      if (!m) return;
      (void)m->parsed.attachments[i].data();
    }
  });
}

void MessageReader::previewAttachment(const MailAttachment& attachment, std::shared_ptr<const OpenMessage> owner) {
  previewedFile_ = AttachmentFiles::temporaryURL(attachment, message_->record.path);
  if (preview_) preview_->close();
  if (!previewedFile_) return;
  // The dialog outlives a new value of this message: its Save… keeps the
  // message it saves from.
  const MailAttachment* a = &attachment;
  if (!owner) owner = message_;
  preview_ = new PreviewDialog(QString::fromStdString(previewedFile_->string()),
                               [this, owner, a] { saveAttachment(*a); }, this);
  connect(preview_, &QObject::destroyed, this, [this] { previewedFile_.reset(); });
  preview_->show();
}

void MessageReader::saveAttachment(const MailAttachment& attachment) {
  const auto name = AttachmentFiles::save(attachment, this);
  if (name && store_)
    store_->showToast(QStringLiteral("Saved “") + *name + QStringLiteral("”"), QStringLiteral("arrow.down.circle.fill"),
                      Theme::seal);
}

void MessageReader::reveal() {
  // The message on screen, not whatever the list selects by now.
  if (!store_) return;
  try {
    FileActions::reveal(QString::fromStdString(store_->layout().url(message_->record.path).string()), window());
  } catch (const std::exception&) {
  }
}

} // namespace bx
