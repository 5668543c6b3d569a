#include "platform/graphics_adapters.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace platform {

namespace {

std::optional<std::uint32_t> readHexId(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text;
    if (!in || !(in >> text)) {
        return std::nullopt;
    }
    try {
        return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<GraphicsAdapter> readDrmCards(const std::filesystem::path& folder, std::error_code& ec) {
    std::vector<GraphicsAdapter> adapters;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
        return adapters;
    }
    std::vector<std::string> cards;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        // "card0", not the connectors ("card0-HDMI-A-1") or render nodes.
        if (name.rfind("card", 0) == 0 && name.find('-') == std::string::npos) {
            cards.push_back(name);
        }
    }
    std::sort(cards.begin(), cards.end());
    for (const std::string& card : cards) {
        const std::filesystem::path device = folder / card / "device";
        const auto vendor = readHexId(device / "vendor");
        const auto id = readHexId(device / "device");
        if (!vendor || !id) {
            continue;  // an adapter whose description cannot be read is left out
        }
        adapters.push_back({*vendor, *id, false});
    }
    return adapters;
}

}  // namespace

bool isSoftwareOpenGlRenderer(std::string_view rendererName) {
    for (std::string_view name : {"llvmpipe", "softpipe", "swrast"}) {
        if (rendererName.find(name) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

std::optional<std::vector<GraphicsAdapter>> listGraphicsAdapters() { return listGraphicsAdapters("/sys/class/drm"); }

std::optional<std::vector<GraphicsAdapter>> listGraphicsAdapters(const std::filesystem::path& drmFolder) {
    std::error_code ec;
    std::vector<GraphicsAdapter> adapters = readDrmCards(drmFolder, ec);
    // A kernel with no display devices at all has no GPU to draw with: asking the OpenGL driver
    // would only start the processor renderer (a compiler and a thread per core) for nothing.
    std::error_code parentError;
    if (ec == std::errc::no_such_file_or_directory && std::filesystem::is_directory(drmFolder.parent_path(), parentError)) {
        return adapters;
    }
    // The driver that would draw the window: when it is a processor renderer, that is the
    // adapter a window would really get, whatever cards the kernel lists.
    const auto renderer = openGlRendererName();
    if (renderer && isSoftwareOpenGlRenderer(*renderer)) {
        for (GraphicsAdapter& adapter : adapters) {
            adapter.software = true;
        }
        if (adapters.empty()) {
            adapters.push_back({0, 0, true});
        }
        return adapters;
    }
    if (ec) {
        return std::nullopt;
    }
    return adapters;
}

}  // namespace platform
