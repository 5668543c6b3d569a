#include "platform/desktop_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace platform {

namespace {

// The few Xlib entry points used here, resolved once from libX11.so.6.
struct XlibCalls {
    decltype(&XOpenDisplay) openDisplay = nullptr;
    decltype(&XCloseDisplay) closeDisplay = nullptr;
    decltype(&XInternAtom) internAtom = nullptr;
    decltype(&XQueryTree) queryTree = nullptr;
    decltype(&XFree) free = nullptr;
    decltype(&XGetWindowProperty) getWindowProperty = nullptr;
    decltype(&XGetWindowAttributes) getWindowAttributes = nullptr;
    decltype(&XGetInputFocus) getInputFocus = nullptr;
    decltype(&XSetInputFocus) setInputFocus = nullptr;
    decltype(&XRaiseWindow) raiseWindow = nullptr;
    decltype(&XMapRaised) mapRaised = nullptr;
    decltype(&XSendEvent) sendEvent = nullptr;
    decltype(&XSync) sync = nullptr;
    decltype(&XSetErrorHandler) setErrorHandler = nullptr;
    decltype(&XWarpPointer) warpPointer = nullptr;
    decltype(&XGetImage) getImage = nullptr;
    decltype(&XFlush) flush = nullptr;
    decltype(&XQueryPointer) queryPointer = nullptr;
    decltype(&XSelectInput) selectInput = nullptr;
    decltype(&XPending) pending = nullptr;
    decltype(&XNextEvent) nextEvent = nullptr;
    // From libXtst, when present: real pointer button events.
    int (*fakeButtonEvent)(Display*, unsigned int, Bool, unsigned long) = nullptr;
    bool ok = false;
};

const XlibCalls& xlib() {
    static XlibCalls calls;
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            return;
        }
        auto bind = [lib](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            return fn != nullptr;
        };
        calls.ok = bind(calls.openDisplay, "XOpenDisplay") && bind(calls.closeDisplay, "XCloseDisplay") &&
                   bind(calls.internAtom, "XInternAtom") && bind(calls.queryTree, "XQueryTree") &&
                   bind(calls.free, "XFree") && bind(calls.getWindowProperty, "XGetWindowProperty") &&
                   bind(calls.getWindowAttributes, "XGetWindowAttributes") &&
                   bind(calls.getInputFocus, "XGetInputFocus") && bind(calls.setInputFocus, "XSetInputFocus") &&
                   bind(calls.raiseWindow, "XRaiseWindow") && bind(calls.mapRaised, "XMapRaised") &&
                   bind(calls.sendEvent, "XSendEvent") && bind(calls.sync, "XSync") &&
                   bind(calls.setErrorHandler, "XSetErrorHandler") && bind(calls.warpPointer, "XWarpPointer") &&
                   bind(calls.getImage, "XGetImage") && bind(calls.flush, "XFlush") &&
                   bind(calls.queryPointer, "XQueryPointer") && bind(calls.selectInput, "XSelectInput") &&
                   bind(calls.pending, "XPending") && bind(calls.nextEvent, "XNextEvent");
        if (void* xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL)) {
            calls.fakeButtonEvent =
                reinterpret_cast<decltype(calls.fakeButtonEvent)>(dlsym(xtst, "XTestFakeButtonEvent"));
        }
    });
    return calls;
}

// X errors about windows that vanished meanwhile are expected here; Xlib's default handler
// would end the process.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// The display named by $DISPLAY, opened; null without one.
Display* openNamedDisplay() {
    const XlibCalls& x = xlib();
    const char* name = std::getenv("DISPLAY");
    if (!x.ok || name == nullptr || *name == '\0') {
        return nullptr;
    }
    return x.openDisplay(nullptr);
}

// The X error handler is the process's, not a connection's: connections on two threads that
// each set the quiet one and put back what they found would put back each other's, leaving the
// quiet one for good or the process's one while a vanished window is still being asked about.
// So one connection at a time holds it.
std::mutex& errorHandlerTurn() {
    static std::mutex turn;
    return turn;
}

