#pragma once
// System-wide hot keys (RegisterHotKey, UnregisterHotKey and the WM_HOTKEY messages), and the
// key naming functions the shortcut texts use (MapVirtualKeyA, GetKeyNameTextA). Here: XGrabKey
// on the X11 root window through a display connection of the layer's own. A key another client
// (or this process) already holds is refused, as a duplicate hot key is; without an X display
// every registration fails, which callers show as an unavailable shortcut.
//
// Threads: installXErrorHandler runs once on the main thread before other threads use X (a
// registration on the main thread installs it too; one on another thread before that is
// refused). Registrations belong to the thread that makes them and are served by that thread's
// takeHotKeyMessages, as Windows queues WM_HOTKEY to the registering thread.

#include <cstdint>
#include <vector>

namespace platform {

inline constexpr std::uint32_t MOD_ALT = 0x1;
inline constexpr std::uint32_t MOD_CONTROL = 0x2;
inline constexpr std::uint32_t MOD_SHIFT = 0x4;
inline constexpr std::uint32_t MOD_WIN = 0x8;
inline constexpr std::uint32_t MOD_NOREPEAT = 0x4000;

// Sets the process's X error handler once: errors of the hot-key connection (a refused grab)
// stay with the layer, every other connection's go on to the handler that was set before.
// Call it on the main thread at start, before any other thread opens a display.
void installXErrorHandler();

// RegisterHotKey with a null window: false when the key cannot be grabbed (taken, unknown key,
// id already in use, or no display).
bool registerHotKey(void* window, int id, std::uint32_t modifiers, std::uint32_t virtualKey);
// UnregisterHotKey: false when the id is not registered.
bool unregisterHotKey(void* window, int id);

// The WM_HOTKEY messages that arrived since the last call, in order: each the id of a
// registered hot key that was pressed. Never waits.
std::vector<int> takeHotKeyMessages();

// The file descriptor of the hot-key display connection, -1 before the first registration or
// without a display. It turns readable when a grabbed key arrives, which wakes no other wait:
// a program polls it to learn that takeHotKeyMessages has news (the messages are still taken
// on the registering thread).
int hotKeyConnectionFd();

// MapVirtualKeyA(key, MAPVK_VK_TO_VSC): the key's scan code (set 1), 0 when it has none.
std::uint32_t mapVirtualKeyToScanCode(std::uint32_t virtualKey);
// GetKeyNameTextA: the English name of the key whose scan code is in bits 16..23 of
// `parameter` (bit 24: extended key); the length written, 0 when the key has no name.
int getKeyNameText(std::int32_t parameter, char* buffer, int size);

}  // namespace platform
