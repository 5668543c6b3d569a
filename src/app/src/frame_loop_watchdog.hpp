#pragma once
// The hang watchdog's settings for the frame loop: which stalls are reported, where a hang
// dump goes and what the report says about a drag from the desktop that holds the UI thread.
#include "diagnostics/hang_watchdog.hpp"

#include <atomic>

namespace zemb {

// `dragOver` is read on the watchdog's thread and must outlive the watchdog.
HangWatchdogOptions frameLoopWatchdogOptions(const std::atomic<bool>& dragOver);

}  // namespace zemb
