#pragma once
// The effects of the System EQ configuration: additional processing (tube, impedance,
// soundstage, vinyl, pitch), crossfeed and the bass-modulation effect "vibrolan", with their
// validity tests and their blocks in config.json. Plain functions on any thread.
#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace zemb {

struct AdditionalProcessingSettings {
    bool tubeEnabled = false;
    float tubeDriveDb = 3.0f;
    float tubeHarmonics = 0.25f;
    float tubeSoftClip = 0.35f;
    std::int32_t impedanceMode = 0;
    float impedanceAmount = 0.0f;
    float soundstageDepth = 0.0f;
    bool vinylEnabled = false;
    float vinylWear = 0.2f;
    float vinylNoise = 0.08f;
    float vinylWow = 0.12f;
    std::int32_t pitchSemitones = 0;
    float pitchCents = 0.0f;
    std::uint32_t pitchQualityMode = 0;
    bool operator==(const AdditionalProcessingSettings&) const = default;
};

struct CrossfeedSettings {
    float amount = 0.0f;  // 0 stereo .. 1 mono within the band
    float lowHz = 20.0f;
    float highHz = 500.0f;
    // Finite amount 0..1, lowHz >= 20, highHz <= 20000, lowHz < highHz.
    bool isValid() const;
    bool operator==(const CrossfeedSettings&) const = default;
};

// Three frequencies are held in hundredths of a hertz (1700 is 17.00 Hz). The bass-effect
// record of the DSP core has a settings struct of the same name and layout but other defaults;
// this namespace keeps the two apart for the linker (a file uses one or the other, never both).
inline namespace configuration_record {
struct VibrolanSettings {
    std::uint8_t enabled = 0;
    std::uint8_t harmonicMask = 7;
    std::uint16_t thresholdHz = 1700;
    std::uint8_t differenceHz = 8;
    std::uint8_t modulationDepthPercent = 30;
    std::uint16_t bassHighHz = 10000;
    double carrierHz = 21000.0;
    double levelDb = -40.0;
    bool followAudio = true;
    std::uint8_t mode = 2;
    std::uint16_t pulseDepthPercent = 80;
    std::uint16_t isolate = 0;
    std::uint16_t bassLowHz = 2000;
    // Every member within its range (modes 1 and 2 need followAudio; mode 0 a carrier of 20 kHz
    // or more, above 20.02 kHz when it follows the audio).
    bool isValid() const;
    bool operator==(const VibrolanSettings&) const = default;
};
}  // namespace configuration_record

// --- Additional processing ------------------------------------------------------------------------
// Each present key replaces its member; a member of the wrong kind keeps its value (logged).
void readAdditionalProcessingSettings(const nlohmann::json& block, AdditionalProcessingSettings& settings);
nlohmann::json writeAdditionalProcessingSettings(const AdditionalProcessingSettings& settings);

// --- Crossfeed ("version" 1) -------------------------------------------------------------------------
std::optional<CrossfeedSettings> readCrossfeedBlock(const nlohmann::json& block);
nlohmann::json writeCrossfeedBlock(const CrossfeedSettings& settings);

// --- Bass modulation ("version" 5; older documents 1..5 under "subtrellon") --------------------------
// A checked, normalised record, or nothing when any test fails.
std::optional<VibrolanSettings> readVibrolanBlock(const nlohmann::json& block);
// The block of the normalised copy.
nlohmann::json writeVibrolanBlock(const VibrolanSettings& settings);
// Mode 2 with followAudio set; a record in another mode is switched off with carrier 21000 Hz.
VibrolanSettings normalizeVibrolanSettings(VibrolanSettings settings);

}  // namespace zemb
