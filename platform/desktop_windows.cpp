#include "platform/desktop_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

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
                   bind(calls.getImage, "XGetImage") && bind(calls.flush, "XFlush");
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

// One display connection with a quiet error handler, for the length of one call.
class Connection {
public:
    Connection() {
        const XlibCalls& x = xlib();
        const char* name = std::getenv("DISPLAY");
        if (!x.ok || name == nullptr || *name == '\0') {
            return;
        }
        display_ = x.openDisplay(nullptr);
        if (display_ != nullptr) {
            previous_ = x.setErrorHandler(ignoreXError);
        }
    }
    ~Connection() {
        if (display_ != nullptr) {
            const XlibCalls& x = xlib();
            x.sync(display_, False);  // collect errors while ours is the handler
            x.setErrorHandler(previous_);
            x.closeDisplay(display_);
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

    // The application's own window inside a window-manager frame (or the window itself).
    Window clientOf(Window w, int depth = 0) const {
        if (hasProperty(w, "_NET_WM_PID") || hasProperty(w, "WM_STATE")) {
            return w;
        }
        if (depth >= 2) {
            return 0;
        }
        for (Window child : children(w)) {
            if (Window found = clientOf(child, depth + 1)) {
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
    XErrorHandler previous_ = nullptr;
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

DesktopWindow desktopForegroundWindow() {
    Connection c;
    if (c.display() == nullptr) {
        return 0;
    }
    // A window manager names the active window; without one the focus window is the answer.
    if (auto active = c.cardinal(c.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW); active && *active) {
        return *active;
    }
    Window focus = 0;
    int revert = 0;
    xlib().getInputFocus(c.display(), &focus, &revert);
    return focus == PointerRoot ? 0 : focus;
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
