// The reader pane as a user meets it: empty state, header, cards, chips,
// trust line, keyboard, and screenshots in both appearances.

#include "AppTestSupport.h"
#include "Platform/PreviewDialog.h"
#include "Reader/AttachmentFiles.h"
#include "Mime/MIMEParser.h"
#include "Safety/HTMLInspector.h"
#include "Store/ByteCountText.h"
#include "Reader/MailWebView.h"
#include "Reader/MessageReader.h"
#include "Reader/ReaderView.h"
#include "Reader/ReaderMotion.h"
#include "Reader/ReaderPieces.h"
#include "ReaderFixtures.h"
#include "ReaderTestSupport.h"
#include "Platform/Appearance.h"
#include "Platform/ReduceMotion.h"
#include "Platform/WebSandbox.h"
#include "Reader/ReaderPage.h"
#include "Reader/AttachmentList.h"
#include "Reader/ReaderText.h"
#include "Shell/AppPalette.h"
#include "DemoMode/Snapshotter.h"
#include "Store/AppStore.h"
#include "Theme/Theme.h"
#include "Views/SafetyNote.h"
#include "Views/Seal.h"
#include "Views/TextBlock.h"
#include "Views/VaultButton.h"
#include "Views/VaultEmpty.h"

#include <cmath>
#include <memory>
#include <optional>

#include <signal.h>

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QLabel>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QTest>
#include <gtest/gtest.h>
#include "support/Patience.h"

using namespace bx;
using namespace bx::test;

namespace {

// Counts the events of one type the objects it filters receive.
struct EventCount : QObject {
  QEvent::Type type;
  int count = 0;
  explicit EventCount(QEvent::Type t) : type(t) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == type) ++count;
    return false;
  }
};

class ReaderViewTest : public PinnedLook {
protected:
  void SetUp() override {
    PinnedLook::SetUp();
    store_ = std::make_unique<AppStore>();
  }
  void TearDown() override {
    view_.reset();
    store_.reset();
    PinnedLook::TearDown();
  }
  MessageReader* open(const OpenMessage& m, QSize size = {760, 820}) {
    if (!view_) {
      view_ = std::make_unique<ReaderView>(store_.get());
      view_->resize(size);
      view_->show();
    }
    view_->present(std::make_shared<const OpenMessage>(m));
    QApplication::processEvents();
    return view_->reader();
  }
  template <class T>
  T* named(const char* name) {
    QWidget* scope = view_->reader() ? static_cast<QWidget*>(view_->reader()) : view_.get();
    return scope->findChild<T*>(QString::fromLatin1(name));
  }

  std::unique_ptr<AppStore> store_;
  std::unique_ptr<ReaderView> view_;
};

TEST_F(ReaderViewTest, EmptyStateWithoutVisibleMessagesHasNoButton) {
  view_ = std::make_unique<ReaderView>(store_.get());
  ASSERT_NE(view_->emptyState(), nullptr);
  auto* empty = qobject_cast<VaultEmpty*>(view_->emptyState());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->titleBlock()->text(), "Pick a message");
  EXPECT_EQ(empty->textBlock()->text(), "Messages open here with remote images and trackers switched off.");
  auto* open = view_->findChild<VaultButton*>("openNewest");
  EXPECT_TRUE(!open || !open->isVisibleTo(view_.get())) << "no button on screen";
}

TEST_F(ReaderViewTest, HeaderShowsMarkupLiterallyAndTheRightLines) {
  auto* reader = open(sampleMessage());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(named<QLabel>("subject")->text(), "Quarterly <b>report</b> & figures");
  auto* name = named<QLabel>("senderName");
  EXPECT_EQ(name->text(), "Ada <Lovelace>");
  EXPECT_EQ(name->textFormat(), Qt::PlainText);
  auto* email = named<QLabel>("senderEmail");
  ASSERT_NE(email, nullptr);
  EXPECT_EQ(email->palette().color(QPalette::WindowText), Theme::caution.resolved());  // flagged sender
  EXPECT_EQ(named<TextBlock>("toLine")->text(), "to me@example.org, Bob");
  EXPECT_EQ(named<TextBlock>("ccLine"), nullptr);

  struct Case {
    const char* name;
    std::function<void(OpenMessage&)> change;
    QString senderName;
    bool emailLine;
    QString subject;
  };
  const std::vector<Case> cases = {
      {"no From", [](OpenMessage& m) { m.parsed.from.clear(); }, "(unknown sender)", false, {}},
      {"From without name", [](OpenMessage& m) { m.parsed.from = {MailAddress{"", "solo@example.com"}}; },
       "solo@example.com", false, {}},
      {"From with a name and no address", [](OpenMessage& m) { m.parsed.from = {MailAddress{"J\u00f6rg", ""}}; },
       QStringLiteral("J\u00f6rg"), false, {}},
      {"empty subject", [](OpenMessage& m) { m.parsed.subject.clear(); }, "Ada <Lovelace>", true, "(no subject)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenMessage m = sampleMessage("A/B/2026/case" + std::to_string(n++) + ".eml");
    c.change(m);
    open(m);
    EXPECT_EQ(named<QLabel>("senderName")->text(), c.senderName);
    EXPECT_EQ(named<QLabel>("senderEmail") != nullptr, c.emailLine);
    if (!c.subject.isEmpty()) {
      EXPECT_EQ(named<QLabel>("subject")->text(), c.subject);
    }
  }
}

TEST_F(ReaderViewTest, CardsAndTheImagesButton) {
  auto* reader = open(sampleMessage());
  auto notes = reader->notes();
  ASSERT_EQ(notes.size(), 3);
  EXPECT_EQ(notes[0]->tone(), SafetyNote::Tone::Danger);
  EXPECT_EQ(notes[0]->titleBlock()->text(), "This may not be who it says");
  ASSERT_EQ(notes[0]->lineBlocks().size(), 3);
  EXPECT_EQ(notes[1]->titleBlock()->text(), "1 link doesn’t go where it says");
  ASSERT_NE(notes[1]->actionButton(), nullptr);
  EXPECT_EQ(notes[1]->actionButton()->text(), "Show");
  EXPECT_EQ(notes[2]->titleBlock()->text(), "3 trackers blocked");
  ASSERT_NE(notes[2]->actionButton(), nullptr);
  EXPECT_EQ(notes[2]->actionButton()->text(), "Show 2 images");

  // Links list: starts collapsed, opens by the card and by the demo notification.
  EXPECT_EQ(reader->linkList(), nullptr);
  notes[1]->actionButton()->click();
  ASSERT_TRUE(waitUntil([&] { return reader->showLinks(); }, bx::test::patienceMs()));
  ASSERT_NE(reader->linkList(), nullptr);
  EXPECT_EQ(reader->notes()[1]->actionButton()->text(), "Hide");

  // Show images: the path enters the store's set, the button leaves, the card stays
  // and the body reloads under the images-only list.
  reader->notes()[2]->actionButton()->click();
  ASSERT_TRUE(waitUntil([&] { return store_->allowImagesFor().contains(QString::fromStdString(reader->message().record.path)); }, bx::test::patienceMs()));
  QApplication::processEvents();
  ASSERT_EQ(reader->notes().size(), 3);
  EXPECT_EQ(reader->notes()[2]->actionButton(), nullptr);
  EXPECT_EQ(reader->notes()[2]->titleBlock()->text(), "3 trackers blocked");
  ASSERT_TRUE(waitUntil([&] { return reader->webView()->ruleListInForce() == "brindlebox-images-only-2"; }));

  // Another message starts again: links collapsed.
  auto* next = open(sampleMessage("Work/INBOX/2026/other.eml"));
  EXPECT_NE(next, reader);
  EXPECT_FALSE(next->showLinks());
  DemoShowLinks::shared().post();
  EXPECT_TRUE(next->showLinks());

  // The same path again keeps the reader and its state.
  EXPECT_EQ(open(sampleMessage("Work/INBOX/2026/other.eml")), next);
  EXPECT_TRUE(next->showLinks());
}

TEST_F(ReaderViewTest, BodyInputsByKindOfMessage) {
  OpenMessage m = sampleMessage();
  m.parsed.htmlBody = std::string();
  auto body = MessageReader::bodyOf(m, true);
  EXPECT_TRUE(body.isHTML);  // present but empty is still HTML
  EXPECT_TRUE(body.allowRemote);
  m.parsed.htmlBody.reset();
  m.parsed.textBody.reset();
  body = MessageReader::bodyOf(m, true);
  EXPECT_FALSE(body.isHTML);
  EXPECT_FALSE(body.allowRemote);  // plain text never loads images
  EXPECT_TRUE(body.transparent);
  EXPECT_NE(body.html->find("(This message has no text.)"), std::string::npos);
}

// The body the store prepared with its checks is the one the view is given,
// with the message's link warnings and remote content blocked, and the same
// text published again is not loaded again; allowing images gives the view
// the body prepared anew with them.
TEST_F(ReaderViewTest, TheStorePreparedBodyIsShownAndAllowingImagesReplacesIt) {
  OpenMessage m = sampleMessage("Work/INBOX/2026/prepared.eml");
  m.parsed.htmlBody = "<p>Words of the body <img src=\"https://img.example/a.png\" width=\"40\" height=\"40\"></p>";
  m.display = std::make_shared<const std::string>(HTMLInspector::prepareForDisplay(
      *m.parsed.htmlBody, {}, false, HTMLInspector::RemoteImages::placeholders));
  auto* reader = open(m);
  MailWebView* web = reader->webView();
  ASSERT_NE(web, nullptr);
  bool loaded = false;
  QObject::connect(web, &MailWebView::documentLoaded, [&](bool ok) { loaded = ok; });
  ASSERT_TRUE(waitUntil([&] { return loaded; }, bx::test::patienceMs()));
  EXPECT_EQ(web->loadsStarted(), 1);
  EXPECT_EQ(web->ruleListInForce(), "brindlebox-block-remote");
  EXPECT_EQ(web->warnings(), m.report.linkWarnings);
  QString text;
  web->page()->toPlainText([&](const QString& t) { text = t; });
  ASSERT_TRUE(waitUntil([&] { return !text.isEmpty(); }));
  EXPECT_TRUE(text.contains("Words of the body")) << text.toStdString();
  // Published again after a rescan, from a parse of its own: the same text
  // is not loaded again.
  OpenMessage again = m;
  again.display = std::make_shared<const std::string>(*m.display);
  again.copy = CopyStatus::differs(48213, 50000);
  view_->present(std::make_shared<const OpenMessage>(again));
  spin(300);
  EXPECT_EQ(view_->reader(), reader);
  EXPECT_EQ(web->loadsStarted(), 1);

  loaded = false;
  store_->allowImages(QString::fromStdString(m.record.path));
  ASSERT_TRUE(waitUntil([&] { return loaded; }, bx::test::patienceMs()));
  EXPECT_EQ(web->loadsStarted(), 2);
  EXPECT_EQ(web->ruleListInForce(), "brindlebox-images-only-2");
  EXPECT_EQ(web->warnings(), m.report.linkWarnings);
}

TEST_F(ReaderViewTest, OnlyInlinePartsShownInTheBodyStayOutOfTheRow) {
  OpenMessage m = sampleMessage();
  MailAttachment logo;
  logo.id = 2;
  logo.filename = "logo.png";
  logo.mimeType = "image/png";
  logo.contentID = "logo1";
  logo.isInline = true;
  logo.setData("png");
  m.parsed.htmlBody = "<img src=\"cid:logo1\">";
  m.parsed.attachments = {logo};
  auto* reader = open(m);
  EXPECT_TRUE(reader->chips().isEmpty());
  EXPECT_EQ(named<QWidget>("attachments"), nullptr);
  m.parsed.htmlBody = "<p>no picture</p>";
  reader = open(sampleMessage("x/y/z.eml"));
  EXPECT_EQ(reader->chips().size(), 2);
}

TEST_F(ReaderViewTest, TrustLinePopoverListsTheRecordedChecks) {
  auto* reader = open(sampleMessage());
  TrustLine* line = reader->trustLine();
  EXPECT_EQ(line->toolTip(), "Sender checks recorded by your mail provider");
  line->click();
  ASSERT_TRUE(reader->showAuth());
  QStringList badges;
  for (auto* s : line->popover()->findChildren<Seal*>("authBadge")) badges << *s->text();
  EXPECT_EQ(badges, (QStringList{"SPF fail", "DKIM pass", "DMARC softfail"}));
  QTest::keyClick(line->popover(), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return !reader->showAuth(); }, bx::test::patienceMs()));
}

