#include "platform/graphics_adapters.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace platform {

namespace {

std::optional<std::uint32_t> readHexId(const std::filesystem::path& file)
{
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

} // namespace

std::optional<std::vector<GraphicsAdapter>> listGraphicsAdapters()
{
    const std::filesystem::path folder = "/sys/class/drm";
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
        return std::nullopt;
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
    std::vector<GraphicsAdapter> adapters;
    for (const std::string& card : cards) {
        const std::filesystem::path device = folder / card / "device";
        const auto vendor = readHexId(device / "vendor");
        const auto id = readHexId(device / "device");
        if (!vendor || !id) {
            continue; // an adapter whose description cannot be read is left out
        }
        adapters.push_back({*vendor, *id, false});
    }
    return adapters;
}

}  // namespace platform
