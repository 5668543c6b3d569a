#pragma once
// How every frequency graph of the program is dressed: labelled frequencies of the x axis,
// shaded frequency regions, the legend's place, normalisation and two display switches, with
// named presets for the two editable lists. One live record that the graphs read and the editors
// change, and one record of defaults that the resets copy from. UI thread only.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

// r in the lowest byte, then g, b and a.
constexpr std::uint32_t packRegionColor(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}
constexpr std::uint8_t regionColorChannel(std::uint32_t color, int channel) {
    return static_cast<std::uint8_t>((color >> (8 * channel)) & 0xFFu);
}

struct GraphLegendSettings {
    bool enabled = true;
    std::int32_t corner = 2;  // 0 top left, 1 top right, 2 bottom left, 3 bottom right
    float inset = 12.0f;      // pixels at interface scale 1
};

struct FrequencyRegion {
    std::string label;
    float minHz = 20.0f;
    float maxHz = 20000.0f;
    std::uint32_t color = packRegionColor(0, 0, 0, 255);
    bool visible = true;
};

struct GraphLabelPreset {
    std::string name;
    std::vector<FrequencyRegion> regions;
    float opacity = 0.55f;
    bool reducedMode = true;
};

struct FrequencyAxisEntry {
    float hz = 1000.0f;
    std::int32_t lineWidth = 1;  // also the label's priority when labels collide
    bool enabled = true;

    // "999", "1k", "1.5k", "20.0k": whole thousands drop the fraction.
    std::string labelText() const;
};

struct FrequencyAxisPreset {
    std::string name;
    std::vector<FrequencyAxisEntry> labels;
};

using PresetNameBuffer = std::array<char, 64>;

struct GraphLabelSettings {
    std::vector<FrequencyRegion> regions;
    float opacity = 0.55f;
    bool reducedMode = true;
    std::vector<GraphLabelPreset> presets;
    std::int32_t activePreset = -1;
    PresetNameBuffer newPresetName{};  // typed in the editor, never saved

    bool selectPreset(std::int32_t index);
    bool deletePreset(std::int32_t index);
    bool renamePreset(std::int32_t index, std::string_view name);
    // Save As: the live list into the preset of that name, or into a new one; it becomes active and
    // the typed name is cleared.
    void savePresetAs(std::string_view name);
    // Save: the live list into the active preset (found by its place, as names need not be unique),
    // or with none active into a new preset under the typed name, which stays typed.
    bool savePreset();
    void resetLabelRegions();
};

struct FrequencyAxisSettings {
    std::vector<FrequencyAxisEntry> labels;
    std::vector<FrequencyAxisPreset> presets;
    std::int32_t activePreset = -1;
    PresetNameBuffer newPresetName{};

    bool selectPreset(std::int32_t index);
    bool deletePreset(std::int32_t index);
    bool renamePreset(std::int32_t index, std::string_view name);
    void savePresetAs(std::string_view name);
    bool savePreset();
    void resetFrequencyAxisEntries();
};

struct GraphNormalizeSettings {
    bool enabled = false;
    float hz = 1000.0f;
};

struct GraphDisplaySettings {
    GraphLegendSettings legend;
    GraphLabelSettings labels;
    FrequencyAxisSettings frequencyAxis;
    GraphNormalizeSettings normalize;
    bool diffuseField = false;
    bool rigCompensation = false;
};

// The live record; first created as a copy of the defaults as they are then. Its address never changes.
GraphDisplaySettings& graphDisplaySettings();
// The record the resets copy from; field defaults until start-up sets it.
GraphDisplaySettings& graphDisplayDefaults();
// Copies the record over the defaults, then over the live record.
void setGraphDisplaySettings(const GraphDisplaySettings& settings);

// The name unchanged, or "Preset" when it is empty.
std::string normalizePresetName(std::string_view name);

// Label and colour of the first region (in list order, visible or not) with minHz <= f < maxHz;
// an empty label and light grey when none holds f.
struct RegionAtFrequency {
    std::string label;
    std::uint32_t color = packRegionColor(180, 180, 180, 255);
};
RegionAtFrequency regionAtFrequency(const GraphLabelSettings& labels, float frequencyHz);

}  // namespace zemb