TEST_F(ReaderViewTest, KeyboardReachesTheControlsAndSpacePreviews) {
  auto* reader = open(sampleMessage());
  view_->activateWindow();
  QSet<QWidget*> reached;
  reader->catalogueLabel()->revealButton()->setFocus();
  for (int i = 0; i < 14; ++i) {
    reached.insert(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_TRUE(reached.contains(reader->trustLine()));
  EXPECT_TRUE(reached.contains(reader->notes()[1]->actionButton()));
  EXPECT_TRUE(reached.contains(reader->chips()[0]));
  EXPECT_TRUE(reached.contains(reader->chips()[0]->saveButton()));
  for (auto* button : reader->findChildren<VaultButton*>())
    if (button->text().isEmpty()) {
      EXPECT_FALSE(button->accessibleName().isEmpty());
    }

  AttachmentChip* chip = reader->chips()[1];  // notes.txt
  chip->setFocus();
  QTest::keyClick(chip, Qt::Key_Space);
  ASSERT_NE(reader->preview(), nullptr);
  EXPECT_EQ(reader->preview()->kind(), PreviewDialog::Kind::Text);
  ASSERT_TRUE(reader->quickLookURL().has_value());
  QTest::keyClick(reader->preview(), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return reader->preview() == nullptr; }, bx::test::patienceMs()));
  EXPECT_FALSE(reader->quickLookURL().has_value());
}

TEST_F(ReaderViewTest, SavingToastsOnlyAfterTheFileIsWritten) {
  auto* reader = open(sampleMessage());
  QTemporaryDir dir;
  QString target = dir.filePath("not-a-folder");
  { QFile f(target); f.open(QIODevice::WriteOnly); }
  AttachmentFiles::setChooser([&](const QString&) -> std::optional<QString> { return target + "/x.pdf"; });
  reader->chips()[0]->saveButton()->click();
  EXPECT_FALSE(store_->toast().has_value());
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "saveFailedAlert") w->close();
  target = dir.filePath("Renamed.pdf");
  AttachmentFiles::setChooser([&](const QString&) -> std::optional<QString> { return target; });
  reader->chips()[0]->saveButton()->click();
  ASSERT_TRUE(store_->toast().has_value());
  EXPECT_EQ(store_->toast()->text, "Saved “Renamed.pdf”");
  EXPECT_EQ(store_->toast()->symbol, "arrow.down.circle.fill");
  AttachmentFiles::setChooser(nullptr);
}

// A link whose text names its own look-alike host: the inspector's warning
// reaches the card, and the list names the host in its "xn--" form.
TEST_F(ReaderViewTest, LookalikeHostNamedInItsTextIsWarnedInASCII) {
  OpenMessage m = sampleMessage();
  m.parsed.htmlBody = "<p><a href=\"https://www.p\xd0\xb0ypal.com/login\">www.p\xd0\xb0ypal.com</a></p>";
  m.report = HTMLInspector::inspect(*m.parsed.htmlBody);
  ASSERT_EQ(m.report.linkWarnings.size(), 1u);
  auto* reader = open(m);
  ASSERT_NE(reader->note("linksNote"), nullptr);
  EXPECT_EQ(reader->note("linksNote")->titleBlock()->text(), "1 link doesn’t go where it says");
  reader->setShowLinks(true);
  ASSERT_NE(reader->linkList(), nullptr);
  QStringList texts;
  for (auto* label : reader->linkList()->findChildren<QLabel*>())
    if (!label->text().isEmpty()) texts << label->text();
  EXPECT_EQ(texts, (QStringList{QStringLiteral("p\u0430ypal.com"), "www.xn--pypal-4ve.com"}));
  // Clicks on it meet the same warning.
  EXPECT_TRUE(waitUntil([&] { return reader->webView()->warnings() == m.report.linkWarnings; }, bx::test::patienceMs()));
}

