// The one place where the names this program uses for its windowing library and immediate-mode
// UI meet the versions installed here (SDL 2.26, Dear ImGui 1.86). Everything else includes this
// header and reads the same whatever the versions underneath.
//
// Multi-viewport pop-out windows are not available in this UI library version: pop-outs stay
// inside the main window, which is the renderers' "platform windows unsupported" path.
#pragma once

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>

#include <cstdint>

namespace zemb::imgui_compat {

// Only drivers that put a window on the user's desktop. Without this list the windowing library
// falls back to its offscreen driver when the display cannot be reached, and the program would run
// with no window anyone can see. A driver named in SDL_VIDEODRIVER still takes precedence.
inline void restrictToDesktopVideoDrivers() { SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland"); }

// The main window is created with these flags so that either renderer backend can draw into it
// (the OpenGL context needs them; the CPU backend's window surface works with them as well).
inline constexpr uint32_t kRendererWindowFlags = SDL_WINDOW_OPENGL;

// The window surface is presented through the windowing library's plain framebuffer instead of
// an OpenGL texture (when the OpenGL driver itself draws on the CPU). Before the first surface.
inline void usePlainWindowFramebuffer() { SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0"); }

// The platform backend for a window drawn by a renderer of our own.
inline bool platformInitForOther(SDL_Window* window) { return ImGui_ImplSDL2_InitForSDLRenderer(window); }
inline bool platformInitForOpenGL(SDL_Window* window, void* glContext) {
    return ImGui_ImplSDL2_InitForOpenGL(window, glContext);
}
// Also mends a held state left stale by another program's window (ui/pointer_button_repair.hpp)
// and a pointer position the windowing library's global state keeps stale.
void platformNewFrame();
inline void platformShutdown() { ImGui_ImplSDL2_Shutdown(); }
// Hands one event to the platform backend. This version keeps key states by scancode, where the
// letters sit at their US-layout places; a key that types a letter in the current layout is handed
// over at that letter's place, so Ctrl+Z is the key labelled Z whatever the layout (on AZERTY, not
// the one labelled W). A key at a letter's place that types another character (AZERTY's comma) is
// no letter; one that types a letter of another script keeps its place, as the system's key codes
// do there. Digits and the other keys keep their places. The modifiers a key event carries are
// the ones the UI sees with it.
void processEvent(const SDL_Event& event);

// Pop-out windows: none in this version, so these do nothing and report no platform windows.
inline constexpr bool kPlatformWindowsSupported = false;
inline void updatePlatformWindows() {}
inline void renderPlatformWindowsDefault() {}

// Texture ids travel as pointers in this version; the program's ids are 64-bit values.
inline ImTextureID toTextureId(uint64_t id) { return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(id)); }
inline uint64_t fromTextureId(ImTextureID id) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(id)); }

// Ends a held button in the UI library's input, after a desktop drag loop consumed the real
// release (this version reads button states per frame, so the release is written directly).
inline void queueMouseRelease(int button) { ImGui::GetIO().MouseDown[button] = false; }

// Nanosecond clock and sleep.
inline uint64_t ticksNs() {
    return static_cast<uint64_t>(static_cast<double>(SDL_GetPerformanceCounter()) * 1e9 /
                                 static_cast<double>(SDL_GetPerformanceFrequency()));
}
void delayNs(uint64_t ns);

// Window events that ask for a redraw of the whole window or only for a full present.
inline bool isWindowEvent(const SDL_Event& e) { return e.type == SDL_WINDOWEVENT; }
inline bool windowEventNeedsRedraw(const SDL_Event& e) {
    return e.window.event == SDL_WINDOWEVENT_SHOWN || e.window.event == SDL_WINDOWEVENT_RESIZED ||
           e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_RESTORED;
}
inline bool windowEventIsExposed(const SDL_Event& e) { return e.window.event == SDL_WINDOWEVENT_EXPOSED; }

// Wheel deltas with their fractional part (touchpads), and the event's time in seconds.
inline float wheelDeltaX(const SDL_Event& e) { return e.wheel.preciseX; }
inline float wheelDeltaY(const SDL_Event& e) { return e.wheel.preciseY; }
inline double eventSeconds(const SDL_Event& e) { return double(e.common.timestamp) / 1000.0; }

// Named keys of the UI library (Escape, Enter, Space, Delete...) through its key map.
inline bool namedKeyPressed(ImGuiKey key, bool repeat = false) {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), repeat);
}
// Asks the UI to report that it wants the mouse in the next frame.
inline void wantMouseNextFrame() { ImGui::CaptureMouseFromApp(true); }
// A key held, by its place in the UI's key states: a letter's place is that letter's key in the
// current layout (processEvent).
inline bool scancodeDown(SDL_Scancode code) { return ImGui::IsKeyDown(int(code)); }

// Creating a memory surface in the RGBA byte order.
inline SDL_Surface* createSurface(int width, int height, uint32_t format) {
    return SDL_CreateRGBSurfaceWithFormat(0, width, height, SDL_BITSPERPIXEL(format), format);
}
inline void destroySurface(SDL_Surface* surface) { SDL_FreeSurface(surface); }

// The window surface cannot wait for vertical sync by itself in this version.
inline bool setWindowSurfaceVSync(SDL_Window*, int) { return false; }

// The refresh rate of the window's display, 0 when unknown.
inline int displayRefreshRate(SDL_Window* window) {
    SDL_DisplayMode mode;
    int display = SDL_GetWindowDisplayIndex(window);
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0;
    return mode.refresh_rate;
}

}  // namespace zemb::imgui_compat
