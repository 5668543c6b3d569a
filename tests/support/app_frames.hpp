#pragma once
// Frames of the program's own App run in a test's process under the display: each first hands
// the desktop's waiting events to the App, as its loop does.
#include <SDL.h>

#include "app.hpp"

namespace zemb::test {

inline void pumpAppFrames(zemb::App& app, int frames) {
    for (int i = 0; i < frames; ++i) {
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            app.handleEvent(event);
            app.dispatchEvent(event);
        }
        app.stepFrame(1.0f / 60.0f);
    }
}

}  // namespace zemb::test