// Transitions run for real here: animations on, Reduce Motion both ways.
TEST_F(ReaderViewTest, PaneTransitionsSlideOrFadeByReduceMotion) {
  open(sampleMessage());
  Motion::setInstant(false);
  struct Case {
    const char* what;
    bool reduce;
    int offset;
    Animation animation;
  };
  const std::vector<Case> cases = {
      {"motion", false, 6, Animation::spring(0.22, 1.0)},
      {"reduce motion", true, 0, Motion::fade},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReduceMotion::shared().setOverride(c.reduce);
    auto* reader = open(sampleMessage("Work/INBOX/2026/t" + std::to_string(n++) + ".eml"));
    PaneTransition* t = view_->transition();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->transition().offset, c.offset);
    EXPECT_EQ(t->transition().animation, c.animation);
    EXPECT_TRUE(t->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The new reader starts below its place (or in it, when fading only)
    // at its full height: it is moved, never resized, so its web view does
    // not draw its page anew on every frame.
    auto* column = dynamic_cast<SlidingColumn*>(view_->layout());
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->slide(), c.offset);
    EXPECT_EQ(reader->geometry().top(), c.offset);
    EXPECT_EQ(reader->height(), view_->height());
    EventCount resizes(QEvent::Resize);
    ASSERT_NE(reader->webView(), nullptr);
    reader->webView()->installEventFilter(&resizes);
    ASSERT_TRUE(waitUntil([&] { return view_->transition() == nullptr; }, bx::test::patienceMs()));
    reader->webView()->removeEventFilter(&resizes);
    EXPECT_EQ(reader->geometry().top(), 0);
    EXPECT_EQ(reader->height(), view_->height());
    EXPECT_EQ(resizes.count, 0);

    // The links list comes and goes with the same rule. It is drawn lower,
    // not laid out taller: the web view below is not resized on every frame.
    reader->setShowLinks(true);
    ASSERT_NE(reader->linkList(), nullptr);
    auto* effect = qobject_cast<PieceFade*>(reader->linkList()->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_LT(effect->opacity(), 0.5);
    EXPECT_EQ(effect->rise(), c.reduce ? 0 : 8);
    EXPECT_EQ(reader->linkList()->layout()->contentsMargins().top(), 0);
    ASSERT_TRUE(waitUntil([&] { return reader->linkList()->graphicsEffect() == nullptr; }, bx::test::patienceMs()));
    EXPECT_EQ(reader->linkList()->layout()->contentsMargins().top(), 0);
    reader->setShowLinks(false);
    EXPECT_EQ(reader->notes()[1]->actionButton()->text(), "Show");
    ASSERT_TRUE(waitUntil([&] { return reader->linkList() == nullptr; }, bx::test::patienceMs()));
  }

  // Back to the empty state: a fade, never a slide.
  ReduceMotion::shared().setOverride(false);
  view_->present(nullptr);
  ASSERT_NE(view_->transition(), nullptr);
  EXPECT_EQ(view_->transition()->transition().offset, 0);
  ASSERT_TRUE(waitUntil([&] { return view_->transition() == nullptr; }, bx::test::patienceMs()));
  Motion::setInstant(true);
}

// Showing a new reader makes its web view's picture, the costliest part of
// an open on this thread. A frame already due when the message opens (the
// screen's, a recording's tick) runs first, with the slide's cover over the
// pane; the reader is shown right after, in its place. Without motion it is
// shown at once.
TEST_F(ReaderViewTest, AFrameDueWhenAMessageOpensRunsBeforeTheNewReaderIsShown) {
  MessageReader* first = open(sampleMessage("Work/INBOX/2026/a.eml"));
  bool loaded = false;
  QObject::connect(first->webView(), &MailWebView::documentLoaded, [&](bool ok) { loaded = ok; });
  ASSERT_TRUE(waitUntil([&] { return loaded; }, bx::test::patienceMs()));
  Motion::setInstant(false);
  EventCount webShows(QEvent::Show);
  bool shownAtTick = true;
  QTimer tick;
  tick.setSingleShot(true);
  tick.setInterval(0);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    MessageReader* r = view_->reader();
    shownAtTick = r->isVisible() || webShows.count > 0;
  });
  // As an open comes: with the view ready made ahead.
  ASSERT_TRUE(waitUntil([&] { return MailWebView::spare() != nullptr; }, bx::test::patienceMs()));
  tick.start();
  view_->present(std::make_shared<const OpenMessage>(sampleMessage("Work/INBOX/2026/b.eml")));
  MessageReader* reader = view_->reader();
  ASSERT_NE(reader->webView(), nullptr);
  reader->webView()->installEventFilter(&webShows);
  ASSERT_TRUE(waitUntil([&] { return reader->isVisible() && !tick.isActive(); }, bx::test::patienceMs()));
  EXPECT_FALSE(shownAtTick) << "the reader was shown before a frame already due";
  EXPECT_EQ(webShows.count, 1);
  ASSERT_NE(view_->transition(), nullptr);
  auto* column = dynamic_cast<SlidingColumn*>(view_->layout());
  ASSERT_TRUE(waitUntil([&] { return reader->geometry().top() == column->slide(); }, bx::test::patienceMs()));
  EXPECT_EQ(reader->height(), view_->height());
  ASSERT_TRUE(waitUntil([&] { return view_->transition() == nullptr; }, bx::test::patienceMs()));
  EXPECT_EQ(reader->geometry(), view_->rect());
  EXPECT_TRUE(reader->webView()->isVisible());

  Motion::setInstant(true);
  view_->present(std::make_shared<const OpenMessage>(sampleMessage("Work/INBOX/2026/c.eml")));
  EXPECT_EQ(view_->transition(), nullptr);
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(view_->reader()->isVisible());
}

