#include "system_eq_presets/preset_text_format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zemb {

namespace {

// 128 characters hold every float in fixed notation: up to 9 decimals (at most 50 characters)
// and the shortest form that reads back exactly (at most 48).
char* formatFixed(char* buffer, char* last, float value, int decimals, bool trim) {
    const auto result = std::to_chars(buffer, last, value, std::chars_format::fixed, decimals);
    char* end = result.ptr;
    if (trim && std::find(buffer, end, '.') != end) {
        while (end > buffer && end[-1] == '0') --end;
        if (end > buffer && end[-1] == '.') --end;
    }
    return end;
}

bool readsBackAs(const char* begin, const char* end, float value) {
    float back = 0.0f;
    const auto result = std::from_chars(begin, end, back, std::chars_format::general);
    return result.ec == std::errc() && result.ptr == end && back == value;
}

void appendNumber(std::string& out, float value, int decimals, bool trim, bool exact = false) {
    char buffer[128];
    char* const last = buffer + sizeof buffer;
    int d = std::clamp(decimals, 0, 9);
    char* end = formatFixed(buffer, last, value, d, trim);
    if (exact && std::isfinite(value)) {
        while (!readsBackAs(buffer, end, value) && d < 9) end = formatFixed(buffer, last, value, ++d, trim);
        if (!readsBackAs(buffer, end, value)) {
            const auto shortest = std::to_chars(buffer, last, value, std::chars_format::fixed);
            if (shortest.ec == std::errc()) end = shortest.ptr;
        }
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
        appendNumber(out, band.freqHz, options.frequencyDecimals, options.trimTrailingZeros, options.exactReadBack);
        out += " Hz";
        if (typeHasGain(band.type)) {
            out += " Gain ";
            appendNumber(out, band.gainDb, options.gainDecimals, options.trimTrailingZeros, options.exactReadBack);
            out += " dB";
        }
        out += " Q ";
        appendNumber(out, band.q, options.qDecimals, options.trimTrailingZeros, options.exactReadBack);
        out += '\n';
    }
}

}  // namespace

PresetTextOptions presetStorageOptions() { return PresetTextOptions{}; }

PresetTextOptions presetFileOptions() {
    PresetTextOptions options = presetStorageOptions();
    options.exactReadBack = true;
    return options;
}

PresetTextOptions presetFullPrecisionOptions() { return PresetTextOptions{false, true, 6, 6, 6, 6, true}; }

std::string formatPresetNumber(float value, int decimals, bool trimTrailingZeros, bool exactReadBack) {
    std::string out;
    appendNumber(out, value, decimals, trimTrailingZeros, exactReadBack);
    return out;
}

std::string formatPresetText(const Preset& preset, const PresetTextOptions& options) {
    std::string out;
    out.reserve(64 + 72 * preset.bands.size());
    if (options.includeHeader) out += "# Zembroline / Tallomir preset\n";
    if (options.includePreamp) {
        out += "Preamp: ";
        appendNumber(out, preset.preamp, options.preampDecimals, options.trimTrailingZeros, options.exactReadBack);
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
