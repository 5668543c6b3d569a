// Hot keys on X11: each registration grabs its key with its modifiers on the root window (also
// with Caps Lock and Num Lock, so those do not disable a shortcut); the grab's failure (another
// client holds the combination) arrives as an X error, which a synchronous round trip catches.
// The key tables give the scan codes and English names Windows gives for a US layout.
#include "platform/hotkeys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <X11/Xproto.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

namespace {

struct KeyInfo {
    std::uint32_t virtualKey;
    KeySym keysym;
    std::uint32_t scanCode;  // set 1; extended keys share their keypad twin's code
    const char* name;
    const char* extendedName;  // the name with the extended bit set, where it differs
};

// The keys a shortcut can use.
const KeyInfo kKeys[] = {
    {0x08, XK_BackSpace, 0x0E, "Backspace", nullptr}, {0x09, XK_Tab, 0x0F, "Tab", nullptr},
    {0x0D, XK_Return, 0x1C, "Enter", "Num Enter"},     {0x13, XK_Pause, 0x45, "Pause", nullptr},
    {0x1B, XK_Escape, 0x01, "Esc", nullptr},           {0x20, XK_space, 0x39, "Space", nullptr},
    {0x21, XK_Prior, 0x49, "Num 9", "Page Up"},        {0x22, XK_Next, 0x51, "Num 3", "Page Down"},
    {0x23, XK_End, 0x4F, "Num 1", "End"},              {0x24, XK_Home, 0x47, "Num 7", "Home"},
    {0x25, XK_Left, 0x4B, "Num 4", "Left"},            {0x26, XK_Up, 0x48, "Num 8", "Up"},
    {0x27, XK_Right, 0x4D, "Num 6", "Right"},          {0x28, XK_Down, 0x50, "Num 2", "Down"},
    {0x2D, XK_Insert, 0x52, "Num 0", "Insert"},        {0x2E, XK_Delete, 0x53, "Num Del", "Delete"},
    {0x60, XK_KP_0, 0x52, "Num 0", nullptr},           {0x61, XK_KP_1, 0x4F, "Num 1", nullptr},
    {0x62, XK_KP_2, 0x50, "Num 2", nullptr},           {0x63, XK_KP_3, 0x51, "Num 3", nullptr},
    {0x64, XK_KP_4, 0x4B, "Num 4", nullptr},           {0x65, XK_KP_5, 0x4C, "Num 5", nullptr},
    {0x66, XK_KP_6, 0x4D, "Num 6", nullptr},           {0x67, XK_KP_7, 0x47, "Num 7", nullptr},
    {0x68, XK_KP_8, 0x48, "Num 8", nullptr},           {0x69, XK_KP_9, 0x49, "Num 9", nullptr},
    {0x6A, XK_KP_Multiply, 0x37, "Num *", nullptr},    {0x6B, XK_KP_Add, 0x4E, "Num +", nullptr},
    {0x6D, XK_KP_Subtract, 0x4A, "Num -", nullptr},    {0x6E, XK_KP_Decimal, 0x53, "Num Del", nullptr},
    {0x6F, XK_KP_Divide, 0x35, "/", "Num /"},          {0xBA, XK_semicolon, 0x27, ";", nullptr},
    {0xBB, XK_equal, 0x0D, "=", nullptr},              {0xBC, XK_comma, 0x33, ",", nullptr},
    {0xBD, XK_minus, 0x0C, "-", nullptr},              {0xBE, XK_period, 0x34, ".", nullptr},
    {0xBF, XK_slash, 0x35, "/", nullptr},              {0xC0, XK_grave, 0x29, "`", nullptr},
    {0xDB, XK_bracketleft, 0x1A, "[", nullptr},        {0xDC, XK_backslash, 0x2B, "\\", nullptr},
    {0xDD, XK_bracketright, 0x1B, "]", nullptr},       {0xDE, XK_apostrophe, 0x28, "'", nullptr},
};

constexpr std::uint32_t kLetterScanCodes[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                                0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                                0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
constexpr std::uint32_t kFunctionScanCodes[24] = {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42,
                                                  0x43, 0x44, 0x57, 0x58, 0x64, 0x65, 0x66, 0x67,
                                                  0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x76};

struct Key {
    KeySym keysym = NoSymbol;
    std::uint32_t scanCode = 0;
};

Key lookUp(std::uint32_t vk) {
    if (vk >= 'A' && vk <= 'Z') return {static_cast<KeySym>(XK_a + (vk - 'A')), kLetterScanCodes[vk - 'A']};
    if (vk >= '0' && vk <= '9') return {static_cast<KeySym>(XK_0 + (vk - '0')), vk == '0' ? 0x0Bu : 0x02u + (vk - '1')};
    if (vk >= 0x70 && vk <= 0x87) return {static_cast<KeySym>(XK_F1 + (vk - 0x70)), kFunctionScanCodes[vk - 0x70]};
    for (const KeyInfo& k : kKeys)
        if (k.virtualKey == vk) return {k.keysym, k.scanCode};
    return {};
}

// ---- The X side ----------------------------------------------------------------------------

struct Registration {
    KeyCode code = 0;
    unsigned modifiers = 0;
    bool noRepeat = false;
    bool held = false;
    std::thread::id thread;
};

std::mutex lock;
Display* display = nullptr;
bool displayTried = false;
std::map<int, Registration> registrations;

// The error handler is one per process and Xlib reads it without a lock, so it is set once, on
// the main thread, and never swapped: errors of the hot-key connection stay here, every other
// connection's errors go on to the handler that was in place before.
std::atomic<Display*> hotKeyDisplay{nullptr};
std::atomic<bool> grabFailed{false};
std::atomic<XErrorHandler> previousHandler{nullptr};
std::once_flag handlerInstalled;
std::atomic<bool> handlerReady{false};

int routeXError(Display* from, XErrorEvent* error) {
    if (from != nullptr && from == hotKeyDisplay.load()) {
        if (error->request_code == X_GrabKey && error->error_code == BadAccess) grabFailed = true;
        return 0;
    }
    const XErrorHandler previous = previousHandler.load();
    return previous != nullptr ? previous(from, error) : 0;
}

bool onMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

// Installs the handler when this is the main thread; false when it is missing and cannot be
// installed from here.
bool errorHandlerReady() {
    if (handlerReady.load()) return true;
    if (!onMainThread()) return false;
    installXErrorHandler();
    return true;
}

Display* connection() {
    if (!displayTried) {
        displayTried = true;
        display = XOpenDisplay(nullptr);
        hotKeyDisplay = display;
        // Held keys then repeat without releases in between, so a held shortcut is seen once.
        if (display != nullptr) XkbSetDetectableAutoRepeat(display, True, nullptr);
    }
    return display;
}

unsigned xModifiers(std::uint32_t modifiers) {
    unsigned m = 0;
    if (modifiers & MOD_ALT) m |= Mod1Mask;
    if (modifiers & MOD_CONTROL) m |= ControlMask;
    if (modifiers & MOD_SHIFT) m |= ShiftMask;
    if (modifiers & MOD_WIN) m |= Mod4Mask;
    return m;
}

constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kIgnoredLocks = LockMask | Mod2Mask;

void ungrab(Display* d, const Registration& r) {
    for (const unsigned extra : kLockVariants) XUngrabKey(d, r.code, r.modifiers | extra, DefaultRootWindow(d));
}

}  // namespace

void installXErrorHandler() {
    std::call_once(handlerInstalled, [] {
        // Xlib's default handler ends the process; a missing previous one keeps that for others.
        const XErrorHandler previous = XSetErrorHandler(routeXError);
        previousHandler = previous != routeXError ? previous : nullptr;
        handlerReady = true;
    });
}

bool registerHotKey(void* /*window*/, int id, std::uint32_t modifiers, std::uint32_t virtualKey) {
    // Without the process's handler a refused grab would reach Xlib's default one, which exits.
    if (!errorHandlerReady()) return false;
    std::lock_guard guard(lock);
    Display* d = connection();
    const Key key = lookUp(virtualKey);
    if (d == nullptr || key.keysym == NoSymbol || registrations.count(id) != 0) return false;
    Registration r;
    r.code = XKeysymToKeycode(d, key.keysym);
    r.modifiers = xModifiers(modifiers);
    r.noRepeat = (modifiers & MOD_NOREPEAT) != 0;
    r.thread = std::this_thread::get_id();
    if (r.code == 0) return false;
    // X lets a client grab its own combination twice; Windows refuses a duplicate hot key.
    for (const auto& [other, existing] : registrations)
        if (existing.code == r.code && existing.modifiers == r.modifiers) return false;
    XSync(d, False);
    grabFailed = false;
    for (const unsigned extra : kLockVariants)
        XGrabKey(d, r.code, r.modifiers | extra, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    if (grabFailed) {
        ungrab(d, r);
        XSync(d, False);
        return false;
    }
    registrations[id] = r;
    return true;
}

bool unregisterHotKey(void* /*window*/, int id) {
    std::lock_guard guard(lock);
    const auto it = registrations.find(id);
    if (it == registrations.end() || display == nullptr) return false;
    ungrab(display, it->second);
    XSync(display, False);
    registrations.erase(it);
    return true;
}

int hotKeyConnectionFd() {
    std::lock_guard guard(lock);
    return display != nullptr ? ConnectionNumber(display) : -1;
}

std::vector<int> takeHotKeyMessages() {
    std::vector<int> ids;
    std::lock_guard guard(lock);
    if (display == nullptr) return ids;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        const unsigned state = event.xkey.state & ~kIgnoredLocks & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
        for (auto& [id, r] : registrations) {
            if (r.code != event.xkey.keycode) continue;
            if (event.type == KeyRelease) {
                r.held = false;
                continue;
            }
            if (r.modifiers != state || r.thread != std::this_thread::get_id()) continue;
            if (!(r.noRepeat && r.held)) ids.push_back(id);
            r.held = true;
        }
    }
    return ids;
}

std::uint32_t mapVirtualKeyToScanCode(std::uint32_t virtualKey) { return lookUp(virtualKey).scanCode; }

int getKeyNameText(std::int32_t parameter, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    const std::uint32_t scan = (static_cast<std::uint32_t>(parameter) >> 16) & 0xFF;
    const bool extended = (parameter & (1 << 24)) != 0;
    std::string name;
    for (std::uint32_t i = 0; i < 26 && name.empty(); ++i)
        if (kLetterScanCodes[i] == scan) name = std::string(1, static_cast<char>('A' + i));
    for (std::uint32_t i = 0; i < 9 && name.empty(); ++i)
        if (scan == 0x02 + i) name = std::string(1, static_cast<char>('1' + i));
    // The names are built whole and moved in: GCC 12 at -O3 misreads assigning a literal or
    // prepending to a temporary as an overlapping copy (-Wrestrict).
    if (name.empty() && scan == 0x0B) name = std::string(1, '0');
    for (std::uint32_t i = 0; i < 24 && name.empty(); ++i)
        if (kFunctionScanCodes[i] == scan) name = std::string(1, 'F').append(std::to_string(i + 1));
    for (const KeyInfo& k : kKeys)
        if (name.empty() && k.scanCode == scan && (!extended || k.extendedName != nullptr || k.virtualKey < 0x21))
            name = extended && k.extendedName != nullptr ? k.extendedName : k.name;
    if (name.empty()) return 0;
    const auto n = static_cast<int>(std::min<std::size_t>(name.size(), static_cast<std::size_t>(size - 1)));
    std::memcpy(buffer, name.data(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}

}  // namespace platform