// The reader a new message replaces stays, hidden, while the slide plays
// and is gone once it is over, web view and all; one replaced in the middle
// of a slide goes when the next slide ends; without motion it goes at once.
TEST_F(ReaderViewTest, AReplacedReaderIsDeletedOnceTheSlideIsOver) {
  QPointer<MessageReader> first = open(sampleMessage("Work/INBOX/2026/a.eml"));
  ASSERT_TRUE(first && first->webView());
  QPointer<MailWebView> firstWeb = first->webView();
  Motion::setInstant(false);
  QPointer<MessageReader> second = open(sampleMessage("Work/INBOX/2026/b.eml"));
  ASSERT_NE(view_->transition(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(first) << "deleted while the slide plays";
  EXPECT_FALSE(first->isVisible());
  EXPECT_EQ(view_->reader(), second.data());
  ASSERT_TRUE(waitUntil([&] { return view_->transition() == nullptr && !first; }, bx::test::patienceMs()));
  EXPECT_FALSE(firstWeb);

  QPointer<MessageReader> third = open(sampleMessage("Work/INBOX/2026/c.eml"));
  ASSERT_NE(view_->transition(), nullptr);
  QPointer<MessageReader> fourth = open(sampleMessage("Work/INBOX/2026/d.eml"));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(second) << "its slide was cut short";
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->isVisible());
  ASSERT_TRUE(waitUntil([&] { return view_->transition() == nullptr && !third; }, bx::test::patienceMs()));
  EXPECT_EQ(view_->reader(), fourth.data());

  Motion::setInstant(true);
  open(sampleMessage("Work/INBOX/2026/e.eml"));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(fourth);
  EXPECT_EQ(view_->findChildren<MessageReader*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
}

TEST_F(ReaderViewTest, TheImagesButtonFadesOutBeforeTheCardsSettle) {
  auto* reader = open(sampleMessage());
  Motion::setInstant(false);
  VaultButton* button = reader->notes()[2]->actionButton();
  ASSERT_NE(button, nullptr);
  button->click();
  ASSERT_TRUE(waitUntil([&] { return button->graphicsEffect() != nullptr; }, bx::test::patienceMs()));
  EXPECT_EQ(reader->notes().size(), 3);
  ASSERT_TRUE(waitUntil([&] { return reader->notes().size() == 3 && !reader->notes()[2]->actionButton(); }, bx::test::patienceMs()));
  EXPECT_EQ(reader->notes()[2]->titleBlock()->text(), "3 trackers blocked");
  Motion::setInstant(true);
}

TEST_F(ReaderViewTest, ChipFillEasesBetweenRaisedAndHover) {
  auto* reader = open(sampleMessage());
  AttachmentChip* chip = reader->chips()[0];
  auto fillAt = [&] { return chip->grab().toImage().pixelColor(chip->width() / 2, chip->height() - 3); };
  const QColor raised = fillAt();
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  Motion::setInstant(false);
  QApplication::sendEvent(chip, &enter);
  EXPECT_TRUE(chip->isHovered());
  EXPECT_LT(chip->hoverFill(), 1.0);  // on its way, not there at once
  ASSERT_TRUE(waitUntil([&] { return chip->hoverFill() == 1.0; }, bx::test::patienceMs()));
  const QColor hovered = fillAt();
  EXPECT_NE(hovered, raised);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(chip, &leave);
  ASSERT_TRUE(waitUntil([&] { return chip->hoverFill() == 0.0; }, bx::test::patienceMs()));
  EXPECT_EQ(fillAt(), raised);
  Motion::setInstant(true);
}

TEST_F(ReaderViewTest, SubjectIsSelectableAndCutToThreeLines) {
  OpenMessage m = sampleMessage();
  open(m, {420, 560});
  auto* subject = named<QLabel>("subject");
  ASSERT_NE(subject, nullptr);
  EXPECT_TRUE(subject->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_TRUE(subject->textInteractionFlags() & Qt::TextSelectableByKeyboard);
  EXPECT_EQ(subject->textFormat(), Qt::PlainText);
  // Two lines at this width, and a copy still gives the subject as it is.
  EXPECT_EQ(subject->height(), 2 * QFontMetrics(subject->font()).lineSpacing());
  subject->setSelection(0, int(subject->text().size()));
  EXPECT_EQ(subject->selectedText(), "Quarterly <b>report</b> & figures");

  QString words;
  for (int i = 0; i < 80; ++i) words += QStringLiteral("word%1 ").arg(i);
  m.record.path = "Work/INBOX/2026/long.eml";
  m.parsed.subject = words.trimmed().toStdString();
  open(m);
  subject = named<QLabel>("subject");
  const int line = QFontMetrics(subject->font()).lineSpacing();
  EXPECT_EQ(subject->height(), 3 * line);
  EXPECT_EQ(subject->text().count('\n'), 2);
  EXPECT_TRUE(subject->text().endsWith(QStringLiteral("…")));
}

TEST_F(ReaderViewTest, PopoverArrowPointsAtTheTrustLine) {
  auto* reader = open(sampleMessage());
  view_->move(100, 400);
  QApplication::processEvents();
  TrustLine* line = reader->trustLine();
  line->click();
  auto* pop = qobject_cast<AuthPopover*>(line->popover());
  ASSERT_NE(pop, nullptr);
  const QPoint lineCentre = line->mapToGlobal(QPoint(line->width() / 2, 0));
  const QPoint tip = pop->mapToGlobal(pop->arrowTip());
  if (pop->arrowEdge() == Qt::BottomEdge) {
    EXPECT_EQ(tip.y(), lineCentre.y());  // sits right above the line
  } else {
    EXPECT_EQ(tip.y(), line->mapToGlobal(QPoint(0, line->height())).y());
  }
  EXPECT_NEAR(tip.x(), lineCentre.x(), 1);
  if (const QString shots = qEnvironmentVariable("BX_READER_SHOTS"); !shots.isEmpty()) {
    QDir().mkpath(shots);
    pop->grab().save(QDir(shots).filePath(pop->arrowEdge() == Qt::BottomEdge ? "reader-popover-above.png"
                                                                              : "reader-popover-below.png"));
  }
  // The card's corner outside the arrow is cut away, the arrow's tip kept.
  EXPECT_TRUE(pop->mask().contains(pop->arrowTip() + QPoint(0, pop->arrowEdge() == Qt::BottomEdge ? -2 : 2)));
  EXPECT_FALSE(pop->mask().contains(QPoint(1, pop->arrowEdge() == Qt::BottomEdge ? pop->height() - 2 : 1)));
  line->setShowAuth(false);
}

TEST_F(ReaderViewTest, LabelsFollowALiveAppearanceSwitch) {
  auto* reader = open(sampleMessage());
  ASSERT_NE(reader, nullptr);
  reader->setShowLinks(true);
  QApplication::processEvents();
  Appearance::shared().setOverride(ColorScheme::Dark);
  QApplication::processEvents();

  struct Case {
    const char* name;
    ThemeColor color;
  };
  for (const Case& c : {Case{"subject", Theme::ink}, Case{"senderName", Theme::ink},
                        Case{"senderEmail", Theme::caution}, Case{"date", Theme::ink2}, Case{"chipName", Theme::ink}}) {
    SCOPED_TRACE(c.name);
    auto* label = named<QLabel>(c.name);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), c.color.resolve(ColorScheme::Dark));
  }

  // Every other label and drawn icon ends up as a reader built in the dark
  // would draw it.
  MessageReader fresh(store_.get(), std::make_shared<const OpenMessage>(reader->message()));
  fresh.setShowLinks(true);
  QApplication::processEvents();
  const auto switched = reader->findChildren<QLabel*>();
  const auto built = fresh.findChildren<QLabel*>();
  ASSERT_EQ(switched.size(), built.size());
  for (qsizetype i = 0; i < switched.size(); ++i) {
    SCOPED_TRACE(switched[i]->text().toStdString() + " #" + std::to_string(i));
    EXPECT_EQ(switched[i]->palette().color(QPalette::WindowText), built[i]->palette().color(QPalette::WindowText));
    EXPECT_EQ(switched[i]->pixmap().toImage(), built[i]->pixmap().toImage());
  }
  auto rule = [](MessageReader* r) {
    for (auto* w : r->catalogueLabel()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (w->autoFillBackground()) return w;
    return static_cast<QWidget*>(nullptr);
  };
  ASSERT_NE(rule(reader), nullptr);
  EXPECT_EQ(rule(reader)->palette().color(QPalette::Window), Theme::rule.resolve(ColorScheme::Dark));
}

// A file the preview cannot draw: its Save… must still save the bytes of
// the message it came from after the store published a new value of that
// message (which replaces the reader's pieces).
TEST_F(ReaderViewTest, PreviewSavesAfterTheMessageIsPublishedAgain) {
  OpenMessage m = sampleMessage();
  MailAttachment blob;
  blob.id = 2;
  blob.filename = "archive.bin";
  blob.mimeType = "application/octet-stream";
  std::string bytes(4 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char('a' + i % 23);
  blob.setData(std::move(bytes));
  m.parsed.attachments = {blob};
  auto* reader = open(m);
  ASSERT_EQ(reader->chips().size(), 1);
  QTest::mouseClick(reader->chips()[0], Qt::LeftButton, {}, QPoint(30, 10));
  ASSERT_NE(reader->preview(), nullptr);
  QPointer<PreviewDialog> preview = reader->preview();
  ASSERT_TRUE(waitUntil([&] { return preview && !preview->isDecoding(); }, bx::test::patienceMs()));

  OpenMessage again = m;
  again.copy = CopyStatus::differs(100, 200);
  view_->present(std::make_shared<const OpenMessage>(again));
  view_->present(std::make_shared<const OpenMessage>(m));
  // Body work still queued for the first value would keep it alive: let it
  // finish and deliver, so that only the dialog could still hold it.
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(preview);
  EXPECT_EQ(view_->reader()->chips().size(), 1) << "the replaced pieces are gone";

  QTemporaryDir dir;
  const QString target = dir.filePath("saved.bin");
  AttachmentFiles::setChooser([&](const QString& suggested) -> std::optional<QString> {
    EXPECT_EQ(suggested, "archive.bin");
    return target;
  });
  QPushButton* save = nullptr;
  for (auto* b : preview->findChildren<QPushButton*>())
    if (b->text() == "Save…") save = b;
  ASSERT_NE(save, nullptr);
  save->click();
  AttachmentFiles::setChooser(nullptr);
  QFile f(target);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll() == QByteArray::fromStdString(blob.data()));
  ASSERT_TRUE(store_->toast().has_value());
  EXPECT_EQ(store_->toast()->text, "Saved “saved.bin”");
}

// The store publishes the selected message again after a rescan: the same
// value changes nothing on screen, a new value of the same path changes the
// header only; the reader, its page and its state stay.
// A long letter shows its first part while the whole is checked; when the
// whole arrives it takes the first part's place where the person had
// scrolled to, and its links are the ones the view now judges.
TEST_F(ReaderViewTest, TheWholeBodyTakesOverFromItsFirstPartWhereItWasScrolledTo) {
  std::string html = "<p>Opening words <a href=\"https://good.example/a\">read on</a></p>\n";
  while (html.size() < 600'000) html += "<p>A paragraph of the long letter, and nothing more.</p>\n";
  html += "<p>Closing words <a href=\"http://evil.example/\">www.paypal.com</a></p>";
  auto shownOf = [](std::string_view body, OpenMessage m, bool firstPartOnly) {
    auto prepared = HTMLInspector::prepare(body, {}, HTMLInspector::RemoteImages::placeholders);
    m.report = prepared.report;
    m.display = std::make_shared<const std::string>(prepared.document);
    m.displayFacts = readingOf(prepared);
    m.firstPartOnly = firstPartOnly;
    return m;
  };
  OpenMessage base = sampleMessage("Work/INBOX/2026/long.eml");
  base.parsed.htmlBody = html;
  base.parsed.attachments.clear();
  const OpenMessage first = shownOf(std::string_view(html).substr(0, 96'000), base, true);
  const OpenMessage whole = shownOf(html, base, false);

  auto* reader = open(first);
  MailWebView* web = reader->webView();
  ASSERT_NE(web, nullptr);
  int loads = 0;
  QObject::connect(web, &MailWebView::documentLoaded, [&](bool ok) { loads += ok; });
  ASSERT_TRUE(waitUntil([&] { return loads == 1; }));
  const qint64 process = web->page()->renderProcessPid();
  EXPECT_FALSE(web->isLinkTarget(QUrl("http://evil.example/")));
  web->page()->runJavaScript(QStringLiteral("window.scrollTo(0, 1500)"), QWebEngineScript::ApplicationWorld);
  ASSERT_TRUE(waitUntil([&] { return web->page()->scrollPosition().y() >= 1499; }));

  const QString shots = qEnvironmentVariable("BX_READER_SHOTS");
  if (!shots.isEmpty()) {
    QDir().mkpath(shots);
    spin(500);
    view_->grab().save(QDir(shots).filePath("reader-first-part.png"));
  }

  view_->present(std::make_shared<const OpenMessage>(whole));
  ASSERT_TRUE(waitUntil([&] { return loads == 2; }));
  EXPECT_EQ(view_->reader(), reader);
  EXPECT_EQ(web->loadsStarted(), 2);
  // In a new page process the body would be blank from the whole's start
  // until that process has read and drawn it: seconds for a large one.
  EXPECT_EQ(web->page()->renderProcessPid(), process) << "the whole went to a new page process";
  EXPECT_TRUE(web->isLinkTarget(QUrl("http://evil.example/")));
  ASSERT_TRUE(waitUntil([&] { return std::abs(web->page()->scrollPosition().y() - 1500) < 2; }))
      << web->page()->scrollPosition().y();
  QString text;
  web->page()->toPlainText([&](const QString& t) { text = t; });
  ASSERT_TRUE(waitUntil([&] { return !text.isEmpty(); }));
  EXPECT_TRUE(text.contains("Closing words"));
  if (!shots.isEmpty()) {
    spin(500);
    view_->grab().save(QDir(shots).filePath("reader-whole-after-first-part.png"));
  }
}

// The engine's page process can end under a shown body: killed from
// outside, or out of memory on a large document. The body is loaded again
// in a new one rather than left blank under its header, each time that
// happens to a body that had loaded.
TEST_F(ReaderViewTest, ABodyWhosePageProcessEndedIsLoadedAgain) {
  OpenMessage m = sampleMessage();
  m.parsed.htmlBody = "<p>Words that stay on screen.</p>";
  auto* reader = open(m);
  MailWebView* web = reader->webView();
  ASSERT_NE(web, nullptr);
  int loaded = 0, ended = 0;
  QObject::connect(web, &MailWebView::documentLoaded, [&](bool ok) { loaded += ok; });
  QObject::connect(web->page(), &QWebEnginePage::renderProcessTerminated, [&] { ++ended; });
  auto shownText = [&] {
    // Outlives a wait that gave up: a page process gone answers late or never.
    auto text = std::make_shared<std::optional<QString>>();
    web->page()->toPlainText([text](const QString& t) { *text = t; });
    waitUntil([&] { return text->has_value(); }, 5000);
    return text->value_or(QString());
  };
  ASSERT_TRUE(waitUntil([&] { return loaded == 1; }));
  ASSERT_TRUE(shownText().contains("Words that stay on screen."));

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const qint64 pid = web->page()->renderProcessPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return ended == round; }));
    EXPECT_TRUE(waitUntil([&] { return loaded == round + 1; })) << "the body was left blank";
    EXPECT_NE(web->page()->renderProcessPid(), pid);
    EXPECT_TRUE(shownText().contains("Words that stay on screen."));
    EXPECT_EQ(view_->reader(), reader);
    EXPECT_EQ(reader->webView(), web);
  }
}

// One loaded again after its page process ended, whose new process ends
// too before it has loaded, is not loaded a third time: a document that
// ends every process it is given to would start them forever.
TEST_F(ReaderViewTest, ABodyLostAgainBeforeItLoadedIsNotLoadedOnceMore) {
  OpenMessage m = sampleMessage();
  std::string html;
  while (html.size() < 4'000'000) html += "<p>A paragraph of the long letter, and nothing more.</p>\n";
  m.parsed.htmlBody = html;
  auto* reader = open(m);
  MailWebView* web = reader->webView();
  ASSERT_NE(web, nullptr);
  int loaded = 0, ended = 0, lost = 0;
  QObject::connect(web, &MailWebView::documentLoaded, [&](bool ok) { loaded += ok; });
  QObject::connect(web, &MailWebView::documentLost, [&] { ++lost; });
  QObject::connect(web->page(), &QWebEnginePage::renderProcessTerminated, [&] { ++ended; });
  ASSERT_TRUE(waitUntil([&] { return loaded == 1; }));

  const qint64 first = web->page()->renderProcessPid();
  ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0);
  ASSERT_TRUE(waitUntil([&] { return ended == 1; }));
  EXPECT_EQ(lost, 1);
  // The second process, killed while it still reads the document again.
  ASSERT_TRUE(waitUntil([&] {
    const qint64 pid = web->page()->renderProcessPid();
    return loaded > 1 || (pid > 0 && pid != first);
  }));
  ASSERT_EQ(loaded, 1) << "loaded again before its process could be ended";
  const int starts = web->loadsStarted();
  ASSERT_EQ(::kill(pid_t(web->page()->renderProcessPid()), SIGKILL), 0);
  ASSERT_TRUE(waitUntil([&] { return ended == 2; }));
  spin(1000);
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(web->loadsStarted(), starts);
}

