#pragma once
// A window of another X client, given the keyboard focus, pressing keys through XTest; it can also
// hold a shortcut of its own, as an application that registered it first does.
// Include it after the test framework: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <initializer_list>
#include <iterator>

namespace zemb::test {

class OtherApplication {
public:
    OtherApplication() : display_(XOpenDisplay(nullptr)) {}
    ~OtherApplication() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    OtherApplication(const OtherApplication&) = delete;
    OtherApplication& operator=(const OtherApplication&) = delete;

    bool ready() {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        return display_ != nullptr && XTestQueryExtension(display_, &eventBase, &errorBase, &major, &minor);
    }
    bool takeFocus() {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
        XMapWindow(display_, window_);
        XSync(display_, False);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        return focus == window_;
    }
    // Takes a key with modifiers on the root window for as long as this client lives.
    void holdShortcut(KeySym key, unsigned int modifiers) {
        XGrabKey(display_, XKeysymToKeycode(display_, key), modifiers, DefaultRootWindow(display_), False,
                 GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
    }
    void press(std::initializer_list<KeySym> chord) {
        for (KeySym key : chord) send(key, true);
        for (auto it = std::rbegin(chord); it != std::rend(chord); ++it) send(*it, false);
    }

private:
    void send(KeySym key, bool down) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), down ? True : False, CurrentTime);
        XSync(display_, False);
    }
    Display* display_;
    Window window_ = 0;
};

}  // namespace zemb::test
