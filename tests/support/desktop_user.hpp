#pragma once
// A user at the desktop, driven through XTest for the program cases under the X display: text
// typed key by key, and files dropped on a program window from "another program" through the
// desktop's drag-and-drop protocol (XDND), as a file manager's drag would. Include after the test
// framework: the X headers define macros such as None and Bool.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/desktop_windows.hpp"
#include "platform/xdnd_source.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

namespace zemb::test {

// The first item of a context menu opened at the pointer lies just below and right of it.
constexpr int kFirstMenuItemDx = 40, kFirstMenuItemDy = 14;

class DesktopUser {
public:
    DesktopUser() : display_(XOpenDisplay(nullptr)) {}
    ~DesktopUser() {
        if (source_ != 0) XDestroyWindow(display_, source_);
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    DesktopUser(const DesktopUser&) = delete;
    DesktopUser& operator=(const DesktopUser&) = delete;

    bool open() const { return display_ != nullptr; }

    // The drop, tried again while the program was too busy to answer the desktop in time (the
    // drag source gives up after five seconds without an answer, as a loaded machine allows).
    platform::XdndOutcome dropPatiently(platform::DesktopWindow window, const std::vector<std::filesystem::path>& files,
                                        int x, int y) {
        platform::XdndOutcome outcome = platform::XdndOutcome::Failed;
        for (int attempt = 0; attempt < 4 && outcome != platform::XdndOutcome::Dropped; ++attempt)
            outcome = drop(window, files, x, y);
        return outcome;
    }

    // Drags the files from a small window in the screen's corner and releases them over the
    // window's client pixel (x, y).
    platform::XdndOutcome drop(platform::DesktopWindow window, const std::vector<std::filesystem::path>& files, int x,
                               int y) {
        using namespace std::chrono_literals;
        ensureSourceWindow();
        auto xdnd = platform::XdndSource::open();
        if (!xdnd) return platform::XdndOutcome::Failed;
        const Screen* screen = DefaultScreenOfDisplay(display_);
        moveTo(WidthOfScreen(screen) - 10, HeightOfScreen(screen) - 10);
        button(true);
        platform::XdndDragRequest request;
        request.ownWindow = source_;
        request.uriList = platform::fileUriList(files);
        auto grabbed = std::make_shared<std::promise<void>>();
        std::future<void> ready = grabbed->get_future();
        request.onPointerGrabbed = [grabbed] { grabbed->set_value(); };
        auto outcome = std::async(std::launch::async, [&] { return xdnd->drag(request); });
        // A drag that could not take the pointer ends without saying it holds it.
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (ready.wait_for(20ms) != std::future_status::ready) {
            if (outcome.wait_for(0s) == std::future_status::ready || std::chrono::steady_clock::now() > until) {
                button(false);
                return outcome.get();
            }
        }
        const auto [sx, sy] = toScreen(window, x, y);
        moveTo(sx - 6, sy - 6);  // enter, then a position the target answers
        moveTo(sx, sy);
        button(false);
        if (outcome.wait_for(60s) != std::future_status::ready) return platform::XdndOutcome::Failed;
        return outcome.get();
    }

    // Types letters, digits and spaces with the pointer over the window's client pixel (x, y),
    // where the keyboard follows it; '\n' is Return. The program reads the keyboard once a frame,
    // so each key is held over a frame of a loaded machine.
    void type(platform::DesktopWindow window, int x, int y, const std::string& text) {
        using namespace std::chrono_literals;
        const auto [sx, sy] = toScreen(window, x, y);
        moveTo(sx, sy);
        std::this_thread::sleep_for(150ms);  // the window takes the pointer, and with it the keyboard
        for (const char c : text) {
            const bool upper = c >= 'A' && c <= 'Z';
            const KeySym symbol = c == '\n' ? XK_Return : c == ' ' ? XK_space : static_cast<KeySym>(upper ? c - 'A' + 'a' : c);
            if (upper) key(XK_Shift_L, true);
            if (upper) std::this_thread::sleep_for(50ms);
            key(symbol, true);
            std::this_thread::sleep_for(150ms);
            key(symbol, false);
            if (upper) key(XK_Shift_L, false);
            std::this_thread::sleep_for(50ms);
        }
    }

    // A click at the window's client pixel (x, y), the press held over a frame of a loaded machine,
    // since the program reads the buttons once a frame.
    void click(platform::DesktopWindow window, int x, int y, unsigned buttonNumber = 1) {
        using namespace std::chrono_literals;
        const auto [sx, sy] = toScreen(window, x, y);
        moveTo(sx, sy);
        std::this_thread::sleep_for(150ms);
        XTestFakeButtonEvent(display_, buttonNumber, True, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(300ms);
        XTestFakeButtonEvent(display_, buttonNumber, False, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(150ms);
    }
    void rightClick(platform::DesktopWindow window, int x, int y) { click(window, x, y, 3); }

    // Two quick clicks of the left button at the window's client pixel (x, y).
    void doubleClick(platform::DesktopWindow window, int x, int y) {
        using namespace std::chrono_literals;
        const auto [sx, sy] = toScreen(window, x, y);
        moveTo(sx, sy);
        for (int click = 0; click < 2; ++click) {
            button(true);
            std::this_thread::sleep_for(40ms);
            button(false);
            std::this_thread::sleep_for(60ms);
        }
    }

    // A left click at the window's client pixel (x, y) with Ctrl held, each step held over a frame.
    void ctrlClick(platform::DesktopWindow window, int x, int y) {
        using namespace std::chrono_literals;
        const auto [sx, sy] = toScreen(window, x, y);
        moveTo(sx, sy);
        std::this_thread::sleep_for(150ms);
        key(XK_Control_L, true);
        std::this_thread::sleep_for(150ms);
        button(true);
        std::this_thread::sleep_for(300ms);
        button(false);
        std::this_thread::sleep_for(150ms);
        key(XK_Control_L, false);
        std::this_thread::sleep_for(150ms);
    }

    // Ctrl+S where the keyboard is, each key held over a frame of a loaded machine.
    void pressCtrlS() {
        using namespace std::chrono_literals;
        key(XK_Control_L, true);
        std::this_thread::sleep_for(50ms);
        key(XK_s, true);
        std::this_thread::sleep_for(150ms);
        key(XK_s, false);
        key(XK_Control_L, false);
    }

    // Turns the wheel `notches` steps over the window's client pixel (x, y): down when positive.
    void wheel(platform::DesktopWindow window, int x, int y, int notches) {
        using namespace std::chrono_literals;
        const auto [sx, sy] = toScreen(window, x, y);
        moveTo(sx, sy);
        const unsigned int direction = notches > 0 ? 5 : 4;
        for (int step = 0; step < std::abs(notches); ++step) {
            XTestFakeButtonEvent(display_, direction, True, CurrentTime);
            XTestFakeButtonEvent(display_, direction, False, CurrentTime);
            XSync(display_, False);
            std::this_thread::sleep_for(60ms);
        }
    }

protected:
    // Client pixel (x, y) of the window in screen pixels.
    std::pair<int, int> toScreen(platform::DesktopWindow window, int x, int y) {
        int sx = 0, sy = 0;
        Window child = 0;
        XTranslateCoordinates(display_, static_cast<Window>(window), DefaultRootWindow(display_), x, y, &sx, &sy,
                              &child);
        return {sx, sy};
    }
    void moveTo(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
    }
    void key(KeySym symbol, bool down) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), down ? True : False, CurrentTime);
        XSync(display_, False);
    }
    void button(bool down) {
        XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
        XSync(display_, False);
    }
    Display* display() const { return display_; }

private:
    void ensureSourceWindow() {
        if (source_ != 0) return;
        const Screen* screen = DefaultScreenOfDisplay(display_);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = StructureNotifyMask;
        source_ = XCreateWindow(display_, DefaultRootWindow(display_), WidthOfScreen(screen) - 20,
                                HeightOfScreen(screen) - 20, 20, 20, 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(display_, source_);
        XEvent event;
        do {
            XNextEvent(display_, &event);
        } while (event.type != MapNotify);
    }

    Display* display_ = nullptr;
    Window source_ = 0;
};

}  // namespace zemb::test
