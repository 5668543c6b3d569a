#include "frame_loop_watchdog.hpp"

#include "diagnostics/diagnostics_info.hpp"

namespace zemb {

HangWatchdogOptions frameLoopWatchdogOptions(const std::atomic<bool>& dragOver) {
    HangWatchdogOptions options;
    options.busyThreshold = 250;
    options.dumpThreshold = 1500;
    options.dumpFolder = diagnostics::crashesFolder() / "hangs";
    options.appName = "Zembroline";
    options.describeContext = [&dragOver]() -> std::string {
        return dragOver.load() ? "a file from Windows is being dragged over the window" : std::string();
    };
    return options;
}

}  // namespace zemb
