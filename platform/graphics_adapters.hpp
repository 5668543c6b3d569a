#pragma once
// The machine's graphics adapters, as the DXGI adapter enumeration lists them: vendor and
// device ids and whether an adapter is a software renderer. Read from the kernel's display
// devices (/sys/class/drm).
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

struct GraphicsAdapter {
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    bool software = false;
};

// Every adapter whose ids can be read, in the kernel's card order; nothing when the machine
// offers no list of display devices at all.
std::optional<std::vector<GraphicsAdapter>> listGraphicsAdapters();

}  // namespace platform
