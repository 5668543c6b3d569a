#include "graph/graph_display_json.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace zemb {

using nlohmann::json;

namespace {

const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// "number": an integer, a float or a boolean (0 or 1); any other type throws the library's type error.
bool readNumber(const json& object, const char* key, double& out) {
    const json* v = member(object, key);
    if (!v) return false;
    out = v->is_boolean() ? (v->get<bool>() ? 1.0 : 0.0) : v->get<double>();
    return true;
}

// "integer": a number truncated toward zero, kept within [lowest, highest] before the conversion
// so a huge value never overflows it.
bool readInteger(const json& object, const char* key, double lowest, double highest, std::int32_t& out) {
    double value = 0.0;
    if (!readNumber(object, key, value)) return false;
    out = static_cast<std::int32_t>(std::trunc(std::isnan(value) ? lowest : std::clamp(value, lowest, highest)));
    return true;
}

void readBool(const json& object, const char* key, bool& out) {
    if (const json* v = member(object, key)) out = v->get<bool>();
}

void readString(const json& object, const char* key, std::string& out) {
    if (const json* v = member(object, key)) out = v->get<std::string>();
}

// A finite number clamped to the range; a non-finite one leaves the field.
void readClampedFloat(const json& object, const char* key, float lowest, float highest, float& out) {
    double value = 0.0;
    if (readNumber(object, key, value) && std::isfinite(value)) {
        out = std::clamp(static_cast<float>(std::clamp(value, -3.4e38, 3.4e38)), lowest, highest);
    }
}

// activePreset: absent counts as -1; out of the list's range becomes -1.
std::int32_t readActivePreset(const json& object, std::size_t presetCount) {
    std::int32_t index = -1;
    readInteger(object, "activePreset", -1.0, 2147483647.0, index);
    return index >= 0 && static_cast<std::size_t>(index) < presetCount ? index : -1;
}

void readRegionList(const json& array, std::vector<FrequencyRegion>& out) {
    for (const json& element : array) {
        if (!element.is_object()) continue;
        FrequencyRegion region;
        if (readFrequencyRegion(element, region)) out.push_back(std::move(region));
    }
}

void readEntryList(const json& array, std::vector<FrequencyAxisEntry>& out) {
    for (const json& element : array) {
        if (!element.is_object()) continue;
        FrequencyAxisEntry entry;
        if (readFrequencyAxisEntry(element, entry)) out.push_back(entry);
    }
}

void readLabels(const json& j, GraphLabelSettings& labels) {
    readClampedFloat(j, "opacity", 0.0f, 1.0f, labels.opacity);
    readBool(j, "reducedMode", labels.reducedMode);
    if (const json* regions = member(j, "regions"); regions && regions->is_array()) {
        std::vector<FrequencyRegion> read;
        readRegionList(*regions, read);
        if (!read.empty()) {
            std::sort(read.begin(), read.end(),
                      [](const FrequencyRegion& a, const FrequencyRegion& b) { return a.minHz < b.minHz; });
            labels.regions = std::move(read);
        }
    }
    if (const json* presets = member(j, "presets"); presets && presets->is_array()) {
        std::vector<GraphLabelPreset> read;
        for (const json& element : *presets) {
            GraphLabelPreset preset;
            if (readGraphLabelPreset(element, preset)) read.push_back(std::move(preset));
        }
        labels.presets = std::move(read);
    }
    labels.activePreset = readActivePreset(j, labels.presets.size());
}

void readFrequencyAxis(const json& j, FrequencyAxisSettings& axis) {
    if (const json* entries = member(j, "labels"); entries && entries->is_array()) {
        std::vector<FrequencyAxisEntry> read;
        readEntryList(*entries, read);
        if (!read.empty()) {
            std::sort(read.begin(), read.end(),
                      [](const FrequencyAxisEntry& a, const FrequencyAxisEntry& b) { return a.hz < b.hz; });
            axis.labels = std::move(read);
        }
    }
    if (const json* presets = member(j, "presets"); presets && presets->is_array()) {
        std::vector<FrequencyAxisPreset> read;
        for (const json& element : *presets) {
            FrequencyAxisPreset preset;
            if (readFrequencyAxisPreset(element, preset)) read.push_back(std::move(preset));
        }
        axis.presets = std::move(read);
    }
    axis.activePreset = readActivePreset(j, axis.presets.size());
}

// Key by key in the documented order onto the record; throws on a value of a wrong type.
void applyDocument(const json& j, GraphDisplaySettings& s) {
    readBool(j, "diffuseField", s.diffuseField);
    readBool(j, "rigCompensation", s.rigCompensation);
    if (const json* legend = member(j, "legend"); legend && legend->is_object()) {
        readBool(*legend, "enabled", s.legend.enabled);
        readInteger(*legend, "corner", 0.0, 3.0, s.legend.corner);
        readClampedFloat(*legend, "inset", 0.0f, 200.0f, s.legend.inset);
    }
    if (const json* normalize = member(j, "normalize"); normalize && normalize->is_object()) {
        readBool(*normalize, "enabled", s.normalize.enabled);
        readClampedFloat(*normalize, "hz", 20.0f, 20000.0f, s.normalize.hz);
    }
    if (const json* labels = member(j, "labels"); labels && labels->is_object()) {
        readLabels(*labels, s.labels);
    }
    if (const json* axis = member(j, "frequencyAxis"); axis && axis->is_object()) {
        readFrequencyAxis(*axis, s.frequencyAxis);
    }
}

}  // namespace

