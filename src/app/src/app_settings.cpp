#include "app_settings.hpp"

#include "storage/json_files.hpp"

#include <fstream>
#include <limits>

namespace zemb {

namespace {

using nlohmann::json;

void readBool(const json& document, const char* key, bool& field) {
    const auto it = document.find(key);
    if (it != document.end() && it->is_boolean()) {
        field = it->get<bool>();
    }
}

// An integer member within the coordinate bounds (numbers with a fraction never qualify).
std::optional<std::int32_t> readCoordinate(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    if (it->is_number_unsigned()) {
        const std::uint64_t u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(kMaxWindowCoordinate)) return std::nullopt;
        value = static_cast<std::int64_t>(u);
    } else {
        value = it->get<std::int64_t>();
    }
    if (value < -kMaxWindowCoordinate || value > kMaxWindowCoordinate) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::string readBoundedString(const json& document, const char* key) {
    if (!document.is_object()) {
        return {};
    }
    const auto it = document.find(key);
    if (it == document.end() || !it->is_string()) {
        return {};
    }
    const std::string& text = it->get_ref<const std::string&>();
    return text.size() <= kMaxTabIdBytes ? text : std::string();
}

std::optional<native_ui::SavedWindowPlacement> readWindowPlacement(const json& document) {
    if (!document.is_object()) {
        return std::nullopt;
    }
    const auto it = document.find("window");
    if (it == document.end() || !it->is_object()) {
        return std::nullopt;
    }
    const json& window = *it;
    const auto left = readCoordinate(window, "left");
    const auto top = readCoordinate(window, "top");
    const auto right = readCoordinate(window, "right");
    const auto bottom = readCoordinate(window, "bottom");
    if (!left || !top || !right || !bottom || *right <= *left || *bottom <= *top) {
        return std::nullopt;
    }
    native_ui::SavedWindowPlacement placement;
    placement.rect = {*left, *top, *right, *bottom};
    readBool(window, "maximized", placement.maximized);
    const auto monitor = window.find("monitor");
    if (monitor != window.end() && monitor->is_string() &&
        monitor->get_ref<const std::string&>().size() <= kMaxMonitorNameBytes) {
        placement.monitor = monitor->get<std::string>();
    }
    return placement;
}

AppSettings readAppSettings(const json& document) {
    AppSettings settings;
    if (!document.is_object()) {
        return settings;
    }
    readBool(document, "hardwareAcceleration", settings.hardwareAcceleration);
    readBool(document, "automaticUpdates", settings.automaticUpdates);
    readBool(document, "gpuChecked", settings.gpuChecked);
    const auto revision = document.find("settingsPushRevision");
    if (revision != document.end() && revision->is_number_integer()) {
        // Values beyond 32 bits are not expected; they are held at the nearest limit.
        std::int64_t value = 0;
        if (revision->is_number_unsigned()) {
            const std::uint64_t u = revision->get<std::uint64_t>();
            value = u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                        ? std::numeric_limits<std::int32_t>::max()
                        : static_cast<std::int64_t>(u);
        } else {
            value = revision->get<std::int64_t>();
        }
        value = std::min<std::int64_t>(value, std::numeric_limits<std::int32_t>::max());
        settings.settingsPushRevision = static_cast<std::int32_t>(std::max<std::int64_t>(value, 0));
    }
    settings.window = readWindowPlacement(document);
    settings.lastTab = readBoundedString(document, "lastTab");
    settings.startTab = readBoundedString(document, "startTab");
    return settings;
}

json writeAppSettings(const AppSettings& settings) {
    json document = json::object();
    document["hardwareAcceleration"] = settings.hardwareAcceleration;
    document["automaticUpdates"] = settings.automaticUpdates;
    document["gpuChecked"] = settings.gpuChecked;
    document["settingsPushRevision"] = settings.settingsPushRevision;
    if (settings.window) {
        const native_ui::SavedWindowPlacement& w = *settings.window;
        document["window"] = {{"left", w.rect.left},     {"top", w.rect.top},        {"right", w.rect.right},
                              {"bottom", w.rect.bottom}, {"maximized", w.maximized}, {"monitor", w.monitor}};
    }
    if (!settings.lastTab.empty()) document["lastTab"] = settings.lastTab;
    if (!settings.startTab.empty()) document["startTab"] = settings.startTab;
    return document;
}

AppSettings loadAppSettingsFile(const std::filesystem::path& path) {
    // As the settings were always read: the first complete value counts, what follows is ignored.
    JsonDocumentRead read = readUserJsonDocument(path, JsonTrailing::Ignored);
    if (read.status != JsonReadStatus::Ok) {
        return {};
    }
    try {
        return readAppSettings(read.value);
    } catch (...) {
        return {};
    }
}

}  // namespace zemb
