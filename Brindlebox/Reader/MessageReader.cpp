#include "Reader/MessageReader.h"

#include "Mime/HTMLText.h"
#include "Orrery/WindowPixels.h"
#include "Platform/Appearance.h"
#include "Platform/GraphicsPath.h"
#include "Platform/PlatformText.h"
#include "Platform/PreviewDialog.h"
#include "Platform/ReduceMotion.h"
#include "Platform/WebSandbox.h"
#include "Platform/RevealFile.h"
#include "Reader/AttachmentFiles.h"
#include "Reader/AttachmentList.h"
#include "Reader/MailWebView.h"
#include "Reader/ReaderMotion.h"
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
#include <QBackingStore>
#include <QBoxLayout>
#include <QThreadPool>
#include <QLabel>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QOpenGLWidget>
#include <QPaintEngine>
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

// Name and address side by side when they fit, else the address under the
// name.
class SenderLines : public QWidget {
public:
  SenderLines(QLabel* name, QLabel* email, QWidget* parent) : QWidget(parent), name_(name), email_(email) {
    box_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    box_->setContentsMargins(0, 0, 0, 0);
    box_->setSpacing(6);
    box_->addWidget(name_, 0, Qt::AlignBottom);
    if (email_) box_->addWidget(email_, 0, Qt::AlignBottom);
    box_->addStretch();
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  bool sideBySide() const { return box_->direction() == QBoxLayout::LeftToRight; }

protected:
  void resizeEvent(QResizeEvent* e) override {
    const int need = name_->sizeHint().width() + (email_ ? 6 + email_->sizeHint().width() : 0);
    const bool fits = need <= e->size().width();
    box_->setDirection(fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    box_->setSpacing(fits ? 6 : 1);
    QWidget::resizeEvent(e);
  }

private:
  QLabel* name_;
  QLabel* email_;
  QBoxLayout* box_;
};

// The subject: selectable plain text, wrapped, at most three lines, the
// last one cut with an ellipsis.
class SubjectText : public QLabel {
public:
  SubjectText(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(Theme::Font::title());
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setCursor(Qt::IBeamCursor);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The whole subject laid out the way this label lays it out, to know
    // whether it fits in three lines.
    probe_.setTextFormat(Qt::PlainText);
    probe_.setWordWrap(true);
    probe_.setFont(font());
    probe_.setTextInteractionFlags(textInteractionFlags());
    probe_.setText(full_);
    QLabel::setText(full_);
    followColor(this, Theme::ink);
  }
  QString fullText() const { return full_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    return std::min(probe_.heightForWidth(std::max(1, width)), kMaxLines * QFontMetrics(font()).lineSpacing());
  }
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    return {int(std::ceil(TextBlock::idealWidth(full_, font()))), fm.lineSpacing()};
  }
  QSize minimumSizeHint() const override { return {0, QFontMetrics(font()).lineSpacing()}; }

protected:
  void resizeEvent(QResizeEvent* e) override {
    // Within three lines the whole subject stays as it is, so a copy gives
    // it back exactly; past them the shown (cut) lines are the text.
    const int width = std::max(1, e->size().width());
    const bool fits = probe_.heightForWidth(width) <= kMaxLines * QFontMetrics(font()).lineSpacing();
    const QString shown = fits ? full_ : TextBlock::wrap(full_, font(), width, kMaxLines).join('\n');
    if (shown != text()) QLabel::setText(shown);
    QLabel::resizeEvent(e);
  }

private:
  static constexpr int kMaxLines = 3;
  QString full_;
  QLabel probe_;
};

// Strip, header and body from top to bottom: the strip and the header take
// the height they need at this width first, the body what is left but never
// less than 120. When the pane is shorter than that, the body runs past its
// bottom edge; the header is never squeezed.
class ReaderStack : public QLayout {
public:
  explicit ReaderStack(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
  ~ReaderStack() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }
  static constexpr int bodyMinimum = 120;

