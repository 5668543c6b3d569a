/*
 * Holds the small calculations behind the equalizer tab: when the next publication may start,
 * whether the convolution file behind it changed, which pitch and latency figures are valid, and
 * how presets are ordered and found. Nearly all of it is stateless and replaces non-finite or
 * out-of-range input with a defined result instead of failing. The exception is the convolution
 * tracker, which remembers the last key and outcome: build a key, pass it to observe() before
 * publishing, then report the result through settle(). Preset functions pass around indices into
 * the caller's entry list, so that list must stay unchanged while an order is in use.
 */
#include "audio_backend/system_eq_support.hpp"

#include "platform/clock.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <numeric>

namespace zemb {

// Returns -1 when nothing can be scheduled, 0 to start at once, otherwise the time left in the
// unit of `now`. With an interval of 0.5, a last start at 10.0 and now at 10.2, the wait is 0.3;
// at 11.0 it is 0.
double runtimePublishDelay(bool publishPending, bool publishInFlight, double now, double lastStart,
                           double minimumInterval) {
    if (!publishPending || publishInFlight || !std::isfinite(now) || !std::isfinite(lastStart)) return -1.0;
    // An unusable interval means no pacing rather than a publication that never starts.
    const double interval = std::isfinite(minimumInterval) && minimumInterval >= 0.0 ? minimumInterval : 0.0;
    return std::max(0.0, interval - (now - lastStart));
}

// A failed publication stays pending, so it is tried again without a new request.
bool rearmRuntimePublish(bool publishPending, bool republishRequested, bool lastPublicationSucceeded) {
    return publishPending || republishRequested || !lastPublicationSucceeded;
}

ConvolutionAssetKey makeConvolutionAssetKey(const std::string& endpointId, const ConvolutionSettings& settings) {
    ConvolutionAssetKey key;
    key.endpointId = endpointId;
    key.enabled = settings.enabled;
    // While convolution is off or has no path, the other fields keep their defaults. Changing a
    // crossover or normalize option then leaves the key equal and does not look like a new asset.
    if (settings.enabled && !settings.sourcePath.empty()) {
        key.sourcePath = settings.sourcePath;
        key.crossover = settings.crossover;
        key.removePreLatency = settings.removePreLatency;
        key.normalize = settings.normalize;
        std::error_code error;
        // Size and write time make a file rewritten under the same path count as changed. If
        // either cannot be read, its field stays 0 and no exception is thrown for the size, so a
        // file that appears later also changes the key.
        const auto size = std::filesystem::file_size(settings.sourcePath, error);
        if (!error) key.fileSize = size;
        if (auto time = platform::lastWriteFileTime(settings.sourcePath)) {
            key.lastWriteTime = static_cast<std::int64_t>(*time);
        }
    }
    return key;
}

// Call before each publication. An unchanged key becomes a retry if the last publication did not
// succeed; the return value reports only a change, not a retry.
bool ConvolutionAssetTracker::observe(const ConvolutionAssetKey& key) {
    if (last_ && *last_ == key) {
        changedSinceStart_ = false;
        retryPending_ = !lastPublishSucceeded_;
    } else {
        last_ = key;
        // Success with the previous asset says nothing about this one, so until settle() reports
        // otherwise the new key counts as unpublished.
        lastPublishSucceeded_ = false;
        changedSinceStart_ = true;
        retryPending_ = false;
    }
    return changedSinceStart_;
}

bool ConvolutionAssetTracker::settle(bool succeeded) {
    const bool applied = changedSinceStart_ || (retryPending_ && succeeded);
    lastPublishSucceeded_ = succeeded;
    // Both flags describe a single publication and are cleared, so a second settle() without an
    // observe() returns false. Only the outcome is carried over to the next observe().
    changedSinceStart_ = false;
    retryPending_ = false;
    return applied;
}

// With no key remembered, the next observe() reports a change even for the same asset.
void ConvolutionAssetTracker::reset() {
    last_.reset();
    lastPublishSucceeded_ = false;
}

void normalizePitchControls(int& semitones, float& cents, bool flag) {
    semitones = std::clamp(semitones, -6, 0);
    cents = std::isfinite(cents) ? std::clamp(cents, -99.0f, 99.0f) : 0.0f;
    // Each control can be within its own limits while the sum is not: -6 semitones with -30 cents
    // gives -630, below the -600 bound, so the cents become 0. The same happens to 0 semitones
    // with +20 cents.
    const double total = semitones * 100.0 + cents;
    if (total < -600.0 || total > 0.0) {
        // With the flag the cents go to the crossed bound, which the limits make 0 as well.
        cents = flag ? static_cast<float>((total < -600.0 ? -600.0 : 0.0) - semitones * 100.0) : 0.0f;
    }
    cents = std::clamp(cents, -99.0f, 99.0f);
}

// A finite total is returned even when it is not valid, so callers must check the flag. -3
// semitones and 25 cents give -275, valid only in mode 0.
PitchTotal pitchTotalCents(int semitones, float cents, int pitchMode) {
    const double total = semitones * 100.0 + static_cast<double>(cents);
    if (!std::isfinite(cents) || !std::isfinite(total)) return {0.0f, false};
    return {static_cast<float>(total), pitchMode == 0 && total >= -600.0 && total <= 0.0};
}

// The live value may differ by up to 0.001 cents, which leaves room for rounding. A pending
// publication makes the answer false, because the live value may still belong to the previous
// request.
bool pitchRequestApplied(const PitchTotal& requested, int requestedMode, bool publishPending, bool liveKnown,
                         float liveCents, int liveMode) {
    return requested.valid && !publishPending && liveKnown && liveMode == requestedMode && std::isfinite(liveCents) &&
           std::fabs(static_cast<double>(liveCents) - requested.cents) <= 0.001;
}

float nonNegativeFinite(float value) { return std::isfinite(value) && value >= 0.0f ? value : 0.0f; }

float displayedConvolutionLatency(bool enabled, bool publishPending, bool ready, float latencyMs) {
    return enabled && !publishPending && ready ? nonNegativeFinite(latencyMs) : 0.0f;
}

// 480 frames at 48000 Hz are 10 ms; with a base of 2.5 the result is 12.5. A zero rate would
// divide by zero, so only the base is returned.
float convolutionLatencyMilliseconds(float baseMs, std::uint32_t frames, std::uint32_t sampleRate) {
    const float base = nonNegativeFinite(baseMs);
    if (sampleRate == 0) return base;
    return static_cast<float>(frames) * 1000.0f / static_cast<float>(sampleRate) + base;
}

std::array<float, 4> latencyBreakdown(float a, float b, float c) {
    const float x = nonNegativeFinite(a), y = nonNegativeFinite(b), z = nonNegativeFinite(c);
    return {x, y, z, x + y + z};
}

std::string outputBarSubtitle(bool statusActive, bool taskRunning, const std::string& message, bool repeatsLastResult,
                              const std::string& apoName) {
    // The name replaces the message only when the output is active, idle and has nothing new to
    // say; a running task's message is always shown.
    if (statusActive && !taskRunning && (message.empty() || repeatsLastResult || message == apoName)) return apoName;
    return message;
}

std::string toLowerCopy(std::string_view text) {
    std::string lower(text);
    // Works byte by byte. The unsigned char parameter matters, because std::tolower is undefined
    // for negative values other than EOF, which bytes above 127 can become as plain char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::vector<std::size_t> sortedPresetOrder(const std::vector<PresetListEntry>& entries, int sortMode) {
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    // Favorites come first in every mode, and the mode only orders within the two groups. The
    // comparison must stay strict, returning false for equal entries, or the sort's behavior is
    // undefined.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
        const PresetListEntry& a = entries[i];
        const PresetListEntry& b = entries[j];
        if (a.favorite != b.favorite) return a.favorite;
        switch (sortMode) {
            case 0: {
                const std::string x = toLowerCopy(a.name), y = toLowerCopy(b.name);
                return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char p, char q) {
                    // Compared as unsigned bytes, so non-ASCII names sort after ASCII ones whether
                    // or not char is signed.
                    return static_cast<unsigned char>(p) < static_cast<unsigned char>(q);
                });
            }
            case 1: return a.dateKey < b.dateKey;
            // Equal dates put the later entry first, making this the exact reverse of mode 1
            // within each group, where the stable sort keeps the earlier one first.
            case 2: return a.dateKey > b.dateKey || (a.dateKey == b.dateKey && i > j);
            default: return false;
        }
    });
    return order;
}

