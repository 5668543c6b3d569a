// Global hotkeys: the shortcut texts, pad bounds, the active instance, and, on an X display
// (run under Xvfb), a shortcut pressed through XTest while another window has the focus, a
// duplicate refused, and a held key seen once; the process's X error handler set once, on the
// main thread, while other threads register shortcuts and other connections see their errors.
#include "soundboard/global_hotkeys.hpp"

#include "platform/hotkeys.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// After the test framework: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

// Every change of the process-wide X error handler passes here, so a test can see which thread
// made it; the real function does the work.
namespace hotkeys_test_cases {
std::atomic<int> handlerChangesOffMainThread{0};
}

extern "C" XErrorHandler XSetErrorHandler(XErrorHandler handler) {
    using Real = XErrorHandler (*)(XErrorHandler);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "XSetErrorHandler"));
    if (::syscall(SYS_gettid) != ::getpid()) ++hotkeys_test_cases::handlerChangesOffMainThread;
    return real(handler);
}

namespace {

using namespace soundboard;

constexpr std::uint32_t kF5 = 0x74;
constexpr std::uint32_t kLeft = 0x25;

TEST(GlobalHotkeys, ShortcutTexts) {
    EXPECT_EQ(hotkeyText(platform::MOD_ALT | platform::MOD_CONTROL, kF5), "Ctrl+Alt+F5");
    EXPECT_EQ(hotkeyText(platform::MOD_SHIFT | platform::MOD_WIN, kLeft), "Shift+Win+Left");
    EXPECT_EQ(hotkeyText(0, 0x64), "Num 4");
    EXPECT_EQ(hotkeyText(platform::MOD_CONTROL, 'K'), "Ctrl+K");
    EXPECT_EQ(hotkeyText(0, 0x2E), "Delete");
    EXPECT_EQ(hotkeyText(0, 0xFF), "Key 255");
}

TEST(GlobalHotkeys, PadsActiveInstanceAndUnregisteredIds) {
    GlobalHotkeys hotkeys;
    std::vector<int> pressed;
    hotkeys.onHotkey = [&](int pad) { pressed.push_back(pad); };
    EXPECT_EQ(hotkeys.registerHotkey(9, 0, kF5), "No such pad");
    EXPECT_EQ(hotkeys.registerHotkey(-1, 0, kF5), "No such pad");
    EXPECT_EQ(hotkeys.registerHotkey(3, 0, 0), "");
    EXPECT_FALSE(hotkeys.isRegistered(3));
    EXPECT_FALSE(handleHotkeyMessage(0xB004));  // nothing active
    setActiveHotkeys(&hotkeys);
    EXPECT_FALSE(handleHotkeyMessage(0xB004));  // pad 4 not registered
    EXPECT_FALSE(handleHotkeyMessage(0xB009));
    EXPECT_TRUE(pressed.empty());
    {
        GlobalHotkeys other;  // destroying an instance that is not active leaves the active one
    }
    EXPECT_FALSE(handleHotkeyMessage(0xB000));
    setActiveHotkeys(nullptr);
}

// Without a display every shortcut is unavailable and says so beside its pad.
TEST(GlobalHotkeys, WithoutDisplayShortcutsAreUnavailable) {
    if (std::getenv("DISPLAY") != nullptr) GTEST_SKIP() << "a display is present";
    GlobalHotkeys hotkeys;
    EXPECT_EQ(hotkeys.registerHotkey(0, platform::MOD_CONTROL, kF5), "Ctrl+F5 is already used by another app");
    EXPECT_FALSE(hotkeys.isRegistered(0));
}

class XServer {
public:
    XServer() : display_(XOpenDisplay(nullptr)) {}
    ~XServer() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    Display* get() const { return display_; }

    // A window of another "application" that takes the focus.
    void focusOtherWindow() {
        const Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
        XMapWindow(display_, w);
        XSync(display_, False);
        XSetInputFocus(display_, w, RevertToParent, CurrentTime);
        XSync(display_, False);
    }

