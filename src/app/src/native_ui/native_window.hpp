#pragma once
// The desktop handle of one of the program's own SDL windows, for the native window services.
#include "native_ui/foreground_activation.hpp"

struct SDL_Window;

namespace native_ui {

// 0 when the window has no desktop handle (no window, or a video driver without one).
WindowHandle nativeWindowHandle(SDL_Window* window);

}  // namespace native_ui
