#pragma once

#include <QStringList>

#include <functional>

class QWebEnginePage;

namespace bx {

// Which remote images of a shown document a person could see, measured as
// the engine draws them: each image keeps its own attributes and the page's
// own styles, and stands in with a local placeholder of its declared size
// (its srcset candidates too, their descriptors kept) until it is judged.
// An image counts when it is drawn larger than 2 x 2 CSS px, inside the
// document, not clipped to 2 px or less, at an effective opacity of 0.1 or
// more, and, where the engine can tell, not hidden by filters, transforms or
// other content. Runs in a world of its own, apart from the page.
struct ImageProbe {
  // Measures `page` and calls `measured` with the addresses of the visible
  // images and a `restore` that puts their own addresses back (the others
  // keep their placeholders); `restored` follows once that is done. Stops
  // as soon as `alive` says the document is gone. When the engine cannot
  // measure, `measured` gets no images.
  static void measure(QWebEnginePage* page, std::function<bool()> alive,
                      std::function<void(const QStringList& visible, std::function<void()> restore)> measured,
                      std::function<void()> restored);
  // The placeholder's path under the document's address, for "W x H" CSS px.
  static constexpr const char* placeholderPath = "/placeholder/";
};

} // namespace bx
