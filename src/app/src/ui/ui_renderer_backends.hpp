// Constructors of the two renderer backends, for the default factory. The backends themselves
// are reached only through IUiRendererBackend.
#pragma once

#include <memory>

#include "ui/ui_renderer.hpp"

namespace zemb {

// The CPU backend: the tiled rasterizer into the SDL window surface ("zemb_cpu_tiles").
std::unique_ptr<IUiRendererBackend> makeSoftwareUiRendererBackend();
// The GPU backend: OpenGL 3.3 through an SDL GL context.
std::unique_ptr<IUiRendererBackend> makeHardwareUiRendererBackend();

}  // namespace zemb
