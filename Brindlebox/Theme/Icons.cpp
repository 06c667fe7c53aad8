#include "Theme/Icons.h"

#include <QDir>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtMath>
#include <memory>
#include <unordered_map>

static void initIconResources() { Q_INIT_RESOURCE(bx_icons); }

namespace bx {

namespace {

QString resourcePath(const QString& symbol) { return QStringLiteral(":/icons/") + symbol + QStringLiteral(".svg"); }

void ensureResources() {
  static const bool done = [] {
    initIconResources();
    return true;
  }();
  (void)done;
}

QSvgRenderer* renderer(const QString& symbol) {
  ensureResources();
  static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
  auto it = cache.find(symbol);
  if (it == cache.end()) {
    std::shared_ptr<QSvgRenderer> r;
    const QString path = resourcePath(symbol);
    if (QFile::exists(path)) {
      r = std::make_shared<QSvgRenderer>(path);
      if (!r->isValid()) r.reset();
    }
    if (!r) qWarning("bx: no icon for symbol \"%s\"", qPrintable(symbol));
    it = cache.insert(symbol, r);
  }
  return it->get();
}

} // namespace

bool Icons::has(const QString& symbol) {
  ensureResources();
  return QFile::exists(resourcePath(symbol));
}

QStringList Icons::symbols() {
  ensureResources();
  QStringList out;
  for (const QString& f : QDir(QStringLiteral(":/icons")).entryList({QStringLiteral("*.svg")}, QDir::Files))
    out << f.chopped(4);
  return out;
}

qreal Icons::boxSize(qreal fontPixels) { return std::round(fontPixels * 1.2); }

void Icons::paint(QPainter& p, const QRectF& box, const QString& symbol, const QColor& color) {
  QSvgRenderer* r = renderer(symbol);
  if (!r || box.isEmpty() || color.alpha() == 0) return;
  const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  const QSize px = (box.size() * dpr).toSize().expandedTo(QSize(1, 1));
  // Drawing the same symbol at the same size and tint again gives the same
  // image: the window draws its icons on every frame (a sidebar row, the
  // backup card under a scan's counter), and rendering the vector picture
  // each time cost more than the rest of such a frame.
  struct Tinted {
    QString symbol;
    QSize px;
    QRgba64 color;
    qreal dpr;
    bool operator==(const Tinted&) const = default;
  };
  struct TintedHash {
    size_t operator()(const Tinted& k) const {
      return qHashMulti(0, k.symbol, k.px.width(), k.px.height(), quint64(k.color), k.dpr);
    }
  };
  static std::unordered_map<Tinted, QImage, TintedHash> images;
  static qsizetype bytes = 0;
  static constexpr qsizetype kMaxBytes = 4 << 20;
  const Tinted key{symbol, px, color.rgba64(), dpr};
  auto it = images.find(key);
  if (it == images.end()) {
    QImage img(px, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
      QPainter ip(&img);
      ip.setRenderHint(QPainter::Antialiasing);
      QSizeF s = r->defaultSize();
      s.scale(px, Qt::KeepAspectRatio);
      const QRectF target((px.width() - s.width()) / 2, (px.height() - s.height()) / 2, s.width(), s.height());
      r->render(&ip, target);
      ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
      ip.fillRect(img.rect(), color);
    }
    img.setDevicePixelRatio(dpr);
    // Animated sizes and tints would make new keys without end: past its
    // budget the cache starts over.
    if (bytes + img.sizeInBytes() > kMaxBytes) {
      images.clear();
      bytes = 0;
    }
    bytes += img.sizeInBytes();
    it = images.emplace(key, std::move(img)).first;
  }
  p.drawImage(box.topLeft(), it->second);
}

QPixmap Icons::pixmap(const QString& symbol, qreal fontPixels, const QColor& color, qreal dpr) {
  const qreal side = boxSize(fontPixels);
  QPixmap pm(QSize(qCeil(side * dpr), qCeil(side * dpr)));
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  paint(p, QRectF(0, 0, side, side), symbol, color);
  return pm;
}

} // namespace bx