void readRegionColor(const json& value, std::uint32_t& color) {
    if (!value.is_object()) return;
    const char* keys[] = {"r", "g", "b", "a"};
    std::uint32_t result = 0;
    for (int channel = 0; channel < 4; ++channel) {
        std::int32_t v = regionColorChannel(color, channel);
        readInteger(value, keys[channel], 0.0, 255.0, v);
        result |= static_cast<std::uint32_t>(v) << (8 * channel);
    }
    color = result;
}

bool readFrequencyRegion(const json& value, FrequencyRegion& region) {
    if (!value.is_object()) return false;
    readString(value, "label", region.label);
    readClampedFloat(value, "minHz", 1.0f, 200000.0f, region.minHz);
    readClampedFloat(value, "maxHz", 1.0f, 200000.0f, region.maxHz);
    if (region.maxHz < region.minHz) std::swap(region.minHz, region.maxHz);
    if (const json* color = member(value, "color")) readRegionColor(*color, region.color);
    readBool(value, "visible", region.visible);
    return !region.label.empty();
}

bool readGraphLabelPreset(const json& value, GraphLabelPreset& preset) {
    if (!value.is_object()) return false;
    readString(value, "name", preset.name);
    readClampedFloat(value, "opacity", 0.0f, 1.0f, preset.opacity);
    readBool(value, "reducedMode", preset.reducedMode);
    preset.regions.clear();
    if (const json* regions = member(value, "regions"); regions && regions->is_array()) {
        readRegionList(*regions, preset.regions);
    }
    return !preset.name.empty() && !preset.regions.empty();
}

bool readFrequencyAxisEntry(const json& value, FrequencyAxisEntry& entry) {
    if (!value.is_object()) return false;
    readClampedFloat(value, "hz", 1.0f, 200000.0f, entry.hz);
    readInteger(value, "lineWidth", 1.0, 8.0, entry.lineWidth);
    readBool(value, "enabled", entry.enabled);
    return true;
}

bool readFrequencyAxisPreset(const json& value, FrequencyAxisPreset& preset) {
    if (!value.is_object()) return false;
    readString(value, "name", preset.name);
    preset.labels.clear();
    if (const json* entries = member(value, "labels"); entries && entries->is_array()) {
        readEntryList(*entries, preset.labels);
    }
    return !preset.name.empty() && !preset.labels.empty();
}

