#pragma once
// Records derived from the two channels of a measurement: a generated average of two
// responses, and the fit of a channel correction, with the compact settings record that
// carries the AutoEQ limits into the fit. Calling thread; no state.
#include "autoeq/autoeq_settings.hpp"
#include "dsp/eq_band.hpp"
#include "measurements/channel_correction.hpp"
#include "measurements/measurement.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

// The settings of one channel-correction fit.
struct AutoEQRunSettings {
    std::int32_t bands = 10;
    float minFreqHz = 20.0f;
    float maxFreqHz = 20000.0f;
    float smoothing = 0.15f;
    bool autoPreamp = true;
    float preampDb = 0.0f;
    std::int32_t algorithm = 0;
    bool noRing = false;
    float q = 1.6f;
    std::int32_t qOption = 0;
    bool allowShelves = true;
};

// The mean of two curves on a grid, as a generated mono measurement.
Measurement makeGeneratedAverage(std::span<const float> freqsA, std::span<const float> levelsA,
                                 std::span<const float> freqsB, std::span<const float> levelsB,
                                 std::span<const float> grid, std::string_view name);

// One channel fitted toward the other (the right one when correctRight).
ChannelCorrection makeChannelCorrection(std::span<const float> frequencies, std::span<const float> leftDb,
                                        std::span<const float> rightDb, bool correctRight, std::string_view name,
                                        const AutoEQRunSettings& settings);
// Both channels fitted toward their mean.
ChannelCorrection makeChannelCorrectionFromArrays(std::span<const float> frequencies, std::span<const float> leftDb,
                                                  std::span<const float> rightDb, std::string_view name,
                                                  const AutoEQRunSettings& left, const AutoEQRunSettings& right);

AutoEQRunSettings makeAutoEQRunSettings(const AutoEQSettings& settings, std::int32_t bands, bool autoPreamp,
                                        float preampDb);
AutoEQSettings toAutoEQSettings(const AutoEQRunSettings& settings);
std::vector<EQBand> fitChannelBands(std::span<const float> measurementDb, std::span<const float> targetDb,
                                    std::span<const float> frequencies, const AutoEQRunSettings& settings);
// Sets the correction's preamp: the settings' value, or minus the louder channel's peak.
void channelCorrectionPreamp(ChannelCorrection& correction, std::span<const float> frequencies,
                             const AutoEQRunSettings& settings);

}  // namespace zemb
