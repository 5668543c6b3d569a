#pragma once
// Top-level windows of the desktop session, also those of other processes: enumeration in
// z-order, owner process, visibility, ownership, minimised state, raising, giving the input
// focus and asking a window to close. It stands for EnumWindows, GetForegroundWindow,
// GetWindowThreadProcessId, IsWindowVisible, GetWindow(GW_OWNER), IsIconic, ShowWindow(SW_RESTORE),
// SetForegroundWindow, SetWindowPos(HWND_TOP) and PostMessage(WM_CLOSE).
//
// Built on the X11 display named by $DISPLAY; libX11 is loaded at run time, so a machine
// without an X display simply reports no windows (every query answers "none" or false).
// Each call opens and closes its own display connection, but the foreground and a window's
// process, asked on every frame, share one connection kept from their first use; any thread may
// call.
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// A top-level window of the desktop; 0 means no window.
using DesktopWindow = std::uint64_t;

struct DesktopWindowInfo {
    std::uint32_t processId = 0;  // 0 when the window does not say which process owns it
    bool visible = false;         // mapped and viewable
    bool owned = false;           // has an owner window (a transient dialog)
    bool minimized = false;       // iconic
};

// Whether a desktop display can be reached at all.
bool desktopAvailable();

// Every top-level application window, top of the z-order first.
std::vector<DesktopWindow> desktopTopLevelWindows();

// What the desktop knows about a window; nothing when the handle names no window.
std::optional<DesktopWindowInfo> describeDesktopWindow(DesktopWindow window);

// The window that has the input focus (the foreground window); 0 when none. Without a window
// manager, focus left to the desktop itself sends the keys to the window under the pointer,
// which is then the foreground window.
DesktopWindow desktopForegroundWindow();

// The process that owns a window (as GetWindowThreadProcessId); nothing when the window does not
// say.
std::optional<std::uint32_t> desktopWindowProcessId(DesktopWindow window);

// Makes the window the foreground window (activation request and input focus).
bool setDesktopForegroundWindow(DesktopWindow window);

// Moves the window to the top of the z-order without activating it.
bool raiseDesktopWindow(DesktopWindow window);

// Shows a minimised window again in its restored state.
bool restoreDesktopWindow(DesktopWindow window);

// Asks the window's program to close it (the window manager's close request). Posted: nothing
// waits for the program to act on it.
bool postDesktopCloseRequest(DesktopWindow window);

// --- input synthesis and capture (as SendInput and PrintWindow; used by end-to-end tests) ---

// Moves the pointer to (x, y) in the window's client pixels and clicks the left button.
bool sendDesktopClick(DesktopWindow window, int x, int y);  // for tests

// The window's current client-area pixels as RGBA8, rows top to bottom.
struct DesktopWindowImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};
std::optional<DesktopWindowImage> captureDesktopWindow(DesktopWindow window);  // for tests

}  // namespace platform