// A display connection with a quiet error handler: its own for the length of one call, or the
// kept one, borrowed for one query.
class Connection {
public:
    Connection() : Connection(openNamedDisplay(), true) {}
    Connection(Display* display, bool owned) : display_(display), owned_(owned) {
        if (display_ != nullptr) {
            turn_ = std::unique_lock(errorHandlerTurn());
            previous_ = xlib().setErrorHandler(ignoreXError);
        }
    }
    ~Connection() {
        if (display_ != nullptr) {
            const XlibCalls& x = xlib();
            // Collects errors while ours is the handler. On the kept connection a request
            // without a reply is always followed by one with a reply, so its errors are in.
            if (owned_) x.sync(display_, False);
            x.setErrorHandler(previous_);
            if (owned_) x.closeDisplay(display_);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return display_; }
    Atom atom(const char* name) const { return xlib().internAtom(display_, name, False); }

    // The first item of a window property of 32-bit format; nothing when it is absent.
    std::optional<unsigned long> cardinal(Window w, const char* property, Atom type) const {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const int rc = xlib().getWindowProperty(display_, w, atom(property), 0, 1, False, type, &actualType, &format,
                                                &count, &after, &data);
        std::optional<unsigned long> value;
        if (rc == Success && data != nullptr && count > 0 && format == 32) {
            value = *reinterpret_cast<unsigned long*>(data);
        }
        if (data != nullptr) {
            xlib().free(data);
        }
        return value;
    }

    bool hasProperty(Window w, const char* property) const {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const int rc = xlib().getWindowProperty(display_, w, atom(property), 0, 1, False, AnyPropertyType, &actualType,
                                                &format, &count, &after, &data);
        if (data != nullptr) {
            xlib().free(data);
        }
        return rc == Success && actualType != None;
    }

    std::vector<Window> children(Window w) const {
        Window root = 0;
        Window parent = 0;
        Window* list = nullptr;
        unsigned int count = 0;
        std::vector<Window> result;
        if (xlib().queryTree(display_, w, &root, &parent, &list, &count) != 0 && list != nullptr) {
            result.assign(list, list + count);
        }
        if (list != nullptr) {
            xlib().free(list);
        }
        return result;
    }

    Window root() const { return DefaultRootWindow(display_); }

    // An application's own window: it names its process or carries the window manager's state.
    bool isClient(Window w) const { return hasProperty(w, "_NET_WM_PID") || hasProperty(w, "WM_STATE"); }

    // The application's own window inside a window-manager frame (or the window itself).
    Window clientOf(Window w) const {
        return clientOf(w, [this](Window x) { return isClient(x); });
    }
    template <typename IsClient>
    Window clientOf(Window w, const IsClient& isClientWindow, int depth = 0) const {
        if (isClientWindow(w)) {
            return w;
        }
        if (depth >= 2) {
            return 0;
        }
        for (Window child : children(w)) {
            if (Window found = clientOf(child, isClientWindow, depth + 1)) {
                return found;
            }
        }
        return 0;
    }

    bool exists(Window w) const {
        XWindowAttributes attributes{};
        return w != 0 && xlib().getWindowAttributes(display_, w, &attributes) != 0;
    }

    bool sendClientMessage(Window target, Window about, Atom type, long d0, long d1, bool toRoot) const {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = about;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        event.xclient.data.l[0] = d0;
        event.xclient.data.l[1] = d1;
        const long mask = toRoot ? (SubstructureRedirectMask | SubstructureNotifyMask) : NoEventMask;
        return xlib().sendEvent(display_, target, False, mask, &event) != 0;
    }

private:
    Display* display_ = nullptr;
    bool owned_ = true;
    std::unique_lock<std::mutex> turn_;  // let go after the handler is put back
    XErrorHandler previous_ = nullptr;
};

// The foreground and a window's process are asked on every frame: one connection serves them,
// opened on the first query and kept. Its events tell it what changed (the window manager's
// active window, a window closed), so a query mostly costs the one round trip that reads the
// input focus, and none under a window manager.
class KeptConnection {
public:
    static KeptConnection& instance() {
        static KeptConnection kept;
        return kept;
    }

    DesktopWindow foregroundWindow() {
        std::lock_guard lock(mutex_);
        if (!open()) {
            return 0;
        }
        Connection c(display_, false);
        takeEvents(c);
        // A window manager names the active window; without one the input focus tells.
        if (!activeKnown_) {
            active_ = c.cardinal(c.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW).value_or(0);
            activeKnown_ = true;
        }
        if (active_ != 0) {
            return active_;
        }
        Window focus = 0;
        int revert = 0;
        xlib().getInputFocus(display_, &focus, &revert);
        if (focus == None) {
            return 0;
        }
        const auto isClientWindow = [&](Window w) { return rememberedProcessId(w).has_value() || c.isClient(w); };
        // Focus on the desktop itself: the keys go to the window under the pointer.
        if (focus == PointerRoot || focus == c.root()) {
            Window rootOut = 0;
            Window child = 0;
            int rootX = 0, rootY = 0, x = 0, y = 0;
            unsigned int mask = 0;
            if (xlib().queryPointer(display_, c.root(), &rootOut, &child, &rootX, &rootY, &x, &y, &mask) == 0 ||
                child == 0) {
                return 0;
            }
            return c.clientOf(child, isClientWindow);
        }
        // The focus may sit on a window inside an application's window: its top-level one counts.
        for (Window w = focus;;) {
            if (isClientWindow(w)) {
                return w;
            }
            Window rootOut = 0;
            Window parent = 0;
            Window* list = nullptr;
            unsigned int count = 0;
            if (xlib().queryTree(display_, w, &rootOut, &parent, &list, &count) == 0) {
                return 0;
            }
            if (list != nullptr) {
                xlib().free(list);
            }
            if (parent == 0 || parent == c.root()) {
                return c.clientOf(w, isClientWindow);
            }
            w = parent;
        }
    }