bool readGraphDisplaySettings(const json& document, GraphDisplaySettings& settings, std::string* why) {
    if (!document.is_object()) return true;
    // Applied to a copy, so that a value of a wrong type deep in the document cannot leave the
    // record half changed.
    GraphDisplaySettings copy = settings;
    try {
        applyDocument(document, copy);
    } catch (const json::exception& e) {
        if (why) *why = e.what();
        return false;
    }
    settings = std::move(copy);
    return true;
}

bool loadGraphDisplaySettings(const json& document, GraphDisplaySettings& out) {
    if (!document.is_object()) return false;
    GraphDisplaySettings fresh;
    try {
        std::int32_t version = 0;
        readInteger(document, "version", -2147483648.0, 2147483647.0, version);
        if (version < 1) return false;
        applyDocument(document, fresh);
    } catch (const json::exception&) {
        return false;
    }
    if (fresh.labels.regions.empty() || fresh.frequencyAxis.labels.empty()) return false;
    out = std::move(fresh);
    return true;
}

json writeRegionColor(std::uint32_t color) {
    return {{"r", regionColorChannel(color, 0)},
            {"g", regionColorChannel(color, 1)},
            {"b", regionColorChannel(color, 2)},
            {"a", regionColorChannel(color, 3)}};
}

json writeFrequencyRegion(const FrequencyRegion& region) {
    return {{"label", region.label},
            {"minHz", region.minHz},
            {"maxHz", region.maxHz},
            {"color", writeRegionColor(region.color)},
            {"visible", region.visible}};
}

json writeGraphLabelPreset(const GraphLabelPreset& preset) {
    json regions = json::array();
    for (const FrequencyRegion& region : preset.regions) regions.push_back(writeFrequencyRegion(region));
    return {{"name", preset.name},
            {"opacity", std::clamp(preset.opacity, 0.0f, 1.0f)},
            {"reducedMode", preset.reducedMode},
            {"regions", std::move(regions)}};
}

json writeFrequencyAxisEntry(const FrequencyAxisEntry& entry) {
    return {{"hz", entry.hz}, {"lineWidth", entry.lineWidth}, {"enabled", entry.enabled}};
}

json writeFrequencyAxisPreset(const FrequencyAxisPreset& preset) {
    json labels = json::array();
    for (const FrequencyAxisEntry& entry : preset.labels) labels.push_back(writeFrequencyAxisEntry(entry));
    return {{"name", preset.name}, {"labels", std::move(labels)}};
}

json writeGraphDisplaySettings(const GraphDisplaySettings& s) {
    json regions = json::array();
    for (const FrequencyRegion& region : s.labels.regions) regions.push_back(writeFrequencyRegion(region));
    json labelPresets = json::array();
    for (const GraphLabelPreset& preset : s.labels.presets) labelPresets.push_back(writeGraphLabelPreset(preset));
    json entries = json::array();
    for (const FrequencyAxisEntry& entry : s.frequencyAxis.labels) entries.push_back(writeFrequencyAxisEntry(entry));
    json axisPresets = json::array();
    for (const FrequencyAxisPreset& preset : s.frequencyAxis.presets)
        axisPresets.push_back(writeFrequencyAxisPreset(preset));

    json document = json::object();
    document["version"] = 5;
    document["diffuseField"] = s.diffuseField;
    document["rigCompensation"] = s.rigCompensation;
    document["legend"] = {{"enabled", s.legend.enabled}, {"corner", s.legend.corner}, {"inset", s.legend.inset}};
    document["normalize"] = {{"enabled", s.normalize.enabled}, {"hz", s.normalize.hz}};
    document["labels"] = {{"opacity", std::clamp(s.labels.opacity, 0.0f, 1.0f)},
                          {"reducedMode", s.labels.reducedMode},
                          {"regions", std::move(regions)},
                          {"presets", std::move(labelPresets)},
                          {"activePreset", s.labels.activePreset}};
    document["frequencyAxis"] = {{"labels", std::move(entries)},
                                 {"presets", std::move(axisPresets)},
                                 {"activePreset", s.frequencyAxis.activePreset}};
    return document;
}

std::string graphDisplaySettingsText(const GraphDisplaySettings& settings) {
    return writeGraphDisplaySettings(settings).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace zemb
