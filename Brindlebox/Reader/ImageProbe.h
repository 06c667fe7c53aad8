#pragma once

#include <QStringList>

#include <functional>

class QWebEnginePage;

namespace bx {

// Which remote images of a shown document a person could see, as the engine
// itself says: an image loads only when the engine's visibility
// (IntersectionObserver v2) says it is seen, its content box is larger than
// 3 x 3 CSS px, nothing this reading can see hides it (opacity, clips, clip
// paths, masks, blend modes, content-visibility, an object position that
// moves the picture out of its box), and its style is the one the page's
// rules give it with its own attributes, read while its request is still
// refused. It is measured on a local placeholder of its declared size (its
// srcset candidates too, their descriptors kept). An image below the first
// screen is judged again when the page scrolls, resizes or is shown. Runs in
// a world of its own, apart from the page.
struct ImageProbe {
  // Measures `page` and calls `measured` with the addresses of the visible
  // images and a `restore` that puts their own addresses back (the others
  // keep their placeholders); `restored` follows once that is done. Later,
  // each time more images have become visible, the same again with those.
  // Stops as soon as `alive` says the document is gone. When the engine
  // cannot tell visibility, `measured` gets no images.
  static void measure(QWebEnginePage* page, std::function<bool()> alive,
                      std::function<void(const QStringList& visible, std::function<void()> restore)> measured,
                      std::function<void()> restored);
  // The placeholder's path under the document's address, for "W x H" CSS px.
  static constexpr const char* placeholderPath = "/placeholder/";
};

} // namespace bx
