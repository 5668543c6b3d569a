/*
 * Replaces or deletes one text property on the X root window, over a connection opened and closed
 * within the call.
 */
#include "desktop_scale.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>

namespace zemb::test {

bool setDesktopScaleDpi(std::optional<std::uint32_t> dpi) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const Atom property = XInternAtom(display, "RESOURCE_MANAGER", False);
    const Window root = DefaultRootWindow(display);
    if (dpi) {
        const std::string resources = "Xft.dpi:\t" + std::to_string(*dpi) + "\n";
        // Replace mode discards every resource already in the property, not just an earlier DPI
        // line.
        XChangeProperty(display, root, property, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
    } else {
        XDeleteProperty(display, root, property);
    }
    // Waits until the server has handled the change.
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

}  // namespace zemb::test
