#pragma once
// The JSON form of the graph display settings: the "graphDisplay" member of the theme settings
// and the shipped default document. Readers apply an object key by key onto a record; every
// key is optional, numbers are clamped to their ranges, and rejected list elements are dropped.

#include "graph/graph_display_settings.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace zemb {

nlohmann::json writeGraphDisplaySettings(const GraphDisplaySettings& settings);
// The compact text of the written form, for telling whether the settings changed since they were
// saved; text that is not UTF-8 is replaced instead of making the conversion throw mid-frame.
std::string graphDisplaySettingsText(const GraphDisplaySettings& settings);

// Applies the object onto the record (a non-object changes nothing). A key holding a value of a
// type it does not take leaves the record exactly as it was and returns false with the reason in
// why; the reader never throws.
bool readGraphDisplaySettings(const nlohmann::json& document, GraphDisplaySettings& settings,
                              std::string* why = nullptr);

// Reads a whole document into a fresh record; true (out replaced) only for a document with a
// "version" of at least 1 that yields at least one region and one frequency-axis entry.
bool loadGraphDisplaySettings(const nlohmann::json& document, GraphDisplaySettings& out);

// Element readers: the caller sets the record to a new element's defaults; they return whether
// the element is accepted and throw the JSON library's type error for a value of a wrong type.
bool readFrequencyRegion(const nlohmann::json& value, FrequencyRegion& region);
bool readGraphLabelPreset(const nlohmann::json& value, GraphLabelPreset& preset);
bool readFrequencyAxisEntry(const nlohmann::json& value, FrequencyAxisEntry& entry);
bool readFrequencyAxisPreset(const nlohmann::json& value, FrequencyAxisPreset& preset);
void readRegionColor(const nlohmann::json& value, std::uint32_t& color);

nlohmann::json writeFrequencyRegion(const FrequencyRegion& region);
nlohmann::json writeGraphLabelPreset(const GraphLabelPreset& preset);
nlohmann::json writeFrequencyAxisEntry(const FrequencyAxisEntry& entry);
nlohmann::json writeFrequencyAxisPreset(const FrequencyAxisPreset& preset);
nlohmann::json writeRegionColor(std::uint32_t color);

}  // namespace zemb