  void addItem(QLayoutItem* item) override { items_.append(item); }
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int i) const override { return items_.value(i); }
  QLayoutItem* takeAt(int i) override { return i >= 0 && i < items_.size() ? items_.takeAt(i) : nullptr; }
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal | Qt::Vertical; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    int h = 0;
    for (int i = 0; i < items_.size(); ++i) h += i + 1 < items_.size() ? fixedHeight(items_[i], width) : bodyMinimum;
    return h;
  }
  QSize sizeHint() const override { return {400, heightForWidth(400)}; }
  QSize minimumSize() const override {
    int w = 0;
    for (auto* item : items_) w = std::max(w, item->minimumSize().width());
    return {w, 0};
  }
  void setGeometry(const QRect& r) override {
    QLayout::setGeometry(r);
    int y = r.top();
    for (int i = 0; i < items_.size(); ++i) {
      const bool body = i + 1 == items_.size();
      const int h = body ? std::max(bodyMinimum, r.bottom() + 1 - y) : fixedHeight(items_[i], r.width());
      items_[i]->setGeometry(QRect(r.left(), y, r.width(), h));
      y += h;
    }
  }

private:
  static int fixedHeight(QLayoutItem* item, int width) {
    if (item->hasHeightForWidth()) return std::max(item->heightForWidth(width), item->minimumSize().height());
    return std::max(item->sizeHint().height(), item->minimumSize().height());
  }
  QList<QLayoutItem*> items_;
};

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
  root_ = new ReaderStack(this);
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
  // Its plain text, for a body whose HTML could not be read safely.
  auto plainOfHTML = [&] {
    return BodyInputs{message.htmlUnchecked && message.display
                          ? message.display
                          : std::make_shared<const std::string>(
                                IsolatedHTML::plainTextDocument(HTMLText::toPlain(*parsed.htmlBody))),
                      false, true, false};
  };
  if (parsed.htmlBody) {
    if (message.htmlUnchecked) return plainOfHTML();
    const IsolatedHTML::Body body{message.record.path, message.fileSize, message.record.mtime};
    if (imagesAllowed) {
      auto prepared = IsolatedHTML::prepare(*parsed.htmlBody, parsed.attachments,
                                            HTMLInspector::RemoteImages::allowed, &body);
      if (!prepared) return plainOfHTML();
      return {std::make_shared<const std::string>(std::move(prepared->document)), true, false, true};
    }
    // The store prepares the blocked document with the checks, from the same parse.
    if (message.display) return {message.display, false, false, true};
    auto prepared = IsolatedHTML::prepare(*parsed.htmlBody, parsed.attachments,
                                          HTMLInspector::RemoteImages::placeholders, &body);
    if (!prepared) return plainOfHTML();
    return {std::make_shared<const std::string>(std::move(prepared->document)), false, false, true};
  }
  return {std::make_shared<const std::string>(
              IsolatedHTML::plainTextDocument(parsed.textBody ? *parsed.textBody : "(This message has no text.)")),
          false, true, false};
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
      message->display->size() <= MailWebView::readyInPlaceBytes) {
    // The store prepared this one already, and it is small: it goes to the
    // view at once.
    const BodyInputs body = bodyOf(*message, false);
    web_->update(body.html, body.allowRemote, body.transparent, message->report.linkWarnings);
    return;
  }
  QThreadPool::globalInstance()->start([self, generation, message, allowed] {
    auto body = std::make_shared<BodyInputs>(bodyOf(*message, allowed));
    const size_t hash = MailWebView::contentHash(*body->html);
    QMetaObject::invokeMethod(qApp, [self, generation, message, body, hash] {
      if (!self || generation != self->bodyGeneration_ || !self->web_) return;
      self->web_->update(body->html, body->allowRemote, body->transparent,
                         body->isHTML ? message->report.linkWarnings : std::vector<LinkWarning>{}, hash);
    }, Qt::QueuedConnection);
  });
}

