#include "system_eq_presets/preset_text_format.hpp"

#include <algorithm>
#include <charconv>

namespace zemb {

namespace {

// A 64-character buffer holds every float with up to 9 decimals (39 digits, sign, point).
void appendNumber(std::string& out, float value, int decimals, bool trim) {
    char buffer[64];
    const int d = std::clamp(decimals, 0, 9);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, d);
    char* end = result.ptr;
    if (trim && std::find(buffer, end, '.') != end) {
        while (end > buffer && end[-1] == '0') --end;
        if (end > buffer && end[-1] == '.') --end;
    }
    out.append(buffer, end);
}

bool typeHasGain(EQFilterType type) {
    return type == EQFilterType::Peaking || type == EQFilterType::LowShelf || type == EQFilterType::HighShelf;
}

void appendBandLines(std::string& out, const std::vector<EQBand>& bands, const PresetTextOptions& options) {
    int n = 1;
    for (const EQBand& band : bands) {
        out += "Filter ";
        out += std::to_string(n++);
        out += ": ";
        out += band.enabled ? "ON " : "OFF ";
        out += filterTypeCode(band.type);
        out += " Fc ";
        appendNumber(out, band.freqHz, options.frequencyDecimals, options.trimTrailingZeros);
        out += " Hz";
        if (typeHasGain(band.type)) {
            out += " Gain ";
            appendNumber(out, band.gainDb, options.gainDecimals, options.trimTrailingZeros);
            out += " dB";
        }
        out += " Q ";
        appendNumber(out, band.q, options.qDecimals, options.trimTrailingZeros);
        out += '\n';
    }
}

}  // namespace

PresetTextOptions presetStorageOptions() { return PresetTextOptions{}; }

PresetTextOptions presetFullPrecisionOptions() { return PresetTextOptions{false, true, 6, 6, 6, 6, true}; }

std::string formatPresetNumber(float value, int decimals, bool trimTrailingZeros) {
    std::string out;
    appendNumber(out, value, decimals, trimTrailingZeros);
    return out;
}

std::string formatPresetText(const Preset& preset, const PresetTextOptions& options) {
    std::string out;
    out.reserve(64 + 72 * preset.bands.size());
    if (options.includeHeader) out += "# Zembroline / Tallomir preset\n";
    if (options.includePreamp) {
        out += "Preamp: ";
        appendNumber(out, preset.preamp, options.preampDecimals, options.trimTrailingZeros);
        out += " dB\n";
    }
    appendBandLines(out, preset.bands, options);
    return out;
}

std::string formatEqualizerApoChannelConfig(const ChannelCorrection& correction, const PresetTextOptions& options) {
    std::string out = "Channel: ALL\n";
    Preset preampOnly;
    preampOnly.preamp = correction.preamp;
    out += formatPresetText(preampOnly, options);
    PresetTextOptions bandsOnly = options;
    bandsOnly.includeHeader = false;
    bandsOnly.includePreamp = false;
    if (!correction.leftBands.empty()) {
        out += "Channel: L\n";
        appendBandLines(out, correction.leftBands, bandsOnly);
    }
    if (!correction.rightBands.empty()) {
        out += "Channel: R\n";
        appendBandLines(out, correction.rightBands, bandsOnly);
    }
    out += "Channel: ALL\n";
    return out;
}

}  // namespace zemb
