#pragma once
// A touchpad's two-finger scroll as the shell receives it: one SDL wheel event with fractional
// deltas, handed to the UI library's SDL backend (which counts whole notches) and to the shell's
// wheel record (which notes that the deltas are fractional), as the program's event handling does.
#include <SDL.h>
#include <imgui_impl_sdl.h>

#include <cmath>

#include "widgets/widget_style.hpp"

namespace zemb::test {

// The shell's wheel record is the process's: a case that feeds it puts it back as it found it.
class ScopedWheelRecord {
public:
    ScopedWheelRecord() : saved_(widgets::fractionalWheelState()) {}
    ~ScopedWheelRecord() { widgets::fractionalWheelState() = saved_; }
    ScopedWheelRecord(const ScopedWheelRecord&) = delete;
    ScopedWheelRecord& operator=(const ScopedWheelRecord&) = delete;

private:
    widgets::FractionalWheelState saved_;
};

inline SDL_Event wheelEvent(float dx, float dy, Uint32 timestampMs) {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.timestamp = timestampMs;
    event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    // The whole part SDL reports beside the precise deltas.
    event.wheel.x = static_cast<Sint32>(std::trunc(dx));
    event.wheel.y = static_cast<Sint32>(std::trunc(dy));
    event.wheel.preciseX = dx;
    event.wheel.preciseY = dy;
    return event;
}

// Feeds one wheel event to the current UI context; the next frame sees it.
inline void wheelThroughShell(float dx, float dy, Uint32 timestampMs) {
    SDL_Event event = wheelEvent(dx, dy, timestampMs);
    ImGui_ImplSDL2_ProcessEvent(&event);
    widgets::recordWheelEvent(event);
}

// Two fingers on a touchpad: fractional deltas, now.
inline void touchpadScroll(float dx, float dy) { wheelThroughShell(dx, dy, SDL_GetTicks()); }

// A mouse wheel's notch a second after any earlier wheel event: a wheel, not a touchpad.
inline void wheelNotch(float dy) { wheelThroughShell(0.0f, dy, SDL_GetTicks() + 1000); }

}  // namespace zemb::test
