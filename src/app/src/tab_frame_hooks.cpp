#include "tab_frame_hooks.hpp"

#include "frame_wake_scheduler.hpp"
#include "ui/imgui_compat.hpp"

namespace zemb {

double uiClockSeconds() { return ImGui::GetCurrentContext() != nullptr ? ImGui::GetTime() : 0.0; }

void requestTabFrameAfter(double seconds) {
    if (seconds <= 0.0)
        FrameWakeScheduler::instance().requestFrame();
    else
        FrameWakeScheduler::instance().requestFrameAfter(seconds);
}

void wakeFrameLoop() { FrameWakeScheduler::instance().wake(); }

}  // namespace zemb
