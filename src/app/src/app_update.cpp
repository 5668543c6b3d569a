// The update pass: the first half of every drawn frame. It advances what needs a per-frame step
// and keeps the loop's picture of the foreground current.
#include "app.hpp"

#include "platform/desktop_windows.hpp"
#include "platform/process.hpp"

namespace zemb {

namespace {

// The foreground window belongs to this process.
bool isForegroundProcess()
{
    const platform::DesktopWindow window = platform::desktopForegroundWindow();
    const auto info = platform::describeDesktopWindow(window);
    return info && info->processId == platform::currentProcessId();
}

} // namespace

void App::update(float dt)
{
    foreground = isForegroundProcess();
    if (tabBar) {
        tabBar->update(dt);
    }
}

} // namespace zemb
