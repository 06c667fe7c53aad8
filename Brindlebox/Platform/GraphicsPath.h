#pragma once

#include <QString>

namespace bx {

// How windows and the reader's web views reach the screen. Where GL is
// drawn by the processor (a virtual display, a machine without a driver for
// its graphics), compositing the web views through it costs more than
// drawing them in software: each new page and each frame of a scrolled one
// takes both cores for a while, and the whole window is flushed through GL
// because a web view lives in it. There the web views draw in software and
// the window stays a plain raster one.
namespace GraphicsPath {

// Decides once, after the application exists and before the first web view
// or profile is made. Without the call, the GL path is kept where GL works.
void choose();

// Whether windows that hold web views draw through GL; false before a GL
// context can be made, on platforms whose windows are not GL ones (the
// offscreen one) and once `choose` went for software.
bool windowsUseGL();

// Whether `choose` went for software.
bool software();

// A GL renderer's name that says the processor draws (Mesa's llvmpipe and
// softpipe, its older swrast, the Windows-style "Software Rasterizer").
bool isSoftwareRenderer(const QString& renderer);

} // namespace GraphicsPath
} // namespace bx