    void key(KeySym keysym, bool down) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), down ? True : False, CurrentTime);
        XSync(display_, False);
    }

private:
    Display* display_;
};

// Delivers hot-key messages until `count` presses arrived or two seconds passed.
std::vector<int> pressesAfter(GlobalHotkeys& hotkeys, std::size_t count) {
    std::vector<int> pressed;
    hotkeys.onHotkey = [&](int pad) { pressed.push_back(pad); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (pressed.size() < count && std::chrono::steady_clock::now() < deadline) {
        dispatchHotkeyMessages();
        std::this_thread::yield();
    }
    dispatchHotkeyMessages();
    return pressed;
}

TEST(GlobalHotkeys, PressedWhileAnotherWindowHasTheFocus) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under Xvfb)";
    XServer x;
    ASSERT_NE(x.get(), nullptr);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(x.get(), &eventBase, &errorBase, &major, &minor)) GTEST_SKIP() << "no XTest";
    x.focusOtherWindow();

    GlobalHotkeys hotkeys;
    setActiveHotkeys(&hotkeys);
    ASSERT_EQ(hotkeys.registerHotkey(4, platform::MOD_CONTROL | platform::MOD_SHIFT, kF5), "");
    // The same shortcut for a second pad is refused; the first keeps it.
    EXPECT_EQ(hotkeys.registerHotkey(5, platform::MOD_CONTROL | platform::MOD_SHIFT, kF5),
              "Ctrl+Shift+F5 is already used by another app");
    EXPECT_TRUE(hotkeys.isRegistered(4));
    EXPECT_FALSE(hotkeys.isRegistered(5));

    // Pressed and held (auto-repeat would press again): one press.
    x.key(XK_Control_L, true);
    x.key(XK_Shift_L, true);
    x.key(XK_F5, true);
    x.key(XK_F5, true);
    x.key(XK_F5, false);
    x.key(XK_Shift_L, false);
    x.key(XK_Control_L, false);
    EXPECT_EQ(pressesAfter(hotkeys, 1), std::vector<int>{4});

    // F5 alone is not the shortcut; after unregistering, the shortcut is free for pad 5.
    x.key(XK_F5, true);
    x.key(XK_F5, false);
    hotkeys.unregisterHotkey(4);
    EXPECT_EQ(hotkeys.registerHotkey(5, platform::MOD_CONTROL | platform::MOD_SHIFT, kF5), "");
    x.key(XK_Control_L, true);
    x.key(XK_Shift_L, true);
    x.key(XK_F5, true);
    x.key(XK_F5, false);
    x.key(XK_Shift_L, false);
    x.key(XK_Control_L, false);
    EXPECT_EQ(pressesAfter(hotkeys, 1), std::vector<int>{5});

    // A shortcut another application holds is refused with its name.
    XGrabKey(x.get(), XKeysymToKeycode(x.get(), XK_k), ControlMask | Mod1Mask, DefaultRootWindow(x.get()), False,
             GrabModeAsync, GrabModeAsync);
    XSync(x.get(), False);
    EXPECT_EQ(hotkeys.registerHotkey(6, platform::MOD_CONTROL | platform::MOD_ALT, 'K'),
              "Ctrl+Alt+K is already used by another app");
    EXPECT_FALSE(hotkeys.isRegistered(6));
    setActiveHotkeys(nullptr);
}

