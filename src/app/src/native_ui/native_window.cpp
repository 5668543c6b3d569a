#include "native_ui/native_window.hpp"

#include <SDL.h>
#include <SDL_syswm.h>

namespace native_ui {

WindowHandle nativeWindowHandle(SDL_Window* window) {
    if (window == nullptr) {
        return 0;
    }
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) {
        return 0;
    }
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11) {
        return static_cast<WindowHandle>(info.info.x11.window);
    }
#endif
    return 0;
}

}  // namespace native_ui
