// The update pass: the first half of every drawn frame. It advances what needs a per-frame step
// and keeps the loop's picture of the foreground current.
#include "app.hpp"

namespace zemb {

namespace {

// The foreground window belongs to this process: one of its windows has the keyboard focus.
bool isForegroundProcess() { return SDL_GetKeyboardFocus() != nullptr; }

} // namespace

void App::update(float dt)
{
    foreground = isForegroundProcess();
    if (tabBar) {
        tabBar->update(dt);
    }
}

} // namespace zemb
