#pragma once
// The suite's preset text (the filter syntax of Equalizer APO configuration files) and the
// channel-correction text with per-channel blocks. Numbers are written in fixed notation,
// correctly rounded, with "." whatever the locale. Pure functions.
#include <string>

#include "measurements/channel_correction.hpp"
#include "system_eq_presets/preset.hpp"

namespace zemb {

struct PresetTextOptions {
    bool includeHeader = false;
    bool includePreamp = true;
    int preampDecimals = 1;  // each decimals value is clamped to 0..9 when written
    int frequencyDecimals = 0;
    int gainDecimals = 1;
    int qDecimals = 3;
    bool trimTrailingZeros = false;
    // More decimals than asked where the rounded number would read back as another float, so a
    // file read back gives every value exactly as it was written.
    bool exactReadBack = false;
};

// Preset files, exports and drag-outs: 1 / 0 / 1 / 3 decimals, zeros kept.
PresetTextOptions presetStorageOptions();
// Preset files of profile folders: the storage options, with more decimals only where a value
// needs them to read back unchanged.
PresetTextOptions presetFileOptions();
// Pipeline summary and generated configuration lines: 6 decimals, trailing zeros trimmed.
PresetTextOptions presetFullPrecisionOptions();

// "Preamp: ..." and one "Filter n: ON|OFF TT Fc .. Hz [Gain .. dB] Q .." line per band.
std::string formatPresetText(const Preset& preset, const PresetTextOptions& options);
// "Channel: ALL", the preamp, "Channel: L"/"Channel: R" blocks for non-empty sides, "Channel: ALL".
std::string formatEqualizerApoChannelConfig(const ChannelCorrection& correction, const PresetTextOptions& options);

// One number as the writers write it (decimals clamped to 0..9).
std::string formatPresetNumber(float value, int decimals, bool trimTrailingZeros, bool exactReadBack = false);

}  // namespace zemb
