#pragma once
// The desktop's dark or light frame for the main window. On X11 the window asks the window
// manager for the dark or light variant of its decorations (_GTK_THEME_VARIANT); elsewhere
// nothing is done.
#include <SDL.h>

namespace native_ui {

void useDarkTitleBar(SDL_Window* window, bool dark);

}  // namespace native_ui