    std::optional<std::uint32_t> processIdOf(DesktopWindow window) {
        std::lock_guard lock(mutex_);
        if (window == 0 || !open()) {
            return std::nullopt;
        }
        const Connection quiet(display_, false);
        takeEvents(quiet);
        return rememberedProcessId(window);
    }

private:
    KeptConnection() = default;
    ~KeptConnection() {
        if (display_ != nullptr) {
            xlib().closeDisplay(display_);
        }
    }

    bool open() {
        if (!tried_) {
            tried_ = true;
            display_ = openNamedDisplay();
            if (display_ != nullptr) {
                activeAtom_ = xlib().internAtom(display_, "_NET_ACTIVE_WINDOW", False);
                pidAtom_ = xlib().internAtom(display_, "_NET_WM_PID", False);
                xlib().selectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
            }
        }
        return display_ != nullptr;
    }

    // Takes what arrived since the last query, without waiting for more.
    void takeEvents(const Connection& c) {
        while (xlib().pending(display_) > 0) {
            XEvent event{};
            xlib().nextEvent(display_, &event);
            if (event.type == PropertyNotify) {
                if (event.xproperty.window == c.root() && event.xproperty.atom == activeAtom_) {
                    activeKnown_ = false;
                }
            } else if (event.type == DestroyNotify) {
                processIds_.erase(event.xdestroywindow.window);
            }
        }
    }

    // A window's process as it names it, remembered until the window closes (a window names its
    // process before it is shown, and never another one). A window that names none is asked again.
    std::optional<std::uint32_t> rememberedProcessId(Window w) {
        if (const auto known = processIds_.find(w); known != processIds_.end()) {
            return known->second;
        }
        // Watched before it is read, so that its closing after the reading is heard. A window
        // that is gone already answers with an error and is not remembered. (The desktop's own
        // window keeps the watch on its properties.)
        const bool desktopItself = w == DefaultRootWindow(display_);
        if (!desktopItself) {
            xlib().selectInput(display_, w, StructureNotifyMask);
        }
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const int rc = xlib().getWindowProperty(display_, w, pidAtom_, 0, 1, False, XA_CARDINAL, &type, &format,
                                                &count, &after, &data);
        std::optional<std::uint32_t> pid;
        if (rc == Success && data != nullptr && count > 0 && format == 32) {
            pid = static_cast<std::uint32_t>(*reinterpret_cast<unsigned long*>(data));
        }
        if (data != nullptr) {
            xlib().free(data);
        }
        if (pid && !desktopItself) {
            if (processIds_.size() >= kRemembered) {
                processIds_.clear();
            }
            processIds_.emplace(w, *pid);
        }
        return pid;
    }

    static constexpr std::size_t kRemembered = 256;

    std::mutex mutex_;
    bool tried_ = false;
    Display* display_ = nullptr;
    Atom activeAtom_ = None;
    Atom pidAtom_ = None;
    bool activeKnown_ = false;
    Window active_ = 0;
    std::unordered_map<Window, std::uint32_t> processIds_;
};

}  // namespace

bool desktopAvailable() {
    Connection c;
    return c.display() != nullptr;
}

std::vector<DesktopWindow> desktopTopLevelWindows() {
    Connection c;
    std::vector<DesktopWindow> windows;
    if (c.display() == nullptr) {
        return windows;
    }
    std::vector<Window> stack = c.children(c.root());  // bottom of the z-order first
    std::reverse(stack.begin(), stack.end());
    for (Window w : stack) {
        if (Window client = c.clientOf(w)) {
            windows.push_back(client);
        }
    }
    return windows;
}

std::optional<DesktopWindowInfo> describeDesktopWindow(DesktopWindow window) {
    Connection c;
    if (c.display() == nullptr || window == 0) {
        return std::nullopt;
    }
    XWindowAttributes attributes{};
    if (xlib().getWindowAttributes(c.display(), window, &attributes) == 0) {
        return std::nullopt;
    }
    DesktopWindowInfo info;
    info.processId = static_cast<std::uint32_t>(c.cardinal(window, "_NET_WM_PID", XA_CARDINAL).value_or(0));
    info.visible = attributes.map_state == IsViewable;
    // A window transient for the root window belongs to its group, not to an owner window.
    const auto owner = c.cardinal(window, "WM_TRANSIENT_FOR", XA_WINDOW);
    info.owned = owner && *owner != 0 && *owner != c.root();
    const Atom wmState = c.atom("WM_STATE");
    info.minimized = c.cardinal(window, "WM_STATE", wmState).value_or(NormalState) == IconicState;
    return info;
}

