#pragma once

#include <QImage>

class QWidget;

namespace orrery {

// What a window last drew, read from its raster backing store instead of
// drawing it all again: a copy costs a fraction of a millisecond where a
// widget's grab() paints every child anew.
namespace WindowPixels {

// `w`'s size in device pixels, as its window's backing store holds it.
QSize physicalSize(const QWidget* w);

// The backing store's image of `window` when it is a raster one that holds
// all of it; null otherwise.
const QImage* backing(QWidget* window);

// `w` as its window last drew it, written into `picture` (device pixels,
// ratio set). Its memory is written over where `picture` holds the only
// reference to an image of that size and format: fresh memory for a
// picture this size costs a page fault every 4 KiB, which is most of the
// copy's time. False, and `picture` untouched, where the window has no
// raster backing store or `w` is hidden or reaches outside the window.
// Where a widget the window stacks above `w` (a toast, a popover) overlaps
// it, `w` is drawn again in that part, so the picture holds `w` alone:
// exact for a widget that paints every pixel of its own. Widgets that draw
// through GL inside `w` are not in the window's pixels: the caller knows
// whether there are any.
bool shownInto(QWidget* w, QImage& picture);

// Makes `picture` ready for `shownInto(w, picture)` at `w`'s present size,
// and writes every page of it. Once a process has forked (a web engine
// starting its helpers), each page it wrote before faults again on its next
// write; done while idle, the copy later finds its memory ready.
void makeReady(QWidget* w, QImage& picture);

} // namespace WindowPixels

} // namespace orrery