// Reads the digits after the last underscore: "rock_12" gives 12, while "rock" and "rock_12a" give
// 0. Such presets therefore sort as the oldest.
std::uint64_t presetDateKey(std::string_view presetId) {
    const auto underscore = presetId.rfind('_');
    if (underscore == std::string_view::npos || underscore + 1 == presetId.size()) return 0;
    std::uint64_t value = 0;
    for (char c : presetId.substr(underscore + 1)) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checked before multiplying, since unsigned arithmetic would wrap around silently and
        // yield a wrong but plausible key.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

// Returns an index into entries, not a position in the displayed order, and -1 when nothing
// matches. Leading blanks in a name are skipped, so a typed blank finds nothing.
int findPresetByInitial(const std::vector<std::size_t>& order, const std::vector<PresetListEntry>& entries,
                        char typed) {
    const char wanted = static_cast<char>(std::tolower(static_cast<unsigned char>(typed)));
    for (std::size_t index : order) {
        if (index >= entries.size()) continue;
        const std::string_view name = entries[index].name;
        const auto first = name.find_first_not_of(' ');
        if (first == std::string_view::npos) continue;
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(name[first]))) == wanted) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

// Cycles 0, 1, 2 and back to 0; an unknown mode also returns to 0.
int nextPresetSortMode(int mode) { return mode == 0 ? 1 : mode == 1 ? 2 : 0; }

int clampPresetSortMode(int stored) { return stored == 1 || stored == 2 ? stored : 0; }

const char* presetSortLabel(bool byDate) { return byDate ? "Date" : "A-Z"; }

}  // namespace zemb
