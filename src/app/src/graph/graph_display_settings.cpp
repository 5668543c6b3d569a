#include "graph/graph_display_settings.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace zemb {

namespace {

bool inRange(std::int32_t index, std::size_t count) { return index >= 0 && static_cast<std::size_t>(index) < count; }

std::string_view typedName(const PresetNameBuffer& buffer) {
    return {buffer.data(), ::strnlen(buffer.data(), buffer.size())};
}

template <typename Preset>
Preset& appendPreset(std::vector<Preset>& presets, std::string_view name, std::int32_t& active) {
    presets.push_back(Preset{});
    presets.back().name = normalizePresetName(name);
    active = static_cast<std::int32_t>(presets.size() - 1);
    return presets.back();
}

// Shared preset bookkeeping of the two groups: the preset a save writes into, which becomes active.
template <typename Preset>
Preset& findOrAdd(std::vector<Preset>& presets, std::string_view name, std::int32_t& active) {
    const std::string wanted = normalizePresetName(name);
    for (std::size_t i = 0; i < presets.size(); ++i) {
        if (presets[i].name == wanted) {
            active = static_cast<std::int32_t>(i);
            return presets[i];
        }
    }
    return appendPreset(presets, wanted, active);
}

template <typename Preset>
Preset* activeOrNew(std::vector<Preset>& presets, std::int32_t& active, const PresetNameBuffer& typed) {
    if (inRange(active, presets.size())) return &presets[static_cast<std::size_t>(active)];
    if (typed[0] == '\0') return nullptr;
    return &appendPreset(presets, typedName(typed), active);
}

void copyLive(const GraphLabelSettings& live, GraphLabelPreset& preset) {
    preset.regions = live.regions;
    preset.opacity = live.opacity;
    preset.reducedMode = live.reducedMode;
}

template <typename Preset>
bool erasePreset(std::vector<Preset>& presets, std::int32_t& active, std::int32_t index) {
    if (!inRange(index, presets.size())) {
        return false;
    }
    presets.erase(presets.begin() + index);
    if (active == index) {
        active = -1;
    } else if (active > index) {
        --active;
    }
    return true;
}

template <typename Preset>
bool renameIn(std::vector<Preset>& presets, std::int32_t index, std::string_view name) {
    if (!inRange(index, presets.size())) {
        return false;
    }
    presets[static_cast<std::size_t>(index)].name = normalizePresetName(name);
    return true;
}

}  // namespace

std::string FrequencyAxisEntry::labelText() const {
    char text[16];
    if (hz < 1000.0f) {
        std::snprintf(text, sizeof text, "%.0f", static_cast<double>(hz));
    } else {
        const float k = hz / 1000.0f;
        std::snprintf(text, sizeof text, std::fmod(k, 1.0f) < 0.01f ? "%.0fk" : "%.1fk", static_cast<double>(k));
    }
    return text;
}

std::string normalizePresetName(std::string_view name) {
    return name.empty() ? std::string("Preset") : std::string(name);
}

bool GraphLabelSettings::selectPreset(std::int32_t index) {
    if (!inRange(index, presets.size())) {
        return false;
    }
    const GraphLabelPreset& preset = presets[static_cast<std::size_t>(index)];
    regions = preset.regions;
    opacity = preset.opacity;
    reducedMode = preset.reducedMode;
    activePreset = index;
    return true;
}

bool GraphLabelSettings::deletePreset(std::int32_t index) { return erasePreset(presets, activePreset, index); }

bool GraphLabelSettings::renamePreset(std::int32_t index, std::string_view name) {
    return renameIn(presets, index, name);
}

void GraphLabelSettings::savePresetAs(std::string_view name) {
    copyLive(*this, findOrAdd(presets, name, activePreset));
    newPresetName.fill('\0');
}

bool GraphLabelSettings::savePreset() {
    GraphLabelPreset* preset = activeOrNew(presets, activePreset, newPresetName);
    if (preset != nullptr) copyLive(*this, *preset);
    return preset != nullptr;
}

void GraphLabelSettings::resetLabelRegions() {
    const GraphLabelSettings& defaults = graphDisplayDefaults().labels;
    regions = defaults.regions;
    opacity = defaults.opacity;
    reducedMode = defaults.reducedMode;
    activePreset = -1;
}

bool FrequencyAxisSettings::selectPreset(std::int32_t index) {
    if (!inRange(index, presets.size())) {
        return false;
    }
    labels = presets[static_cast<std::size_t>(index)].labels;
    activePreset = index;
    return true;
}

bool FrequencyAxisSettings::deletePreset(std::int32_t index) { return erasePreset(presets, activePreset, index); }

bool FrequencyAxisSettings::renamePreset(std::int32_t index, std::string_view name) {
    return renameIn(presets, index, name);
}

void FrequencyAxisSettings::savePresetAs(std::string_view name) {
    findOrAdd(presets, name, activePreset).labels = labels;
    newPresetName.fill('\0');
}

bool FrequencyAxisSettings::savePreset() {
    FrequencyAxisPreset* preset = activeOrNew(presets, activePreset, newPresetName);
    if (preset != nullptr) preset->labels = labels;
    return preset != nullptr;
}

void FrequencyAxisSettings::resetFrequencyAxisEntries() {
    labels = graphDisplayDefaults().frequencyAxis.labels;
    activePreset = -1;
}

GraphDisplaySettings& graphDisplayDefaults() {
    static GraphDisplaySettings defaults;
    return defaults;
}

GraphDisplaySettings& graphDisplaySettings() {
    static GraphDisplaySettings live = graphDisplayDefaults();
    return live;
}

void setGraphDisplaySettings(const GraphDisplaySettings& settings) {
    graphDisplayDefaults() = settings;
    graphDisplaySettings() = settings;
}

RegionAtFrequency regionAtFrequency(const GraphLabelSettings& labels, float frequencyHz) {
    for (const FrequencyRegion& region : labels.regions) {
        if (region.minHz <= frequencyHz && frequencyHz < region.maxHz) {
            return {region.label, region.color};
        }
    }
    return {};
}

}  // namespace zemb
