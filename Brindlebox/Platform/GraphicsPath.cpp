#include "Platform/GraphicsPath.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace bx::GraphicsPath {
namespace {

bool chosenSoftware = false;

// Only where the platform draws windows through GL. The offscreen one can
// still make GL contexts when an X display is around, yet a GL widget
// there ends the process at the window's first paint.
bool platformDrawsThroughGL() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland")) ||
         platform == QLatin1String("eglfs");
}

struct Probe {
  bool works = false;
  QString renderer;
};

const Probe& probe() {
  static const Probe result = [] {
    Probe p;
    if (!platformDrawsThroughGL()) return p;
    QOpenGLContext context;
    if (!context.create()) return p;
    p.works = true;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (surface.isValid() && context.makeCurrent(&surface)) {
      if (const auto* name = context.functions()->glGetString(GL_RENDERER))
        p.renderer = QString::fromLatin1(reinterpret_cast<const char*>(name));
      context.doneCurrent();
    }
    return p;
  }();
  return result;
}

} // namespace

bool isSoftwareRenderer(const QString& renderer) {
  for (const char* mark : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
    if (renderer.contains(QLatin1String(mark), Qt::CaseInsensitive)) return true;
  return false;
}

void choose() {
  const Probe& p = probe();
  if (!p.works || !isSoftwareRenderer(p.renderer)) return;
  chosenSoftware = true;
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  // The engine reads its switches when its first profile is made.
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (!flags.contains("--disable-gpu")) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --disable-gpu").trimmed());
}

bool windowsUseGL() { return probe().works && !chosenSoftware; }

bool software() { return chosenSoftware; }

} // namespace bx::GraphicsPath
