#include "input_pass_split.hpp"

#include <algorithm>

namespace zemb {

namespace {

// One number per button or key: mouse buttons apart from the keyboard's scan codes.
constexpr Uint32 kMouseButtonBase = 0x10000;

bool changeOf(const SDL_Event& event, Uint32& which) {
    switch (event.type) {
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: which = kMouseButtonBase + event.button.button; return true;
        case SDL_KEYDOWN:
            // A key held down repeats its press without changing.
            if (event.key.repeat != 0) return false;
            which = static_cast<Uint32>(event.key.keysym.scancode);
            return true;
        case SDL_KEYUP: which = static_cast<Uint32>(event.key.keysym.scancode); return true;
        default: return false;
    }
}

bool isModifier(SDL_Scancode code) { return code >= SDL_SCANCODE_LCTRL && code <= SDL_SCANCODE_RGUI; }

}  // namespace

void InputPassSplit::frameDrawn() {
    changed_.clear();
    keyPressed_ = false;
}

bool InputPassSplit::holdsBack(const SDL_Event& event) {
    Uint32 which = 0;
    if (!changeOf(event, which)) return false;
    if (std::find(changed_.begin(), changed_.end(), which) != changed_.end()) return true;
    const bool isKey = event.type == SDL_KEYDOWN || event.type == SDL_KEYUP;
    const bool modifier = isKey && isModifier(event.key.keysym.scancode);
    if (modifier && keyPressed_) return true;
    changed_.push_back(which);
    if (event.type == SDL_KEYDOWN && !modifier) keyPressed_ = true;
    return false;
}

}  // namespace zemb
