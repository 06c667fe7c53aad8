#include "Platform/KeyboardInput.h"

#include <QGuiApplication>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatforminputcontext.h>
#include <qpa/qplatformintegration.h>

namespace bx {

namespace {

// Left Shift's keysym: a modifier, which a compose table never takes as
// part of a sequence, so the context's state stays as it was.
constexpr quint32 kShiftLeftKeysym = 0xffe1;

QPlatformInputContext* composeContext() {
  QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration();
  QPlatformInputContext* context = integration ? integration->inputContext() : nullptr;
  if (!context || qstrcmp(context->metaObject()->className(), "QComposeInputContext") != 0) return nullptr;
  return context;
}

// What Qt asks before it hands a key to the input context.
bool takesText(QObject* focus) {
  if (!focus) return false;
  QInputMethodQueryEvent query(Qt::ImEnabled);
  QCoreApplication::sendEvent(focus, &query);
  return query.value(Qt::ImEnabled).toBool();
}

// True once the context has been given a key while a text field had the
// focus; it reads its table only then.
bool feedModifier(QPlatformInputContext* context) {
  if (!takesText(qGuiApp->focusObject())) return false;
  QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, 0, kShiftLeftKeysym, 0);
  context->filterEvent(&shift);
  return true;
}

}  // namespace

void KeyboardInput::readComposeTableOnFirstTextFocus() {
  static bool installed = false;
  if (installed || !qGuiApp || !composeContext()) return;
  installed = true;
  auto* watcher = new QObject(qGuiApp);
  QObject::connect(qGuiApp, &QGuiApplication::focusObjectChanged, watcher, [watcher](QObject* focus) {
    if (!takesText(focus)) return;
    // Not inside the focus change itself. The focus may have moved on by
    // then; the next text field's turn comes.
    QTimer::singleShot(0, watcher, [watcher] {
      if (QPlatformInputContext* context = composeContext(); context && feedModifier(context))
        watcher->deleteLater();
    });
  });
}

}  // namespace bx
