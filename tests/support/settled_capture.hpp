#pragma once
// A program window's picture once it stands: two captures in a row agree, so the frames that
// followed the last event have landed. For the program cases under the X display.
#include <chrono>
#include <optional>
#include <thread>

#include "platform/desktop_windows.hpp"

namespace zemb::test {

inline std::optional<platform::DesktopWindowImage> settledCapture(platform::DesktopWindow window) {
    using namespace std::chrono_literals;
    std::optional<platform::DesktopWindowImage> shot = platform::captureDesktopWindow(window);
    for (const auto until = std::chrono::steady_clock::now() + 30s; shot && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(300ms);
        auto next = platform::captureDesktopWindow(window);
        if (!next) return std::nullopt;
        const bool settled = next->rgba == shot->rgba;
        shot = std::move(next);
        if (settled) break;
    }
    return shot;
}

}  // namespace zemb::test