DesktopWindow desktopForegroundWindow() { return KeptConnection::instance().foregroundWindow(); }

std::optional<std::uint32_t> desktopWindowProcessId(DesktopWindow window) {
    return KeptConnection::instance().processIdOf(window);
}

bool setDesktopForegroundWindow(DesktopWindow window) {
    Connection c;
    if (c.display() == nullptr || !c.exists(window)) {
        return false;
    }
    // Source indication 2: a request on the user's behalf, which window managers honour.
    c.sendClientMessage(c.root(), window, c.atom("_NET_ACTIVE_WINDOW"), 2, CurrentTime, true);
    XWindowAttributes attributes{};
    if (xlib().getWindowAttributes(c.display(), window, &attributes) != 0 && attributes.map_state == IsViewable) {
        xlib().setInputFocus(c.display(), window, RevertToParent, CurrentTime);
    }
    return true;
}

bool raiseDesktopWindow(DesktopWindow window) {
    Connection c;
    if (c.display() == nullptr || !c.exists(window)) {
        return false;
    }
    xlib().raiseWindow(c.display(), window);
    return true;
}

bool restoreDesktopWindow(DesktopWindow window) {
    Connection c;
    if (c.display() == nullptr || !c.exists(window)) {
        return false;
    }
    xlib().mapRaised(c.display(), window);
    return true;
}

bool postDesktopCloseRequest(DesktopWindow window) {
    Connection c;
    if (c.display() == nullptr || !c.exists(window)) {
        return false;
    }
    return c.sendClientMessage(window, window, c.atom("WM_PROTOCOLS"), static_cast<long>(c.atom("WM_DELETE_WINDOW")),
                               CurrentTime, false);
}

bool sendDesktopClick(DesktopWindow window, int x, int y) {
    Connection c;
    if (c.display() == nullptr || !c.exists(window)) {
        return false;
    }
    const XlibCalls& x11 = xlib();
    x11.warpPointer(c.display(), None, window, 0, 0, 0, 0, x, y);
    x11.sync(c.display(), False);
    if (x11.fakeButtonEvent != nullptr) {
        x11.fakeButtonEvent(c.display(), Button1, True, CurrentTime);
        x11.sync(c.display(), False);
        x11.fakeButtonEvent(c.display(), Button1, False, CurrentTime);
        x11.sync(c.display(), False);
        return true;
    }
    XEvent event{};
    event.xbutton.type = ButtonPress;
    event.xbutton.window = window;
    event.xbutton.root = c.root();
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.button = Button1;
    event.xbutton.same_screen = True;
    x11.sendEvent(c.display(), window, True, ButtonPressMask, &event);
    event.xbutton.type = ButtonRelease;
    event.xbutton.state = Button1Mask;
    x11.sendEvent(c.display(), window, True, ButtonReleaseMask, &event);
    x11.flush(c.display());
    return true;
}

std::optional<DesktopWindowImage> captureDesktopWindow(DesktopWindow window) {
    Connection c;
    if (c.display() == nullptr) {
        return std::nullopt;
    }
    XWindowAttributes attributes{};
    if (xlib().getWindowAttributes(c.display(), window, &attributes) == 0 || attributes.map_state != IsViewable) {
        return std::nullopt;
    }
    XImage* image = xlib().getImage(c.display(), window, 0, 0, static_cast<unsigned>(attributes.width),
                                    static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return std::nullopt;
    }
    DesktopWindowImage out;
    out.width = image->width;
    out.height = image->height;
    out.rgba.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4);
    const auto shiftOf = [](unsigned long mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1u) == 0) {
            mask >>= 1;
            ++shift;
        }
        return shift;
    };
    const int rs = shiftOf(image->red_mask), gs = shiftOf(image->green_mask), bs = shiftOf(image->blue_mask);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            std::uint8_t* p = &out.rgba[(static_cast<std::size_t>(y) * out.width + x) * 4];
            p[0] = static_cast<std::uint8_t>((pixel & image->red_mask) >> rs);
            p[1] = static_cast<std::uint8_t>((pixel & image->green_mask) >> gs);
            p[2] = static_cast<std::uint8_t>((pixel & image->blue_mask) >> bs);
            p[3] = 255;
        }
    }
    XDestroyImage(image);
    return out;
}

}  // namespace platform
