#pragma once
// Keys and typed text as the window gives them, handed to the program's event path: a key by
// where it sits (its scancode) and what it types there in the keyboard's layout (its key code),
// with the modifiers held with it.
#include <SDL.h>

#include "ui/imgui_compat.hpp"

namespace zemb::test {

inline void sendKeyEvent(SDL_Scancode place, SDL_Keycode typed, bool down, SDL_Keymod held = KMOD_NONE) {
    SDL_SetModState(held);
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = place;
    event.key.keysym.sym = typed;
    event.key.keysym.mod = static_cast<Uint16>(held);
    imgui_compat::processEvent(event);
}

inline void sendTextEvent(const char* text) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    SDL_strlcpy(event.text.text, text, sizeof event.text.text);
    imgui_compat::processEvent(event);
}

}  // namespace zemb::test
