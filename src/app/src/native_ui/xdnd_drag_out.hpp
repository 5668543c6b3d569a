#pragma once
// The desktop side of drag-out on this platform: on X11 a real drag source speaking the XDND
// protocol offers the files as "text/uri-list"; elsewhere (Wayland, no X11) every drag fails and
// the drag-out logic reports it.
#include "native_ui/drag_drop/drag_out.hpp"

#include <SDL.h>

#include <memory>

namespace native_ui {

// The service for the program's main window; never null.
std::shared_ptr<zemb::DragDrop::OsDragOut> makeDesktopDragOut(SDL_Window* window);

}  // namespace native_ui