// An idle program sleeps until something wakes it: a shortcut pressed in another application
// calls `wake` from the watch thread, and the next dispatch delivers the pad.
TEST(GlobalHotkeys, AShortcutWakesAnIdleLoop) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under Xvfb)";
    XServer x;
    ASSERT_NE(x.get(), nullptr);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(x.get(), &eventBase, &errorBase, &major, &minor)) GTEST_SKIP() << "no XTest";
    x.focusOtherWindow();

    std::mutex lock;
    std::condition_variable woken;
    int wakes = 0;
    GlobalHotkeys hotkeys;
    hotkeys.wake = [&] {
        std::lock_guard guard(lock);
        ++wakes;
        woken.notify_all();
    };
    setActiveHotkeys(&hotkeys);
    // Ctrl+Alt+F-keys switch consoles on some servers; Ctrl+Shift+F7 reaches the grab everywhere.
    ASSERT_EQ(hotkeys.registerHotkey(2, platform::MOD_CONTROL | platform::MOD_SHIFT, 0x76), "");
    std::vector<int> pressed;
    hotkeys.onHotkey = [&](int pad) { pressed.push_back(pad); };
    dispatchHotkeyMessages();  // whatever the registration left queued
    {
        std::lock_guard guard(lock);
        wakes = 0;
    }
    x.key(XK_Control_L, true);
    x.key(XK_Shift_L, true);
    x.key(XK_F7, true);
    x.key(XK_F7, false);
    x.key(XK_Shift_L, false);
    x.key(XK_Control_L, false);
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(woken.wait_for(guard, std::chrono::seconds(5), [&] { return wakes > 0; }));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (pressed.empty() && std::chrono::steady_clock::now() < deadline) dispatchHotkeyMessages();
    EXPECT_EQ(pressed, std::vector<int>{2});
    setActiveHotkeys(nullptr);
}

// The error handler is one per process. Registering from another thread never changes it, so a
// connection of another part of the program, failing meanwhile, still reaches its own handler,
// and its errors never make a free shortcut look taken.
namespace hotkeys_test_cases {
std::atomic<Display*> ownDisplay{nullptr};
std::atomic<int> ownErrors{0};
XErrorHandler replacedHandler = nullptr;

int countOwnErrors(Display* from, XErrorEvent* error) {
    if (from == ownDisplay.load()) {
        ++ownErrors;
        return 0;
    }
    return replacedHandler != nullptr ? replacedHandler(from, error) : 0;
}
}  // namespace hotkeys_test_cases

TEST(GlobalHotkeys, RegisteringOnAnotherThreadLeavesTheErrorHandlerAlone) {
    using namespace hotkeys_test_cases;
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under Xvfb)";
    XServer x;
    ASSERT_NE(x.get(), nullptr);
    ownDisplay = x.get();
    ownErrors = 0;  // counted afresh on every run of the case (a repeated run)
    platform::installXErrorHandler();
    replacedHandler = XSetErrorHandler(countOwnErrors);
    ::hotkeys_test_cases::handlerChangesOffMainThread = 0;

    // Another application holds Ctrl+Alt+J.
    XGrabKey(x.get(), XKeysymToKeycode(x.get(), XK_j), ControlMask | Mod1Mask, DefaultRootWindow(x.get()), False,
             GrabModeAsync, GrabModeAsync);
    XSync(x.get(), False);

    constexpr int kRounds = 150;
    std::atomic<bool> done{false};
    int freeRefused = 0;
    bool takenRefused = false;
    std::thread worker([&] {
        for (int round = 0; round < kRounds; ++round) {
            if (!platform::registerHotKey(nullptr, 0x7100, platform::MOD_CONTROL | platform::MOD_SHIFT, 0x77)) ++freeRefused;
            platform::unregisterHotKey(nullptr, 0x7100);
        }
        takenRefused = !platform::registerHotKey(nullptr, 0x7101, platform::MOD_CONTROL | platform::MOD_ALT, 'J');
        platform::unregisterHotKey(nullptr, 0x7101);
        done = true;
    });
    // Meanwhile this thread's own connection makes errors (freeing a pixmap that does not exist).
    int made = 0;
    while (!done.load()) {
        XFreePixmap(x.get(), 0x3FFFFF);
        XSync(x.get(), False);
        ++made;
    }
    worker.join();

    EXPECT_EQ(::hotkeys_test_cases::handlerChangesOffMainThread.load(), 0);
    EXPECT_EQ(freeRefused, 0) << "a free shortcut was refused for another connection's error";
    EXPECT_TRUE(takenRefused);
    EXPECT_EQ(ownErrors.load(), made) << "errors of this connection went to another handler";
    XSetErrorHandler(replacedHandler);
    ownDisplay = nullptr;
}

}  // namespace