TEST_F(ReaderViewTest, TheSameMessageAgainKeepsTheReaderThePageAndTheState) {
  auto* reader = open(sampleMessage());
  ASSERT_TRUE(waitUntil([&] { return reader->webView()->loadsStarted() == 1; }, bx::test::patienceMs()));
  reader->setShowLinks(true);
  reader->trustLine()->click();
  QApplication::processEvents();
  ASSERT_TRUE(reader->showAuth());
  MailWebView* web = reader->webView();
  auto* subject = named<QLabel>("subject");
  QWidget* popover = reader->trustLine()->popover();

  view_->present(std::make_shared<const OpenMessage>(sampleMessage()));
  QApplication::processEvents();
  spin(300);
  EXPECT_EQ(view_->reader(), reader);
  EXPECT_EQ(reader->webView(), web);
  EXPECT_EQ(named<QLabel>("subject"), subject);
  EXPECT_EQ(reader->trustLine()->popover(), popover);
  EXPECT_TRUE(reader->showLinks());
  EXPECT_NE(reader->linkList(), nullptr);
  EXPECT_EQ(web->loadsStarted(), 1);

  OpenMessage verifiedNow = sampleMessage();
  verifiedNow.copy = CopyStatus::differs(48213, 50000);
  view_->present(std::make_shared<const OpenMessage>(verifiedNow));
  QApplication::processEvents();
  spin(300);
  EXPECT_EQ(view_->reader(), reader);
  EXPECT_EQ(reader->webView(), web);
  EXPECT_EQ(reader->catalogueLabel()->seal()->text(), "Copy differs");
  EXPECT_TRUE(reader->showLinks());
  EXPECT_TRUE(reader->showAuth());
  EXPECT_EQ(web->loadsStarted(), 1);
}

// What the user sees for a file that is gone: that it could not be read,
// which file and why; no seal, no size, no empty message.
TEST_F(ReaderViewTest, AnUnreadableFileSaysSoInsteadOfShowingAnEmptyMessage) {
  OpenMessage m;
  m.record = sampleMessage().record;
  m.unreadable = true;
  auto* reader = open(m);
  ASSERT_NE(reader, nullptr);
  auto texts = [&] {
    QStringList out;
    for (auto* label : reader->findChildren<QLabel*>()) if (label->isVisible()) out << label->text();
    for (auto* block : reader->findChildren<TextBlock*>()) if (block->isVisible()) out << block->text();
    return out.join('\n');
  };
  const QString shown = texts();
  EXPECT_TRUE(shown.contains("This message couldn’t be read")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("2026/2026-12-01 Hello abc.eml")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("No such file or directory")) << shown.toStdString();
  for (const char* absent : {"(no subject)", "(unknown sender)", "(This message has no text.)", "Zero KB", "Saved copy"})
    EXPECT_FALSE(shown.contains(QString::fromUtf8(absent))) << absent;
  EXPECT_EQ(reader->catalogueLabel()->seal(), nullptr);
  EXPECT_TRUE(reader->findChildren<Seal*>().isEmpty());
  EXPECT_EQ(reader->webView(), nullptr);
  EXPECT_EQ(reader->trustLine(), nullptr);

  // The file comes back (a backup fetched it again): the message shows.
  view_->present(std::make_shared<const OpenMessage>(sampleMessage()));
  QApplication::processEvents();
  ASSERT_NE(view_->reader()->webView(), nullptr);
  EXPECT_EQ(named<QLabel>("subject")->text(), "Quarterly <b>report</b> & figures");
  EXPECT_NE(view_->reader()->catalogueLabel()->seal(), nullptr);
}

