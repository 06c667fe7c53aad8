#include "Reader/ImageProbe.h"

#include "Reader/PageScripts.h"

#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <memory>

namespace bx {

namespace {

constexpr int stepMs = 30;
constexpr int maxSteps = 400;  // the script's own limits end it long before
// After a scroll, a resize or the page being shown, the engine's word on
// visibility comes a frame and at least 100 ms later: asked this often, so
// many times.
constexpr int watchMs = 150;
constexpr int watchSteps = 6;

struct Run {
  QPointer<QWebEnginePage> page;
  std::function<bool()> alive;
  std::function<void(const QStringList&, std::function<void()>)> measured;
  std::function<void()> restored;
  QString script;
  int steps = 0;
  bool first = true;        // the first judgement is still to come
  bool reported = false;    // it has been handed on
  int watchLeft = 0;        // asks left after the last change of the page
  bool watching = false;    // an ask is under way or due
  QPointer<QObject> watcher;
};

void restore(const std::shared_ptr<Run>& run) {
  if (!run->page) return;
  run->page->runJavaScript(PageScripts::call(QStringLiteral("image-probe-restore.js")),
                           QWebEngineScript::ApplicationWorld, [run](const QVariant&) {
    if (run->page && run->alive()) run->restored();
  });
}

bool gone(const std::shared_ptr<Run>& run) {
  if (run->page && run->alive()) return false;
  if (run->watcher) run->watcher->deleteLater();
  return true;
}

void step(const std::shared_ptr<Run>& run);

// Asks again after the page moved: an image that has come into view may
// now be visible.
void kick(const std::shared_ptr<Run>& run) {
  if (gone(run) || run->first) return;
  run->watchLeft = watchSteps;
  if (run->watching) return;
  run->watching = true;
  QTimer::singleShot(watchMs, run->page, [run] { step(run); });
}

void watch(const std::shared_ptr<Run>& run) {
  auto* watcher = new QObject(run->page);
  run->watcher = watcher;
  QObject::connect(run->page, &QWebEnginePage::scrollPositionChanged, watcher, [run] { kick(run); });
  QObject::connect(run->page, &QWebEnginePage::contentsSizeChanged, watcher, [run] { kick(run); });
  QObject::connect(run->page, &QWebEnginePage::visibleChanged, watcher, [run] { kick(run); });
}

void step(const std::shared_ptr<Run>& run) {
  if (gone(run)) return;
  run->page->runJavaScript(run->script, QWebEngineScript::ApplicationWorld, [run](const QVariant& v) {
    if (gone(run)) return;
    const bool answered = v.typeId() == QMetaType::QVariantList;
    if (run->first) {
      if (!answered && ++run->steps < maxSteps) {
        QTimer::singleShot(stepMs, run->page, [run] { step(run); });
        return;
      }
      run->first = false;
      watch(run);
      // On a busy machine the engine's first word may come after the first
      // judgement: asked again for a while, as after a scroll.
      kick(run);
      run->watchLeft = 4 * watchSteps;
    } else if (--run->watchLeft > 0) {
      QTimer::singleShot(watchMs, run->page, [run] { step(run); });
    } else {
      run->watching = false;
    }
    QStringList visible;
    for (const QVariant& url : v.toList()) visible << url.toString();
    // The first answer goes out even when empty: the document has been
    // measured.
    if (visible.isEmpty() && run->reported) return;
    run->reported = true;
    run->measured(visible, [run] { restore(run); });
  });
}

} // namespace

void ImageProbe::measure(QWebEnginePage* page, std::function<bool()> alive,
                         std::function<void(const QStringList&, std::function<void()>)> measured,
                         std::function<void()> restored) {
  auto run = std::make_shared<Run>();
  run->page = page;
  run->alive = std::move(alive);
  run->measured = std::move(measured);
  run->restored = std::move(restored);
  run->script = PageScripts::call(QStringLiteral("image-probe-step.js"), {QString::fromLatin1(placeholderPath)});
  step(run);
}

} // namespace bx
