#pragma once
// What the tabs read the time from and ask frames with: the immediate-mode UI's clock and the
// process-wide frame-wake scheduler.
namespace zemb {

// The UI's time in seconds (0 before the UI exists).
double uiClockSeconds();
// A frame after `seconds` (at once for 0 or less).
void requestTabFrameAfter(double seconds);
// Ends the frame loop's wait; any thread.
void wakeFrameLoop();

}  // namespace zemb
