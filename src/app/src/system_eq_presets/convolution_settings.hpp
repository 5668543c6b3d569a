#pragma once
// The convolution response in use with its filter and mix settings, its block of config.json,
// the responses folder (listing and import under unique names) and the starting response that a
// new installation pre-selects. UI thread; plain functions.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zemb {

struct ConvolutionSettings {
    bool enabled = false;
    std::string sourcePath;    // UTF-8; empty: no response chosen
    std::string renderedPath;  // kept and written back unchanged
    float latencyMs = 0.0f;
    float irLatencyMs = 0.0f;
    float engineLatencyMs = 0.0f;
    float wet = 1.0f;
    float volumeDb = 0.0f;
    float highPassHz = 0.0f;
    float lowPassHz = 0.0f;
    std::int32_t type = 0;        // 0 Butterworth, 1 Linkwitz-Riley, 2 Bessel
    std::int32_t slopeIndex = 2;  // 0 6, 1 12, 2 24, 3 48 dB/oct
    bool crossover = false;
    bool normalize = true;
    bool removePreLatency = false;

    // Takes the starting response when no response is chosen yet; true when it did.
    bool adoptStartingResponse(const nlohmann::json& document, const std::filesystem::path& responsesFolder);
    bool operator==(const ConvolutionSettings&) const = default;
};

// --- The "convolution" block of config.json ---------------------------------------------------

// Each present key replaces its member; a member of the wrong kind keeps its value (logged).
void readConvolutionSettings(const nlohmann::json& block, ConvolutionSettings& settings);
// All fifteen keys.
nlohmann::json writeConvolutionSettings(const ConvolutionSettings& settings);

// --- Responses folder ----------------------------------------------------------------------------

// ".wav", ".flac", ".aiff", ".aif", ".caf", ".ogg", ".opus", ".mp3", ".m4a", ".wma", any case.
bool hasConvolutionResponseExtension(const std::filesystem::path& path);
// Response files of the folder sorted by name bytes, then the imported entries kept elsewhere.
std::vector<std::string> listConvolutionResponses(const std::vector<std::string>& imported,
                                                  const std::filesystem::path& responsesFolder);
// Copies the file into the folder under its own name or "Stem (n).ext" (n 2..999) and gives the
// path to use; an empty path with `error` set on failure. A file already in the folder is used as is.
std::filesystem::path importConvolutionFile(const std::filesystem::path& file,
                                            const std::filesystem::path& responsesFolder, std::string& error);

// --- Starting response ---------------------------------------------------------------------------

// Settings for a new configuration: defaults, or the named response (off; crossover,
// normalisation and pre-latency removal on) when the document names one of the folder.
ConvolutionSettings startingConvolutionFromJson(const nlohmann::json& document,
                                                const std::filesystem::path& responsesFolder);
// The process-wide starting-response document of the shipped defaults (null until set).
void setStartingConvolutionDefaults(nlohmann::json document);
const nlohmann::json& startingConvolutionDefaults();

// Appends `text` unless it is empty or already listed byte for byte.
void addImportedConvolution(std::vector<std::string>& list, const std::string& text);

}  // namespace zemb