// As root with the engine's sandbox on, the engine would end the
// application at the first page: the body shows as plain text with a note
// on what to do, and no web view is ever made.
TEST_F(ReaderViewTest, WithoutAUsableWebEngineBodiesShowAsPlainTextWithAdvice) {
  WebSandbox::setOverride(true);
  OpenMessage m = sampleMessage();
  m.parsed.textBody = "Plain words for root.";
  auto* reader = open(m, {420, 560});
  // Nor one made ahead for the next message.
  MailWebView::prepareSpare(view_.get());
  spin(2 * ReaderView::kSpareDelayMs);
  WebSandbox::setOverride(std::nullopt);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->webView(), nullptr);
  EXPECT_TRUE(view_->findChildren<QWebEngineView*>().isEmpty());
  EXPECT_EQ(MailWebView::spare(), nullptr);
  ASSERT_NE(reader->plainBody(), nullptr);
  auto* text = reader->plainBody()->findChild<QLabel*>("plainText");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "Plain words for root.");
  auto* note = reader->findChild<SafetyNote*>("sandboxNote");
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->isVisible());
  // Plain text loads no pictures: the images card says what was blocked but
  // offers no button (nor its shortcut) that could only go away.
  SafetyNote* images = reader->note(QStringLiteral("trackerNote"));
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(images->actionButton(), nullptr);
  EXPECT_TRUE(images->toolTip().isEmpty()) << images->toolTip().toStdString();
  // On the smallest pane note and text scroll as one; neither is squeezed.
  auto* scroll = qobject_cast<QScrollArea*>(reader->plainBody());
  ASSERT_NE(scroll, nullptr);
  EXPECT_GE(note->height(), note->minimumSizeHint().height());
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  QApplication::processEvents();
  EXPECT_TRUE(scroll->viewport()->rect().contains(
      QRect(text->mapTo(scroll->viewport(), QPoint(0, 0)), QSize(1, text->height()))))
      << "the text can be scrolled into view";
}

// Text broken by hand at 72 columns keeps its written lines in the reader
// of the smallest window also where it shows as plain text.
TEST_F(ReaderViewTest, WithoutAUsableWebEngineHandBrokenLinesStayAsWritten) {
  WebSandbox::setOverride(true);
  OpenMessage m = sampleMessage();
  m.parsed.htmlBody.reset();
  QStringList lines;
  for (int i = 0; i < 12; ++i)
    lines << QStringLiteral("%1 the quarterly figures came in on Thursday and we found that the").arg(i, 2, 10, QChar('0'));
  m.parsed.textBody = lines.join('\n').toStdString();
  auto* reader = open(m, {508, 700});
  WebSandbox::setOverride(std::nullopt);
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(reader->plainBody(), nullptr);
  auto* text = reader->plainBody()->findChild<QLabel*>("plainText");
  ASSERT_NE(text, nullptr);
  QApplication::processEvents();
  const int lineHeight = QFontMetrics(text->font()).lineSpacing();
  EXPECT_LT(text->heightForWidth(text->width()), (lines.size() + 2) * lineHeight)
      << "written lines broken again at " << text->width() << " px, text of " << text->font().pixelSize() << " px";
  EXPECT_GE(text->font().pixelSize(), ReaderPage::smallestTextPx);
}

// A view made ahead is handed to a reader only once it has started on
// about:blank and if it never loaded a document; one that did is thrown
// away, never shown with another message.
TEST_F(ReaderViewTest, AViewMadeAheadIsTakenReadyOrStartingButNeverUsed) {
  struct Case {
    const char* name;
    bool waitForBlank;
    bool loadADocument;
    bool taken;
    bool keptForLater;
  } cases[] = {
      {"ready", true, false, true, false},
      {"still starting", false, false, true, false},
      {"loaded a document", true, true, false, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view_ = std::make_unique<ReaderView>(store_.get());
    view_->resize(760, 820);
    view_->show();
    MailWebView::prepareSpare(view_.get());
    QPointer<MailWebView> spare = MailWebView::spare();
    ASSERT_NE(spare, nullptr);
    EXPECT_FALSE(spare->isVisible());
    if (c.waitForBlank)
      ASSERT_TRUE(waitUntil([&] {
        return spare->page()->url() == QUrl(QStringLiteral("about:blank")) && !spare->page()->isLoading();
      }));
    if (c.loadADocument) {
      spare->update("<p>someone else's</p>", false, false, {});
      ASSERT_TRUE(waitUntil([&] { return spare->loadsStarted() > 0 && !spare->page()->isLoading(); }));
    }
    MessageReader* reader = open(sampleMessage("Work/INBOX/2026/case" + std::to_string(i++) + ".eml"));
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(reader->webView(), nullptr);
    EXPECT_EQ(reader->webView() == spare.data(), c.taken);
    EXPECT_EQ(MailWebView::spare() == spare.data() && spare, c.keptForLater);
    if (!c.taken && !c.keptForLater) {
      EXPECT_TRUE(waitUntil([&] { return spare.isNull(); }, bx::test::patienceMs())) << "a used view is deleted";
    }
  }
}

TEST(WebSandboxTest, RefusesOnlyRootWithTheSandboxOn) {
  struct Case {
    unsigned uid;
    const char* disable;
    const char* flags;
    bool refuses;
  } cases[] = {
      {1000, "", "", false},
      {0, "", "", true},
      {0, "0", "--disable-sync", true},
      {0, "1", "", false},
      {0, "", "--disable-sync --no-sandbox", false},
      {0, "", "--no-sandboxes", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WebSandbox::refuses(c.uid, c.disable, c.flags), c.refuses) << c.uid << " '" << c.disable << "' " << c.flags;
}

// Thousands of attachments: a few chips and "and K more", which opens the
// whole list over a model; its rows preview and save like the chips.
TEST_F(ReaderViewTest, ManyAttachmentsShowAFewChipsAndTheRestInAList) {
  OpenMessage m = sampleMessage();
  m.parsed.attachments.clear();
  for (int i = 0; i < 5000; ++i) {
    MailAttachment a;
    a.id = i;
    a.filename = "part-" + std::to_string(i) + ".txt";
    a.mimeType = "text/plain";
    a.setData("part " + std::to_string(i) + "\n");
    m.parsed.attachments.push_back(std::move(a));
  }
  auto* reader = open(m);
  EXPECT_EQ(reader->chips().size(), MessageReader::kChipsShown);
  auto* more = named<VaultButton>("moreAttachments");
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->text(), "and 4,994 more");
  EXPECT_TRUE(more->isVisible());
  EXPECT_LE(more->mapTo(view_.get(), QPoint(more->width(), 0)).x(), view_->width()) << "in view at the row's end";
  more->click();
  AttachmentListDialog* list = reader->attachmentList();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->model()->rowCount(), 5000);
  EXPECT_EQ(list->model()->index(4321).data().toString(), "part-4321.txt");

  list->view()->setCurrentIndex(list->model()->index(4321));
  QTest::keyClick(list->view(), Qt::Key_Return);
  ASSERT_NE(reader->preview(), nullptr);
  ASSERT_TRUE(reader->quickLookURL().has_value());
  EXPECT_EQ(QString::fromStdString(reader->quickLookURL()->filename().string()), "part-4321.txt");
  reader->preview()->close();

  QTemporaryDir dir;
  AttachmentFiles::setChooser([&](const QString& suggested) -> std::optional<QString> { return dir.filePath(suggested); });
  list->saveCurrent();
  AttachmentFiles::setChooser(nullptr);
  QFile saved(dir.filePath("part-4321.txt"));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), "part 4321\n");
}

