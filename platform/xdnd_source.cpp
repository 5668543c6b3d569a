#include "platform/xdnd_source.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <poll.h>

namespace platform {

namespace {

constexpr long kProtocolVersion = 5;
constexpr int kGrabAttempts = 50;
// A target that took the drop but never says it has finished is given up on after this.
constexpr int kFinishTimeoutMs = 30000;
constexpr int kStatusTimeoutMs = 5000;

struct Atoms {
    Atom aware, enter, position, status, leave, drop, finished, selection, actionCopy, uriList, targets;
};

Atoms internAtoms(Display* display) {
    auto a = [display](const char* name) { return XInternAtom(display, name, False); };
    return {a("XdndAware"),      a("XdndEnter"),     a("XdndPosition"), a("XdndStatus"),
            a("XdndLeave"),      a("XdndDrop"),      a("XdndFinished"), a("XdndSelection"),
            a("XdndActionCopy"), a("text/uri-list"), a("TARGETS")};
}

// The child of the root window that contains `window` (itself when it is one).
Window topLevelOf(Display* display, Window window) {
    Window current = window;
    for (int depth = 0; depth < 64 && current != None; ++depth) {
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, current, &root, &parent, &children, &count) == 0) {
            return None;
        }
        if (children != nullptr) XFree(children);
        if (parent == root || parent == None) {
            return current;
        }
        current = parent;
    }
    return None;
}

// The protocol version a window announces, 0 when it takes no drops.
long awareVersion(Display* display, const Atoms& atoms, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long version = 0;
    if (XGetWindowProperty(display, window, atoms.aware, 0, 1, False, AnyPropertyType, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr) {
        if (type == XA_ATOM && format == 32 && items == 1) {
            version = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        }
        XFree(data);
    }
    return version;
}

struct Hit {
    Window topLevel = None;
    Window target = None;
    long version = 0;
};

// The top-level window under the root position and the first window on the way down to the
// pointer that takes drops.
Hit windowAt(Display* display, const Atoms& atoms, int rootX, int rootY) {
    Hit hit;
    const Window root = DefaultRootWindow(display);
    int x = 0, y = 0;
    Window child = None;
    if (!XTranslateCoordinates(display, root, root, rootX, rootY, &x, &y, &child) || child == None) {
        return hit;
    }
    hit.topLevel = child;
    Window current = child;
    for (int depth = 0; depth < 64 && current != None; ++depth) {
        const long version = awareVersion(display, atoms, current);
        if (version >= 3) {
            hit.target = current;
            hit.version = std::min(version, kProtocolVersion);
            return hit;
        }
        Window next = None;
        if (!XTranslateCoordinates(display, root, current, rootX, rootY, &x, &y, &next)) {
            break;
        }
        current = next;
    }
    return hit;
}

bool waitForEvent(Display* display, int timeoutMs) {
    if (XPending(display) > 0) {
        return true;
    }
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    return poll(&fd, 1, timeoutMs) > 0 && XPending(display) > 0;
}

char hexDigit(unsigned v) { return static_cast<char>(v < 10 ? '0' + v : 'A' + v - 10); }

}  // namespace

struct XdndSource::State {
    Display* display = nullptr;
    Atoms atoms{};
};

XdndSource::XdndSource(std::unique_ptr<State> state) : state_(std::move(state)) {}

XdndSource::~XdndSource() {
    if (state_ && state_->display != nullptr) {
        XCloseDisplay(state_->display);
    }
}

std::unique_ptr<XdndSource> XdndSource::open() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->display = display;
    state->atoms = internAtoms(display);
    return std::unique_ptr<XdndSource>(new XdndSource(std::move(state)));
}

bool XdndSource::pointerOverWindow(std::uint64_t ownWindow) {
    Display* display = state_->display;
    Window root = None, child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask) ||
        child == None) {
        return false;
    }
    const Window own = topLevelOf(display, static_cast<Window>(ownWindow));
    return own != None && child == own;
}

namespace {

class DragSession {
public:
    DragSession(Display* display, const Atoms& atoms, const XdndDragRequest& request)
        : display_(display),
          atoms_(atoms),
          request_(request),
          ownTop_(topLevelOf(display, static_cast<Window>(request.ownWindow))) {}

