#include "platform/desktop_dpi.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace platform {

std::optional<std::uint32_t> desktopFontDpi() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    std::string resources;
    const Atom property = XInternAtom(display, "RESOURCE_MANAGER", True);
    if (property != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1 << 16, False, XA_STRING, &type,
                               &format, &count, &remaining, &data) == Success &&
            data != nullptr) {
            if (format == 8) resources.assign(reinterpret_cast<const char*>(data), count);
            XFree(data);
        }
    }
    XCloseDisplay(display);
    // One resource a line: "name:<blanks>value".
    std::size_t at = 0;
    while (at < resources.size()) {
        const std::size_t end = std::min(resources.find('\n', at), resources.size());
        const std::string line = resources.substr(at, end - at);
        at = end + 1;
        if (line.rfind("Xft.dpi:", 0) != 0) continue;
        const char* value = line.c_str() + 8;
        char* stop = nullptr;
        const double dpi = std::strtod(value, &stop);
        if (stop == value || !std::isfinite(dpi) || dpi < 1.0 || dpi > 9600.0) return std::nullopt;
        return static_cast<std::uint32_t>(std::lround(dpi));
    }
    return std::nullopt;
}

std::uint32_t displayScaleDpi(double measuredDpi) {
    if (!std::isfinite(measuredDpi) || measuredDpi < 96.0) return 96;
    return static_cast<std::uint32_t>(std::lround(measuredDpi / 24.0)) * 24;
}

}  // namespace platform
