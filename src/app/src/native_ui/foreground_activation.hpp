#pragma once
// The one place where the program brings a top-level window to the front: it sets the
// foreground window and raises it while the caller's input is briefly attached to the thread
// of the current foreground window. Stateless; any thread may call.
#include <cstdint>

namespace native_ui {

// A top-level window of the desktop (also of another process); 0 means none.
using WindowHandle = std::uint64_t;

// The system calls the activation makes, so that a fake can drive it in tests.
class ForegroundCalls {
public:
    virtual ~ForegroundCalls() = default;
    virtual bool isWindow(WindowHandle window) = 0;
    virtual WindowHandle foregroundWindow() = 0;
    virtual std::uint32_t windowThreadId(WindowHandle window) = 0;
    virtual std::uint32_t currentThreadId() = 0;
    virtual bool attachThreadInput(std::uint32_t from, std::uint32_t to, bool attach) = 0;
    virtual bool setForegroundWindow(WindowHandle window) = 0;
    virtual bool raiseToTop(WindowHandle window) = 0;
};

// Brings the window to the foreground through `calls`; true when it is the foreground window
// afterwards. Does not change the window's show state (restore a minimised window first).
bool bringToForegroundWith(WindowHandle window, ForegroundCalls& calls);

// The same with the desktop's real calls.
bool bringToForeground(WindowHandle window);

}  // namespace native_ui
