#include "graph/graph_screenshot_settings.hpp"

#include "storage/json_files.hpp"
#include "storage/section_folders.hpp"
#include "storage/storage_locations.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace zemb {

using nlohmann::json;

namespace {

// The library's lookup with a default: a present key of another type throws its type error.
template <typename T>
void take(const json& j, const char* key, T& field) {
    field = j.value(key, field);
}

// Integer fields take any JSON number, a fraction truncated toward zero; the value is kept within
// the field's range first, so a huge number read from a file cannot overflow the conversion.
void takeInteger(const json& j, const char* key, std::int32_t& field) {
    const auto it = j.find(key);
    if (it == j.end()) return;
    if (!it->is_number()) (void)it->get<std::int32_t>();  // the library's type error
    const double v = it->get<double>();
    field = std::isnan(v) ? 0 : static_cast<std::int32_t>(std::trunc(std::clamp(v, -2147483648.0, 2147483647.0)));
}

// A colour component: a fraction truncated, then held within 0..255 (300 is full red, not the
// faint 44 that wrapping modulo 256 would make of it).
std::uint8_t colourComponent(const json& v) {
    if (!v.is_number()) return v.get<std::uint8_t>();  // the library's type error
    const double d = std::trunc(v.get<double>());
    if (std::isnan(d)) return 0;
    return static_cast<std::uint8_t>(std::clamp(d, 0.0, 255.0));
}

}  // namespace

GraphCaptureSettings defaultGraphCaptureSettings() { return GraphCaptureSettings{}; }

json graphCaptureSettingsToJson(const GraphCaptureSettings& s) {
    json highlights = json::array();
    for (const GraphCaptureHighlight& h : s.highlights) {
        highlights.push_back({{"name", h.name},
                              {"minHz", h.minHz},
                              {"maxHz", h.maxHz},
                              {"opacity", h.opacity},
                              {"visible", h.visible},
                              {"color", json::array({h.color[0], h.color[1], h.color[2], h.color[3]})}});
    }
    const GraphViewport& v = s.viewport.viewport;
    return {{"width", s.width},
            {"height", s.height},
            {"aspect", s.aspect},
            {"padding", s.padding},
            {"textScale", s.textScale},
            {"lineScale", s.lineScale},
            {"background", s.background},
            {"presetName", s.presetName},
            {"eq", s.eq},
            {"targets", s.targets},
            {"title", s.title},
            {"grid", s.grid},
            {"axes", s.axes},
            {"regions", s.regions},
            {"bands", s.bands},
            {"flatten", s.flatten},
            {"antiAliasing", s.antiAliasing},
            {"customTitle", s.customTitle},
            {"eqParent", s.eqParent},
            {"selected", s.selected},
            {"smoothing", s.smoothing},
            {"viewport", json::array({v.minHz, v.maxHz, v.minDb, v.maxDb})},
            {"normalize", {{"enabled", s.normalize.enabled}, {"hz", s.normalize.hz}}},
            {"legend", {{"enabled", s.legend.enabled}, {"corner", s.legend.corner}, {"inset", s.legend.inset}}},
            {"highlights", std::move(highlights)}};
}