namespace {

// Whether two values of one path show the same thing; the store publishes
// the same message again after every rescan.
bool showsSame(const OpenMessage& a, const OpenMessage& b) {
  return a.unreadable == b.unreadable && a.record == b.record &&
         a.fileSize == b.fileSize && a.copy == b.copy && a.trust == b.trust && a.authResults == b.authResults &&
         a.replyTo == b.replyTo && a.senderFlags == b.senderFlags && a.report == b.report &&
         a.htmlUnchecked == b.htmlUnchecked &&
         a.parsed.root == b.parsed.root;
}

}  // namespace

void MessageReader::setMessage(std::shared_ptr<const OpenMessage> message) {
  // Same path again: nothing changes unless what it shows changed, and then
  // only the pieces above the body are made again, with the view state kept
  // (links list, provider popover, preview); the body reloads only when its
  // document changed.
  if (showsSame(*message_, *message)) return;
  const bool auth = showAuth();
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
  quickLookURL_ = AttachmentFiles::temporaryURL(attachment, message_->record.path);
  if (preview_) preview_->close();
  if (!quickLookURL_) return;
  // The dialog outlives a new value of this message: its Save… keeps the
  // message it saves from.
  const MailAttachment* a = &attachment;
  if (!owner) owner = message_;
  preview_ = new PreviewDialog(QString::fromStdString(quickLookURL_->string()),
                               [this, owner, a] { saveAttachment(*a); }, this);
  connect(preview_, &QObject::destroyed, this, [this] { quickLookURL_.reset(); });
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
    RevealFile::reveal(QString::fromStdString(store_->layout().url(message_->record.path).string()));
  } catch (const std::exception&) {
  }
}

// ---- Reader view ---------------------------------------------------------------

