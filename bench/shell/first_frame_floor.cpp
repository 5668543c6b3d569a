// The floor of the first frame on this machine: the least a program built on the same windowing
// library does before its window can be mapped (the library's start, a hidden window, one cleared
// frame, text input, then the window shown), started the way the program is, so that
// bench_first_frame_mapped can time it beside the program and tell how much of the program's
// time is its own. Like the program on a display without a GPU, it presents through the plain
// framebuffer, and on a display without a session bus it names one nothing answers for the
// length of the library's start, so that no bus search forks the process.
//
//   bench_first_frame_mapped bench_first_frame_floor [runs]
#include <SDL.h>

#include <cstdlib>

int main() {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    const bool noBus = std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr;
    if (noBus) setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/first-frame-floor", 1);
    const int started = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    if (noBus) unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (started != 0) return 1;
    SDL_Window* window = SDL_CreateWindow("first frame floor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1280,
                                          800, SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE);
    if (window == nullptr) return 1;
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (surface == nullptr) return 1;
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 30, 30, 34));
    SDL_UpdateWindowSurface(window);
    SDL_StartTextInput();
    SDL_ShowWindow(window);
    for (SDL_Event event; SDL_WaitEvent(&event) && event.type != SDL_QUIT;) {
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