GraphCaptureSettings graphCaptureSettingsFromJson(const json& j) {
    if (!j.is_object()) throw std::runtime_error("Screenshot settings must be an object.");
    GraphCaptureSettings s = defaultGraphCaptureSettings();
    takeInteger(j, "width", s.width);
    takeInteger(j, "height", s.height);
    takeInteger(j, "aspect", s.aspect);
    take(j, "padding", s.padding);
    take(j, "textScale", s.textScale);
    take(j, "lineScale", s.lineScale);
    takeInteger(j, "background", s.background);
    take(j, "presetName", s.presetName);
    take(j, "eq", s.eq);
    take(j, "targets", s.targets);
    take(j, "title", s.title);
    take(j, "grid", s.grid);
    take(j, "axes", s.axes);
    take(j, "regions", s.regions);
    take(j, "bands", s.bands);
    take(j, "flatten", s.flatten);
    take(j, "antiAliasing", s.antiAliasing);
    take(j, "customTitle", s.customTitle);
    take(j, "eqParent", s.eqParent);
    take(j, "selected", s.selected);
    takeInteger(j, "smoothing", s.smoothing);
    if (const auto it = j.find("viewport"); it != j.end()) {
        if (!it->is_array() || it->size() != 4) throw std::runtime_error("Invalid screenshot viewport.");
        GraphViewport& v = s.viewport.viewport;
        v = {(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>(), (*it)[3].get<float>()};
    }
    if (const auto it = j.find("normalize"); it != j.end()) {
        s.normalize.enabled = it->value("enabled", false);
        s.normalize.hz = it->value("hz", 1000.0f);
    }
    if (const auto it = j.find("legend"); it != j.end()) {
        s.legend.enabled = it->value("enabled", true);
        s.legend.corner = 2;
        takeInteger(*it, "corner", s.legend.corner);
        s.legend.inset = it->value("inset", 12.0f);
    }
    if (const auto it = j.find("highlights"); it != j.end()) {
        for (const json& element : it->get_ref<const json::array_t&>()) {
            if (!element.is_object()) throw std::runtime_error("Screenshot settings must be an object.");
            GraphCaptureHighlight h;
            h.name = element.value("name", std::string("Region"));
            h.minHz = element.at("minHz").get<float>();
            h.maxHz = element.at("maxHz").get<float>();
            h.opacity = element.value("opacity", 0.18f);
            h.visible = element.value("visible", true);
            if (const auto colour = element.find("color"); colour != element.end()) {
                for (std::size_t c = 0; c < 4; ++c) h.color[c] = colourComponent(colour->at(c));
            }
            s.highlights.push_back(std::move(h));
        }
    }
    std::string message;
    if (!validateGraphCaptureSettings(s, message)) throw std::runtime_error(message);
    if (static_cast<std::uint32_t>(s.legend.corner) > 3 || static_cast<std::uint32_t>(s.aspect) > 4 ||
        !std::isfinite(s.legend.inset) || s.legend.inset < 0.0f || s.legend.inset > 200.0f) {
        throw std::runtime_error("Invalid screenshot legend or aspect ratio.");
    }
    return s;
}

std::filesystem::path graphScreenshotSettingsPath() {
    return storage::sectionPath(storage::currentLocations(), storage::StorageSection::Settings) /
           "graph_screenshots.json";
}

bool readGraphScreenshotSettings(GraphScreenshotStore& store, std::string& error) {
    try {
        std::error_code ec;
        const auto status = std::filesystem::status(store.path, ec);
        if (status.type() == std::filesystem::file_type::not_found) {
            store.loaded = true;
            error.clear();
            return true;
        }
        if (ec) throw std::runtime_error(ec.message());
        std::ifstream in(store.path, std::ios::binary);
        if (!in) throw std::runtime_error("Cannot read screenshot settings.");
        const json document = json::parse(in);
        if (!(document.at("version") == json(1))) throw std::runtime_error("Unsupported screenshot settings version.");
        const json& sessions = document.at("sessions");
        const json& presets = document.at("presets");
        if (!sessions.is_object() || !presets.is_object()) {
            throw std::runtime_error("Screenshot sessions and presets must be objects.");
        }
        std::map<std::string, GraphCaptureSettings> readSessions, readPresets;
        for (const auto& [name, value] : sessions.items())
            readSessions.emplace(name, graphCaptureSettingsFromJson(value));
        for (const auto& [name, value] : presets.items())
            readPresets.emplace(name, graphCaptureSettingsFromJson(value));
        store.sessions = std::move(readSessions);
        store.presets = std::move(readPresets);
        store.loaded = true;
        error.clear();
        return true;
    } catch (const std::exception& e) {
        store.loaded = false;
        error = std::string("Screenshot settings preserved: ") + e.what();
        return false;
    }
}

bool writeGraphScreenshotSettings(const GraphScreenshotStore& store, std::string& error) {
    if (!store.loaded) {
        error = "Existing screenshot settings are unreadable; the original file has been preserved.";
        return false;
    }
    json document = {{"version", 1}, {"sessions", json::object()}, {"presets", json::object()}};
    for (const auto& [key, value] : store.sessions) {
        if (!validateGraphCaptureSettings(value, error)) return false;
        document["sessions"][key] = graphCaptureSettingsToJson(value);
    }
    for (const auto& [key, value] : store.presets) {
        if (!validateGraphCaptureSettings(value, error)) return false;
        document["presets"][key] = graphCaptureSettingsToJson(value);
    }
    // Refuses text that is not UTF-8 with a message instead of throwing.
    return writeJsonFile(store.path, document, error, true);
}

}  // namespace zemb
