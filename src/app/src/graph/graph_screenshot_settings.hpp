#pragma once
// The stored screenshot choices: one settings value per captured graph (its session) and named
// presets, kept together in graph_screenshots.json in the Settings folder. A document that cannot
// be read is never overwritten: the store then refuses to write until the next start.

#include "graph/graph_capture_validation.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <map>
#include <string>

namespace zemb {

GraphCaptureSettings defaultGraphCaptureSettings();
nlohmann::json graphCaptureSettingsToJson(const GraphCaptureSettings& settings);
// Throws with its own message, or the JSON library's, for any fault of the object.
GraphCaptureSettings graphCaptureSettingsFromJson(const nlohmann::json& value);

struct GraphScreenshotStore {
    std::map<std::string, GraphCaptureSettings> sessions;  // keyed by the captured graph's id
    std::map<std::string, GraphCaptureSettings> presets;   // keyed by preset name
    std::filesystem::path path;
    bool loaded = true;
};

// The document's place: graph_screenshots.json in the Settings section folder.
std::filesystem::path graphScreenshotSettingsPath();

// Loads the document into the store; on failure the maps stay, writing is blocked, error says why.
bool readGraphScreenshotSettings(GraphScreenshotStore& store, std::string& error);
// Writes the whole document; refused after a failed read or for a value the validator refuses.
bool writeGraphScreenshotSettings(const GraphScreenshotStore& store, std::string& error);

}  // namespace zemb
