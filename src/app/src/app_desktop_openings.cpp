// Desktop openings started by the shell and the Equalizer tab (sources, reveals, the log folder,
// a saved diagnostics bundle): the opener answers on a worker, and a failure is shown on the
// status line on the frame its answer wakes.
#include "app.hpp"

#include "frame_wake_scheduler.hpp"
#include "platform/file_manager.hpp"
#include "shell_utilities.hpp"

namespace zemb {

const std::shared_ptr<platform::DesktopOpenings>& App::shellDesktopOpenings() {
    if (!desktopOpenings) desktopOpenings = makeShellOpenings([] { FrameWakeScheduler::instance().wake(); });
    return desktopOpenings;
}

void App::openOnDesktop(const std::string& target) { shellDesktopOpenings()->open(target); }

void App::showDesktopOpenFailures() {
    if (!desktopOpenings) return;
    for (const std::string& target : desktopOpenings->takeFailures())
        showTransientStatus(ToastKind::Problem, "Could not open " + target);
}

}  // namespace zemb