// The store opens a message with its attachments still encoded, to show the
// body first: the chips, the body, and the files saved and previewed must be
// what a full decode gives, and the chips' files are decoded once the body
// has loaded.
TEST_F(ReaderViewTest, AttachmentsLeftEncodedShowAndSaveWhatAFullDecodeGives) {
  std::string pdf;
  for (int i = 0; i < 4000; ++i) pdf += "JVBERi0xLjQKJeLjz9MKMSAwIG9iago8PC9UeXBlL0NhdGFsb2c+PgplbmRvYmoK\r\n";
  const std::string raw =
      "From: Ada <ada@example.org>\r\nTo: me@example.org\r\nSubject: Files\r\n"
      "Date: Tue, 1 Dec 2026 10:00:00 +0000\r\nMessage-ID: <files@example.org>\r\n"
      "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
      "--m\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
      "--r\r\nContent-Type: text/html\r\n\r\n<p>See the files.</p><img src=\"cid:logo1\">\r\n"
      "--r\r\nContent-Type: image/png\r\nContent-ID: <logo1>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\r\n"
      "--r--\r\n"
      "--m\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + pdf +
      "--m\r\nContent-Type: text/csv\r\nContent-Disposition: attachment; filename=figures.csv\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\nname;caf=C3=A9=\r\n;x=3D1\r\n"
      "--m\r\nContent-Type: application/octet-stream; name=notes.txt\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "Sorry, this was never encoded at all, see you.\r\n--m--\r\n";
  QTemporaryDir vault;
  QDir(vault.path()).mkpath("Work/INBOX/2026");
  {
    QFile f(vault.path() + "/Work/INBOX/2026/files.eml");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(raw.data(), qint64(raw.size()));
  }
  qputenv("BRINDLEBOX_ARCHIVE_DIR", vault.path().toUtf8());
  AppStore store;
  ReaderView view(&store);
  view.resize(760, 820);
  view.show();
  store.reloadArchive();
  ASSERT_TRUE(waitUntil([&] { return store.records().size() == 1 && !store.indexing(); }, bx::test::patienceMs()));
  store.setSelectedPath(QStringLiteral("Work/INBOX/2026/files.eml"));
  ASSERT_TRUE(waitUntil([&] { return view.reader() && view.reader()->webView(); }, bx::test::patienceMs()));
  MessageReader* reader = view.reader();
  const ParsedMessage full = MIMEParser::parse(raw);
  const std::vector<MailAttachment> files = full.fileAttachments();
  ASSERT_EQ(files.size(), 3u);
  const QList<AttachmentChip*> chips = reader->chips();
  ASSERT_EQ(chips.size(), 3);
  for (int i = 0; i < 3; ++i) {
    const MailAttachment& a = chips[i]->attachment();
    EXPECT_EQ(a.filename, files[size_t(i)].filename);
    EXPECT_EQ(a.size(), files[size_t(i)].data().size()) << a.filename;
    const QString sizeText = ByteCountText::file(int64_t(files[size_t(i)].data().size()));
    bool shown = false;
    for (auto* label : chips[i]->findChildren<QLabel*>()) shown = shown || label->text() == sizeText;
    EXPECT_TRUE(shown) << a.filename << " " << sizeText.toStdString();
  }
  // The body inlines the image the HTML shows, from the same bytes.
  ASSERT_TRUE(reader->message().display);
  EXPECT_EQ(*reader->message().display,
            HTMLInspector::prepare(*full.htmlBody, full.attachments, HTMLInspector::RemoteImages::placeholders).document);

  ASSERT_TRUE(waitUntil([&] { return reader->webView()->loadsStarted() > 0 && !reader->webView()->page()->isLoading(); },
                        20000));
  EXPECT_TRUE(waitUntil([&] {
    for (auto* chip : reader->chips())
      if (!chip->attachment().isDecoded()) return false;
    return true;
  }, 10000)) << "decoded on a worker once the body has loaded";

  QTemporaryDir saved;
  AttachmentFiles::setChooser([&](const QString& suggested) -> std::optional<QString> { return saved.filePath(suggested); });
  for (int i = 0; i < 3; ++i) {
    chips[i]->saveButton()->click();
    QFile f(saved.filePath(QString::fromStdString(files[size_t(i)].filename)));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << files[size_t(i)].filename;
    EXPECT_TRUE(f.readAll() == QByteArray::fromStdString(files[size_t(i)].data())) << files[size_t(i)].filename;
  }
  AttachmentFiles::setChooser(nullptr);
  reader->previewAttachment(chips[1]->attachment());
  ASSERT_TRUE(reader->quickLookURL().has_value());
  QFile previewed(QString::fromStdString(reader->quickLookURL()->string()));
  ASSERT_TRUE(previewed.open(QIODevice::ReadOnly));
  EXPECT_TRUE(previewed.readAll() == QByteArray::fromStdString(files[1].data()));
  if (reader->preview()) reader->preview()->close();
  qunsetenv("BRINDLEBOX_ARCHIVE_DIR");
}

// The header's time follows the locale's own clock; the file name copies
// whole even while it is cut on screen.
TEST_F(ReaderViewTest, HeaderTimeFollowsTheLocaleAndTheFileNameCopiesWhole) {
  const QLocale before;
  struct Case {
    QLocale locale;
    const char* time;
  } cases[] = {{QLocale(QLocale::German, QLocale::Germany), "12:00"},
               {QLocale(QLocale::English, QLocale::UnitedStates), "12:00\u202FPM"},
               {QLocale(QLocale::English, QLocale::UnitedKingdom), "12:00"}};
  for (const auto& c : cases) {
    QLocale::setDefault(c.locale);
    OpenMessage m = sampleMessage();
    m.parsed.date = Date(std::chrono::seconds(1764590400));  // 2025-12-01 12:00 UTC
    const QString date = ReaderText::headerDate(m);
    EXPECT_TRUE(date.endsWith(QString::fromUtf8(c.time)) || date.endsWith(QString::fromUtf8(c.time).replace(u'\u202F', ' ')))
        << date.toStdString() << " in " << c.locale.name().toStdString();
    EXPECT_FALSE(date.contains(":00:00")) << date.toStdString();
  }
  QLocale::setDefault(before);

  auto* reader = open(sampleMessage("Work/INBOX/2026/2026-12-11 Action required - please confirm your account now.eml"),
                      {420, 560});
  auto* name = reader->catalogueLabel()->findChildren<QLabel*>().value(0);
  for (auto* l : reader->catalogueLabel()->findChildren<QLabel*>())
    if (l->textInteractionFlags() & Qt::TextSelectableByKeyboard) name = l;
  ASSERT_TRUE(name->text().contains(QChar(0x2026))) << name->text().toStdString();
  name->setFocus();
  name->setSelection(0, int(name->text().size()));
  QTest::keyClick(name, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(),
            "2026/2026-12-11 Action required - please confirm your account now.eml");
}

TEST_F(ReaderViewTest, Screenshots) {
  const QString dir = qEnvironmentVariable("BX_READER_SHOTS");
  if (dir.isEmpty()) GTEST_SKIP() << "BX_READER_SHOTS not set";
  QDir().mkpath(dir);
  for (auto scheme : {ColorScheme::Light, ColorScheme::Dark}) {
    Appearance::shared().setOverride(scheme);
    for (QSize size : {QSize(760, 820), QSize(420, 560)}) {
      view_.reset();
      auto* reader = open(sampleMessage(), size);
      reader->setShowLinks(true);
      waitUntil([&] { return reader->webView()->loadsStarted() > 0; }, bx::test::patienceMs());
      spin(1500);
      const QString name = QStringLiteral("%1/reader-%2-%3x%4.png")
                               .arg(dir, scheme == ColorScheme::Light ? "light" : "dark")
                               .arg(size.width())
                               .arg(size.height());
      EXPECT_TRUE(view_->grab().save(name));
      reader->trustLine()->click();
      QApplication::processEvents();
      if (reader->trustLine()->popover())
        reader->trustLine()->popover()->grab().save(QString(name).replace(".png", "-popover.png"));
      reader->trustLine()->setShowAuth(false);
    }
    // Halfway through a change of message.
    Motion::setInstant(false);
    open(sampleMessage("Work/INBOX/2026/next.eml"));
    waitUntil([&] { return view_->transition() && view_->transition()->progress() > 0.4; }, bx::test::patienceMs());
    view_->grab().save(QStringLiteral("%1/reader-transition-%2.png").arg(dir, scheme == ColorScheme::Light ? "light" : "dark"));
    waitUntil([&] { return view_->transition() == nullptr; }, bx::test::patienceMs());
    Motion::setInstant(true);
    view_.reset();
    view_ = std::make_unique<ReaderView>(store_.get());
    view_->resize(760, 820);
    view_->show();
    QApplication::processEvents();
    view_->grab().save(QStringLiteral("%1/reader-empty-%2.png").arg(dir, scheme == ColorScheme::Light ? "light" : "dark"));
  }
}

