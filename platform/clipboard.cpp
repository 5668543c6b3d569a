// The CLIPBOARD selection read as an ICCCM client: a window of our own asks the owner to convert
// the selection into a property on it, first to TARGETS (the types on offer), then to the chosen
// type; data larger than the owner sends at once arrives in INCR chunks, each taken by deleting
// the property.
#include "platform/clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

class Connection {
public:
    Connection() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display_, window_, PropertyChangeMask);
    }
    ~Connection() {
        if (display_ == nullptr) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return display_; }
    Window window() const { return window_; }
    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

    // The next event that `wanted` accepts, or false once the deadline passed.
    template <typename Accept>
    bool waitFor(XEvent& event, Clock::time_point deadline, Accept wanted) {
        for (;;) {
            while (XPending(display_) > 0) {
                XNextEvent(display_, &event);
                if (wanted(event)) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
            (void)poll(&descriptor, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        }
    }

    // Reads the whole property (deleting it when asked); false when it is missing.
    bool readProperty(Atom property, bool remove, Atom& type, std::vector<std::uint8_t>& out, std::size_t byteLimit) {
        out.clear();
        long offset = 0;
        for (;;) {
            Atom actualType = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            constexpr long kChunkLongs = 1 << 18;  // 1 MiB a round trip
            if (XGetWindowProperty(display_, window_, property, offset, kChunkLongs, False, AnyPropertyType,
                                   &actualType, &format, &items, &after, &data) != Success)
                return false;
            if (actualType == None) {
                if (data != nullptr) XFree(data);
                return false;
            }
            type = actualType;
            // Format 32 items are longs in the client's memory, whatever their size on the wire.
            const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
            const std::size_t bytes = items * unit;
            if (out.size() + bytes > byteLimit) {
                XFree(data);
                return false;
            }
            out.insert(out.end(), data, data + bytes);
            XFree(data);
            offset += static_cast<long>(format == 32 ? items : bytes / 4);
            if (after == 0) break;
        }
        if (remove) XDeleteProperty(display_, window_, property);
        XFlush(display_);
        return true;
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

}  // namespace

ClipboardData readClipboard(std::span<const std::string> wantedTypes, std::chrono::milliseconds limit,
                            std::size_t byteLimit) {
    ClipboardData result;
    Connection x;
    if (x.display() == nullptr) return result;
    const Atom clipboard = x.atom("CLIPBOARD"), targets = x.atom("TARGETS"), incr = x.atom("INCR");
    const Atom property = x.atom("ZEMB_CLIPBOARD");
    if (XGetSelectionOwner(x.display(), clipboard) == None) return result;

    // Asks for a conversion; false (Busy) when no answer came in time, `refused` when it was refused.
    auto convert = [&](Atom target, bool& refused) {
        XDeleteProperty(x.display(), x.window(), property);
        XConvertSelection(x.display(), clipboard, target, property, x.window(), CurrentTime);
        XFlush(x.display());
        XEvent event;
        const bool answered = x.waitFor(event, Clock::now() + limit, [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == x.window() &&
                   e.xselection.selection == clipboard;
        });
        refused = answered && event.xselection.property == None;
        return answered;
    };

    bool refused = false;
    if (!convert(targets, refused)) {
        result.status = ClipboardReadStatus::Busy;
        return result;
    }
    Atom type = None;
    std::vector<std::uint8_t> list;
    if (refused || !x.readProperty(property, true, type, list, 1 << 20)) return result;
    std::vector<Atom> offered(list.size() / sizeof(Atom));
    std::copy_n(list.data(), offered.size() * sizeof(Atom), reinterpret_cast<std::uint8_t*>(offered.data()));
    Atom chosen = None;
    for (const std::string& wanted : wantedTypes) {
        const Atom candidate = x.atom(wanted.c_str());
        if (std::find(offered.begin(), offered.end(), candidate) != offered.end()) {
            chosen = candidate;
            result.type = wanted;
            break;
        }
    }
    if (chosen == None) return result;

    if (!convert(chosen, refused)) {
        result.status = ClipboardReadStatus::Busy;
        return result;
    }
    result.status = ClipboardReadStatus::Unreadable;
    if (refused || !x.readProperty(property, false, type, result.bytes, byteLimit)) {
        result.bytes.clear();
        return result;
    }
    if (type == incr) {
        // Deleting the property asks for the first chunk; an empty chunk ends the transfer.
        result.bytes.clear();
        XDeleteProperty(x.display(), x.window(), property);
        XFlush(x.display());
        std::vector<std::uint8_t> chunk;
        for (;;) {
            XEvent event;
            const bool arrived = x.waitFor(event, Clock::now() + limit, [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == x.window() && e.xproperty.atom == property &&
                       e.xproperty.state == PropertyNewValue;
            });
            if (!arrived) {
                result.status = ClipboardReadStatus::Busy;
                result.bytes.clear();
                return result;
            }
            if (!x.readProperty(property, true, type, chunk, byteLimit - result.bytes.size())) {
                result.bytes.clear();
                return result;
            }
            if (chunk.empty()) break;
            result.bytes.insert(result.bytes.end(), chunk.begin(), chunk.end());
        }
    } else {
        XDeleteProperty(x.display(), x.window(), property);
        XFlush(x.display());
    }
    result.status = ClipboardReadStatus::Read;
    return result;
}

}  // namespace platform