    XdndOutcome run() {
        const Window root = DefaultRootWindow(display_);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        source_ = XCreateWindow(display_, root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                                CWOverrideRedirect, &attributes);
        XSetSelectionOwner(display_, atoms_.selection, source_, CurrentTime);
        if (request_.releaseOtherGrab) {
            request_.releaseOtherGrab();
        }
        if (!grab(root)) {
            finish();
            return XdndOutcome::Failed;
        }
        // The button is looked at before anyone hears that the drag holds the pointer: from then
        // on its release comes to this grab as an event, whereas a release the caller makes right
        // after the news could otherwise beat the look and cancel a drag the user never let go of.
        Window r = None, c = None;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(display_, root, &r, &c, &rx, &ry, &wx, &wy, &mask);
        if ((mask & Button1Mask) == 0) {
            finish();
            return XdndOutcome::Cancelled;
        }
        moveTo(rx, ry, CurrentTime);
        if (request_.onPointerGrabbed) {
            request_.onPointerGrabbed();
        }
        const XdndOutcome outcome = loop();
        finish();
        return outcome;
    }

private:
    bool grab(Window root) {
        const unsigned int mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
        for (int attempt = 0; attempt < kGrabAttempts; ++attempt) {
            if (XGrabPointer(display_, root, False, mask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime) ==
                GrabSuccess) {
                XGrabKeyboard(display_, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void finish() {
        XUngrabKeyboard(display_, CurrentTime);
        XUngrabPointer(display_, CurrentTime);
        if (XGetSelectionOwner(display_, atoms_.selection) == source_) {
            XSetSelectionOwner(display_, atoms_.selection, None, CurrentTime);
        }
        XDestroyWindow(display_, source_);
        XSync(display_, False);
    }

    void send(Window to, Atom type, long l1, long l2, long l3, long l4) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = display_;
        event.xclient.window = to;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(source_);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent(display_, to, False, NoEventMask, &event);
        XFlush(display_);
    }

    void sendPosition() {
        send(target_, atoms_.position, 0, (static_cast<long>(x_) << 16) | (y_ & 0xFFFF), static_cast<long>(time_),
             static_cast<long>(atoms_.actionCopy));
        waitingStatus_ = true;
        positionDirty_ = false;
    }

    void leaveTarget() {
        if (target_ != None) {
            send(target_, atoms_.leave, 0, 0, 0, 0);
        }
        target_ = None;
        accepted_ = false;
        waitingStatus_ = false;
    }

    void moveTo(int x, int y, Time time) {
        x_ = x;
        y_ = y;
        time_ = time;
        const Hit hit = windowAt(display_, atoms_, x, y);
        overOwn_ = ownTop_ != None && hit.topLevel == ownTop_;
        // Our own window answers drops on the thread that is running this loop: never a target.
        const Window target = overOwn_ ? None : hit.target;
        if (target != target_) {
            leaveTarget();
            target_ = target;
            if (target_ != None) {
                version_ = hit.version;
                send(target_, atoms_.enter, hit.version << 24, static_cast<long>(atoms_.uriList), 0, 0);
            }
        }
        if (target_ != None) {
            if (waitingStatus_) {
                positionDirty_ = true;
            } else {
                sendPosition();
            }
        }
    }

    void answerSelectionRequest(const XSelectionRequestEvent& request) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = display_;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        const Atom property = request.property != None ? request.property : request.target;
        if (request.selection == atoms_.selection && request.target == atoms_.uriList) {
            XChangeProperty(display_, request.requestor, property, atoms_.uriList, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(request_.uriList.data()),
                            static_cast<int>(request_.uriList.size()));
            reply.xselection.property = property;
        } else if (request.selection == atoms_.selection && request.target == atoms_.targets) {
            const Atom offered[] = {atoms_.targets, atoms_.uriList};
            XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
            reply.xselection.property = property;
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
        XFlush(display_);
    }

    // Handles the events every phase shares; true when the event was one of them.
    bool handleCommon(const XEvent& event) {
        if (event.type == SelectionRequest) {
            answerSelectionRequest(event.xselectionrequest);
            return true;
        }
        if (event.type == ClientMessage && event.xclient.message_type == atoms_.status &&
            static_cast<Window>(event.xclient.data.l[0]) == target_) {
            waitingStatus_ = false;
            accepted_ = (event.xclient.data.l[1] & 1) != 0;
            if (positionDirty_) {
                sendPosition();
            }
            return true;
        }
        return false;
    }

    XdndOutcome loop() {
        const KeyCode escape = XKeysymToKeycode(display_, XK_Escape);
        for (;;) {
            XEvent event;
            XNextEvent(display_, &event);
            if (handleCommon(event)) {
                continue;
            }
            switch (event.type) {
                case MotionNotify: {
                    XEvent latest = event;
                    while (XCheckTypedEvent(display_, MotionNotify, &latest)) {}
                    moveTo(latest.xmotion.x_root, latest.xmotion.y_root, latest.xmotion.time);
                    break;
                }
                case KeyPress:
                    if (event.xkey.keycode == escape) {
                        leaveTarget();
                        return XdndOutcome::Cancelled;
                    }
                    break;
                case ButtonPress:
                    if (event.xbutton.button == Button3) {
                        leaveTarget();
                        return XdndOutcome::Cancelled;
                    }
                    break;
                case ButtonRelease:
                    if (event.xbutton.button == Button1) {
                        moveTo(event.xbutton.x_root, event.xbutton.y_root, event.xbutton.time);
                        return release();
                    }
                    break;
                default: break;
            }
        }
    }

    // Waits for one of the phase's answers; false when none came in time.
    template <typename Done>
    bool waitUntil(Done done, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !waitForEvent(display_, static_cast<int>(left.count()))) {
                return false;
            }
            XEvent event;
            XNextEvent(display_, &event);
            if (!handleCommon(event) && event.type == ClientMessage && event.xclient.message_type == atoms_.finished &&
                static_cast<Window>(event.xclient.data.l[0]) == target_) {
                finished_ = true;
                // Before version 5 a target had no way to say that it failed.
                finishedOk_ = version_ < 5 || (event.xclient.data.l[1] & 1) != 0;
            }
        }
        return true;
    }

    XdndOutcome release() {
        if (overOwn_ || target_ == None) {
            leaveTarget();
            return XdndOutcome::Cancelled;
        }
        positionDirty_ = false;
        if (waitingStatus_ && !waitUntil([this] { return !waitingStatus_; }, kStatusTimeoutMs)) {
            leaveTarget();
            return XdndOutcome::Failed;
        }
        if (!accepted_) {
            leaveTarget();
            return XdndOutcome::Cancelled;
        }
        send(target_, atoms_.drop, 0, static_cast<long>(time_), 0, 0);
        if (!waitUntil([this] { return finished_; }, kFinishTimeoutMs)) {
            return XdndOutcome::Failed;
        }
        return finishedOk_ ? XdndOutcome::Dropped : XdndOutcome::Cancelled;
    }

    Display* display_;
    const Atoms& atoms_;
    const XdndDragRequest& request_;
    Window ownTop_;
    Window source_ = None;
    Window target_ = None;
    long version_ = 0;
    bool overOwn_ = false;
    bool accepted_ = false;
    bool waitingStatus_ = false;
    bool positionDirty_ = false;
    bool finished_ = false;
    bool finishedOk_ = false;
    int x_ = 0;
    int y_ = 0;
    Time time_ = CurrentTime;
};

}  // namespace

XdndOutcome XdndSource::drag(const XdndDragRequest& request) {
    return DragSession(state_->display, state_->atoms, request).run();
}

std::string fileUriList(std::span<const std::filesystem::path> paths) {
    std::string out;
    for (const std::filesystem::path& path : paths) {
        out += "file://";
        const std::string text = std::filesystem::absolute(path).string();
        for (unsigned char c : text) {
            const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                               c == '-' || c == '_' || c == '.' || c == '~';
            if (plain) {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += hexDigit(c >> 4);
                out += hexDigit(c & 0xF);
            }
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace platform