// The reader's other states, light and dark, at the default and the
// minimum pane size: a plain-text body, a body with blocked images, a file
// that cannot be read, many attachments with their list, and the plain text
// shown while the web engine cannot run.
TEST_F(ReaderViewTest, ScreenshotsOfTheOtherStates) {
  const QString dir = qEnvironmentVariable("BX_READER_SHOTS");
  if (dir.isEmpty()) GTEST_SKIP() << "BX_READER_SHOTS not set";
  QDir().mkpath(dir);
  // The attachment list is a plain dialog: it takes the theme's colours from
  // the application palette, as it does in the application.
  AppPalette::install();
  OpenMessage plain = sampleMessage("Work/INBOX/2026/plain.eml");
  plain.parsed.htmlBody.reset();
  plain.parsed.textBody = "Hello Ada,\n\nThe figures for the quarter are attached. Numbers are up on every line, "
                          "and the new archive keeps every message as a plain file.\n\nSee https://example.org/report "
                          "for the long version.\n\nGrace";
  OpenMessage images = sampleMessage("Work/INBOX/2026/images.eml");
  images.parsed.htmlBody = "<p>Our sale starts today.</p><img src=\"http://127.0.0.1:9/banner.png\" width=\"600\" "
                           "height=\"120\" alt=\"Big sale\"><p>Two more pictures:</p><img src=\"http://127.0.0.1:9/a.png\" "
                           "width=\"120\" height=\"80\"> <img src=\"http://127.0.0.1:9/b.png\" width=\"120\" height=\"80\">";
  OpenMessage gone;
  gone.record = sampleMessage().record;
  gone.unreadable = true;
  OpenMessage many = sampleMessage("Work/INBOX/2026/many.eml");
  many.parsed.attachments.clear();
  for (int i = 0; i < 60; ++i) {
    MailAttachment a;
    a.id = i;
    a.filename = "scan-" + std::to_string(1000 + i) + (i % 3 ? ".pdf" : ".jpg");
    a.mimeType = "application/octet-stream";
    a.setData(std::string(size_t(1000 + 997 * i), 'x'));
    many.parsed.attachments.push_back(std::move(a));
  }
  struct Shot {
    const char* name;
    OpenMessage message;
    bool engineRefuses;
  };
  const std::vector<Shot> shots = {{"plain", plain, false},   {"images", images, false}, {"unreadable", gone, false},
                                   {"attachments", many, false}, {"root", plain, true}};
  for (auto scheme : {ColorScheme::Light, ColorScheme::Dark}) {
    Appearance::shared().setOverride(scheme);
    const QString look = scheme == ColorScheme::Light ? "light" : "dark";
    for (QSize size : {QSize(760, 820), QSize(420, 560)}) {
      for (const Shot& shot : shots) {
        view_.reset();
        WebSandbox::setOverride(shot.engineRefuses);
        auto* reader = open(shot.message, size);
        WebSandbox::setOverride(std::nullopt);
        if (reader->webView()) waitUntil([&] { return reader->webView()->loadsStarted() > 0; }, bx::test::patienceMs());
        spin(1500);
        const QString name =
            QStringLiteral("%1/reader-%2-%3-%4x%5.png").arg(dir, shot.name, look).arg(size.width()).arg(size.height());
        EXPECT_TRUE(Snapshotter::render(view_.get()).save(name));
        if (std::string(shot.name) == "attachments" && size.width() == 760) {
          reader->showAttachmentList();
          spin(300);
          reader->attachmentList()->grab().save(QStringLiteral("%1/reader-attachment-list-%2.png").arg(dir, look));
          reader->attachmentList()->close();
        }
      }
    }
  }
}

} // namespace

// Opening a message paints the new reader (header, cards, monogram) and
// grabs the pane for the slide with every thread of the shared pool held:
// a paint that handed its drawing to the pool would run the hold out, and
// a recorded frame or the person would wait for it on a busy machine.
TEST_F(ReaderViewTest, OpeningAMessagePaintsWithoutWaitingForTheSharedPool) {
  AppPalette::install();
  open(sampleMessage());
  Motion::setInstant(false);
  EXPECT_TRUE(test::runsWithThePoolHeld([&] {
    view_->present(std::make_shared<const OpenMessage>(sampleMessage("Work/INBOX/2026/next.eml")));
    view_->repaint();
    (void)view_->grab();
  }));
  ASSERT_NE(named<SafetyNote>("senderNote"), nullptr);
}

// The slide's picture of the leaving reader is what the window last drew
// of the pane, read from the window's pixels: painting the reader, page and
// all, again would cost the turn a message opens in about ten
// milliseconds. Where a widget the window stacks above covers the pane (a
// toast), only that part of the pane is drawn again, so the toast does not
// go with the picture.
TEST_F(ReaderViewTest, TheLeavingPictureIsWhatTheWindowLastDrewOfThePane) {
  struct Case {
    const char* what;
    bool covered;
  };
  int n = 0;
  for (const Case& c : {Case{"nothing above it", false}, Case{"under a toast", true}}) {
    SCOPED_TRACE(c.what);
    QWidget window;
    window.resize(760, 820);
    auto* view = new ReaderView(store_.get(), &window);
    view->setGeometry(window.rect());
    QWidget* toast = nullptr;
    if (c.covered) {
      toast = new QWidget(&window);
      toast->setAutoFillBackground(true);
      QPalette red = toast->palette();
      red.setColor(QPalette::Window, Qt::red);
      toast->setPalette(red);
      toast->setGeometry(40, 40, 200, 60);
    }
    window.show();
    view->present(std::make_shared<const OpenMessage>(sampleMessage("Work/INBOX/2026/l" + std::to_string(n) + ".eml")));
    MessageReader* leaving = view->reader();
    ASSERT_TRUE(leaving && leaving->webView());
    ASSERT_TRUE(waitUntil([&] { return !leaving->webView()->url().isEmpty() && !leaving->webView()->page()->isLoading(); }));
    spin(300);
    window.repaint();
    QApplication::processEvents();
    // The pane drawn on its own, without anything stacked above it.
    const QImage alone = view->grab().toImage().convertToFormat(QImage::Format_RGB32);

    struct Paints : QObject {
      QWidget* scope;
      int count = 0;
      explicit Paints(QWidget* s) : scope(s) {}
      bool eventFilter(QObject* o, QEvent* e) override {
        auto* w = qobject_cast<QWidget*>(o);
        if (e->type() == QEvent::Paint && w && (w == scope || scope->isAncestorOf(w))) ++count;
        return false;
      }
    } paints(leaving);
    qApp->installEventFilter(&paints);
    Motion::setInstant(false);
    view->present(std::make_shared<const OpenMessage>(sampleMessage("Work/INBOX/2026/n" + std::to_string(n++) + ".eml")));
    qApp->removeEventFilter(&paints);
    PaneTransition* t = view->transition();
    ASSERT_NE(t, nullptr);
    // A copy of its own: one that shared the picture would keep its memory.
    const QImage picture = t->leaving().convertToFormat(QImage::Format_RGB32).copy();
    EXPECT_EQ(picture.size(), alone.size());
    EXPECT_TRUE(picture == alone) << "the picture is not the pane as shown";
    if (!c.covered) EXPECT_EQ(paints.count, 0) << "the leaving reader was painted again";
    if (c.covered) EXPECT_NE(picture.pixel(60, 60), QColor(Qt::red).rgb()) << "the toast went with the picture";
    const uchar* memory = t->leaving().constBits();
    ASSERT_TRUE(waitUntil([&] { return view->transition() == nullptr; }, bx::test::patienceMs()));
    // Once that slide is over, the next picture is written into its memory.
    view->present(std::make_shared<const OpenMessage>(sampleMessage("Work/INBOX/2026/m" + std::to_string(n) + ".eml")));
    ASSERT_NE(view->transition(), nullptr);
    EXPECT_EQ(view->transition()->leaving().constBits(), memory);
    ASSERT_TRUE(waitUntil([&] { return view->transition() == nullptr; }, bx::test::patienceMs()));
    Motion::setInstant(true);
  }
}

// A message opened in the turn the pane is shown or resized, before it was
// drawn at that size: the window holds no pixels of it as it is now, and the
// picture is the pane drawn afresh.
TEST_F(ReaderViewTest, APaneNotDrawnSinceItWasShownOrResizedIsPicturedAfresh) {
  for (const bool resized : {false, true}) {
    SCOPED_TRACE(resized ? "resized" : "shown");
    QWidget window;
    window.resize(760, 820);
    auto* view = new ReaderView(store_.get(), &window);
    view->setGeometry(window.rect());
    window.show();
    if (resized) {
      window.repaint();
      QApplication::processEvents();
      window.resize(600, 700);
      view->setGeometry(window.rect());
    }
    const QImage drawn = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    Motion::setInstant(false);
    view->present(std::make_shared<const OpenMessage>(sampleMessage()));
    PaneTransition* t = view->transition();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->leaving().convertToFormat(QImage::Format_RGB32) == drawn);
    ASSERT_TRUE(waitUntil([&] { return view->transition() == nullptr; }, bx::test::patienceMs()));
    Motion::setInstant(true);
  }
}