ReaderView::ReaderView(AppStore* store, QWidget* parent) : ThemedWidget(parent), store_(store) {
  // The bodies' web views draw through OpenGL. A window that gains its first
  // child of that kind after it is shown is destroyed and made again: it
  // flashes and jumps back to where it first opened. One such child from the
  // start (never shown) makes the window ready for them before it appears.
  if (GraphicsPath::windowsUseGL()) (new QOpenGLWidget(this))->hide();
  layout_ = new SlidingColumn(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  // The next message's web view is made ahead once the shown body has
  // loaded and the pane is still: not while a slide plays, nor in the turn
  // the leaving reader's page is torn down in, so that neither the person
  // nor a recorded frame waits for it. So is the memory for the next
  // slide's picture of the pane.
  spareTimer_.setSingleShot(true);
  spareTimer_.setInterval(kSpareDelayMs);
  showTimer_.setSingleShot(true);
  showTimer_.setInterval(0);
  connect(&showTimer_, &QTimer::timeout, this, [this] {
    if (reader_) reader_->show();
  });
  connect(&spareTimer_, &QTimer::timeout, this, [this] {
    if (PaneTransition* change = transition()) {
      connect(change, &QObject::destroyed, &spareTimer_, qOverload<>(&QTimer::start));
      return;
    }
    MailWebView::prepareSpare(this);
    if (!GraphicsPath::windowsUseGL()) orrery::WindowPixels::makeReady(this, leavingPicture_);
  });
  if (store_) {
    connect(store_, &AppStore::openMessageChanged, this, &ReaderView::sync);
    connect(store_, &AppStore::visibleChanged, this, [this] {
      if (!reader_) showEmpty();
    });
  }
  sync();
}

void ReaderView::sync() { present(store_ ? store_->openMessageShared() : nullptr); }

void ReaderView::present(std::shared_ptr<const OpenMessage> message) {
  if (!message) {
    showEmpty();
    return;
  }
  if (reader_ && reader_->message().record.path == message->record.path) {
    reader_->setMessage(std::move(message));
    return;
  }
  const QImage leaving = snapshot();
  if (empty_) {
    empty_->hide();
    empty_->deleteLater();
    layout_->removeWidget(empty_);
    empty_ = nullptr;
  }
  MessageReader* leavingReader = reader_;
  if (reader_) {
    layout_->removeWidget(reader_);
    reader_->hide();
  }
  spareTimer_.stop();
  reader_ = new MessageReader(store_, std::move(message), this);
  layout_->addWidget(reader_);
  if (MailWebView* web = reader_->webView())
    connect(web, &MailWebView::documentLoaded, &spareTimer_, qOverload<>(&QTimer::start));
  PaneTransition* change = PaneTransition::play(this, layout_, leaving, ReaderTransition::reader());
  // Showing the reader makes its web view's picture at its size: about ten
  // milliseconds of this thread the first time, on top of what building it
  // cost. A frame due meanwhile (the screen's, or a recording's) would wait
  // for both. The slide's first frame covers the pane, so the reader is
  // shown in a later turn, after the timers already due.
  if (change) {
    reader_->hide();
    showTimer_.start();
  }
  if (!leavingReader) return;
  // Tearing down the old reader's web page costs this thread tens of
  // milliseconds; done in the turn after the change it would hold up the
  // slide's first frames, so the hidden reader goes once the slide is over.
  if (change)
    connect(change, &QObject::destroyed, leavingReader, &QObject::deleteLater);
  else
    leavingReader->deleteLater();
}

QImage ReaderView::snapshot() {
  // What the pane shows now, for the transition to fade out.
  if (!isVisible() || Motion::isInstant()) return {};
  if (!reader_ && !empty_) return {};
  // Drawing the whole reader again, page and all, costs this thread about
  // ten milliseconds in the turn a new message opens in; the window holds
  // the pane's pixels already (the pane paints all of them). Web views that
  // draw through GL are not among them. The picture's memory is kept for
  // the next change: fresh memory costs most of what the copy does. A pane
  // not drawn since it was shown or resized has no pixels there yet.
  if (drawn_ && !GraphicsPath::windowsUseGL() && orrery::WindowPixels::shownInto(this, leavingPicture_))
    return leavingPicture_;
  return grab().toImage();
}

PaneTransition* ReaderView::transition() const {
  return findChild<PaneTransition*>(QString(), Qt::FindDirectChildrenOnly);
}

void ReaderView::showEmpty() {
  const bool offersNewest = store_ && !store_->visible().empty();
  // The list changes on every key typed into the search; the empty state
  // only when the list comes to have rows or to have none.
  if (!reader_ && empty_ && emptyOffersNewest_ == offersNewest) return;
  const bool wasReader = reader_ != nullptr;
  const QImage leaving = wasReader ? snapshot() : QImage();
  if (reader_) {
    layout_->removeWidget(reader_);
    reader_->hide();
    reader_->deleteLater();
    reader_ = nullptr;
  }
  if (empty_) {
    layout_->removeWidget(empty_);
    empty_->hide();
    empty_->deleteLater();
  }
  QList<QWidget*> actions;
  emptyOffersNewest_ = offersNewest;
  if (offersNewest) {
    auto* open = new VaultButton(QStringLiteral("Open the Newest"), VaultButtonStyle::Kind::Secondary, false);
    open->setObjectName(QStringLiteral("openNewest"));
    connect(open, &QAbstractButton::clicked, this, [this] {
      if (!store_ || store_->visible().empty()) return;
      store_->setSelectedPath(QString::fromStdString(store_->visible().front()->path));
      store_->openSelected();
    });
    actions << open;
  }
  empty_ = new VaultEmpty(QStringLiteral("envelope.open"), QStringLiteral("Pick a message"),
                          QStringLiteral("Messages open here with remote images and trackers switched off."), actions,
                          this);
  layout_->addWidget(empty_);
  if (wasReader) PaneTransition::play(this, layout_, leaving, ReaderTransition::emptyState());
}

void ReaderView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Only a drawing into the window's pixels counts, not one for a grab.
  if (QBackingStore* store = window()->backingStore();
      store && p.paintEngine() && p.paintEngine()->paintDevice() == store->paintDevice())
    drawn_ = true;
  p.fillRect(rect(), Theme::panel.resolved());
}

void ReaderView::showEvent(QShowEvent* e) {
  drawn_ = false;
  ThemedWidget::showEvent(e);
}

void ReaderView::resizeEvent(QResizeEvent* e) {
  drawn_ = false;
  ThemedWidget::resizeEvent(e);
}

} // namespace bx
