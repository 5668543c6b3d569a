#include "native_ui/foreground_activation.hpp"

#include "platform/desktop_windows.hpp"
#include "platform/process.hpp"

namespace native_ui {

namespace {

class DesktopForegroundCalls final : public ForegroundCalls {
public:
    bool isWindow(WindowHandle window) override { return platform::describeDesktopWindow(window).has_value(); }
    WindowHandle foregroundWindow() override { return platform::desktopForegroundWindow(); }
    // The desktop names a window's process, not its thread; the process id stands in for it.
    std::uint32_t windowThreadId(WindowHandle window) override {
        const auto info = platform::describeDesktopWindow(window);
        return info ? info->processId : 0;
    }
    std::uint32_t currentThreadId() override { return platform::currentThreadId(); }
    // The desktop has no shared input queues; activation does not need them here.
    bool attachThreadInput(std::uint32_t, std::uint32_t, bool) override { return false; }
    bool setForegroundWindow(WindowHandle window) override { return platform::setDesktopForegroundWindow(window); }
    bool raiseToTop(WindowHandle window) override { return platform::raiseDesktopWindow(window); }
};

}  // namespace

bool bringToForegroundWith(WindowHandle window, ForegroundCalls& calls) {
    if (window == 0) {
        return false;
    }
    if (!calls.isWindow(window)) {
        return false;
    }
    const WindowHandle foreground = calls.foregroundWindow();
    if (foreground == window) {
        return true;
    }
    const std::uint32_t own = calls.currentThreadId();
    std::uint32_t other = 0;
    bool attached = false;
    if (foreground != 0) {
        other = calls.windowThreadId(foreground);
        attached = other != 0 && other != own && calls.attachThreadInput(own, other, true);
    }
    calls.setForegroundWindow(window);
    calls.raiseToTop(window);
    if (attached) {
        calls.attachThreadInput(own, other, false);
    }
    return calls.foregroundWindow() == window;
}

bool bringToForeground(WindowHandle window) {
    DesktopForegroundCalls calls;
    return bringToForegroundWith(window, calls);
}

}  // namespace native_ui
