#pragma once
// The numeric rules behind the System EQ tab's controls: the pacing of runtime publication, the
// tracker of the convolution asset a publication carries, the pitch and latency arithmetic, and
// the order, sort modes and type-ahead of the presets list. Pure functions and small records;
// the tab draws and decides.
#include "system_eq_presets/convolution_settings.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

double runtimePublishDelay(bool publishPending, bool publishInFlight, double now, double lastStart,
                           double minimumInterval);
bool rearmRuntimePublish(bool publishPending, bool republishRequested, bool lastPublicationSucceeded);

struct ConvolutionAssetKey {
    std::string endpointId;
    bool enabled = false;
    std::string sourcePath;
    std::uint64_t fileSize = 0;
    std::int64_t lastWriteTime = 0;
    bool crossover = false;
    bool removePreLatency = false;
    bool normalize = false;
    friend bool operator==(const ConvolutionAssetKey&, const ConvolutionAssetKey&) = default;
};

ConvolutionAssetKey makeConvolutionAssetKey(const std::string& endpointId, const ConvolutionSettings& settings);

class ConvolutionAssetTracker {
public:
    // Whether the key differs from the last one.
    bool observe(const ConvolutionAssetKey& key);
    // Whether this publication applied a new or a retried asset.
    bool settle(bool succeeded);
    void reset();

private:
    std::optional<ConvolutionAssetKey> last_;
    bool lastPublishSucceeded_ = false;
    bool changedSinceStart_ = false;
    bool retryPending_ = false;
};

struct PitchTotal {
    float cents = 0.0f;
    bool valid = false;
};

void normalizePitchControls(int& semitones, float& cents, bool flag);
PitchTotal pitchTotalCents(int semitones, float cents, int pitchMode);
bool pitchRequestApplied(const PitchTotal& requested, int requestedMode, bool publishPending, bool liveKnown,
                         float liveCents, int liveMode);

float nonNegativeFinite(float value);
float displayedConvolutionLatency(bool enabled, bool publishPending, bool ready, float latencyMs);
float convolutionLatencyMilliseconds(float baseMs, std::uint32_t frames, std::uint32_t sampleRate);
std::array<float, 4> latencyBreakdown(float a, float b, float c);

std::string outputBarSubtitle(bool statusActive, bool taskRunning, const std::string& message, bool repeatsLastResult,
                              const std::string& apoName);

struct PresetListEntry {
    std::string_view name;
    std::uint64_t dateKey = 0;
    bool favorite = false;
};

std::vector<std::size_t> sortedPresetOrder(const std::vector<PresetListEntry>& entries, int sortMode);
std::uint64_t presetDateKey(std::string_view presetId);
int findPresetByInitial(const std::vector<std::size_t>& order, const std::vector<PresetListEntry>& entries,
                        char typed);
int nextPresetSortMode(int mode);
int clampPresetSortMode(int stored);
const char* presetSortLabel(bool byDate);
std::string toLowerCopy(std::string_view text);

}  // namespace zemb
