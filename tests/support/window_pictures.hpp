#pragma once
// A program window's picture saved as PNG under the build's test-artifacts folder, for a look
// after a program case ran. For the program cases under the X display; ZEMB_BINARY_DIR is the
// build folder.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/desktop_windows.hpp"
#include "ui/ui_image.hpp"

namespace zemb::test {

// Saves the window as it is now to test-artifacts/<area>/<name>; nothing when it cannot be taken.
inline void saveWindowPicture(platform::DesktopWindow window, const std::string& area, const std::string& name) {
    const auto shot = platform::captureDesktopWindow(window);
    if (!shot) return;
    UiImage image{shot->width, shot->height, shot->rgba};
    std::vector<std::uint8_t> png;
    std::string error;
    if (!image.encodePng(png, error)) return;
    const std::filesystem::path artefacts = std::filesystem::path(ZEMB_BINARY_DIR) / "test-artifacts" / area;
    std::filesystem::create_directories(artefacts);
    std::ofstream(artefacts / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

}  // namespace zemb::test
