#include "audio_backend/text_config.hpp"
#include "audio_backend/system_eq_effects.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "system_eq_presets/preset_text_format.hpp"
#include "system_eq_presets/profile.hpp"

#include <cmath>
#include <sstream>

namespace zemb {

namespace {

constexpr const char* kLineEnd = "\r\n";

// A name or path on one line: CR and LF become blanks.
std::string oneLine(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return line;
}

// Default stream notation: up to six significant digits, no trailing zeros.
std::string streamNumber(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// The preset text's own lines end in a line feed; the file's lines end in CR LF.
std::string withCrLf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += kLineEnd;
        else out += c;
    }
    return out;
}

}  // namespace

std::filesystem::path equalizerApoConfigFolder() {
    auto programFiles = platform::knownFolderPath(platform::KnownFolder::ProgramFiles);
    if (!programFiles) return "C:/Program Files/EqualizerAPO/config";
    return *programFiles / "EqualizerAPO" / "config";
}

std::string textConfigFileName(std::string_view endpointId) {
    std::string name = "zembroline_";
    for (char c : endpointId) {
        name += (c == '\\' || c == '/' || c == '{' || c == '}') ? '_' : c;
    }
    return name + ".txt";
}

std::filesystem::path textConfigFilePath(std::string_view endpointId) {
    return equalizerApoConfigFolder() / textConfigFileName(endpointId);
}

std::string channelBandLines(std::string_view channel, const std::vector<EQBand>& bands) {
    if (bands.empty()) return {};
    std::string text = "Channel: " + oneLine(channel) + kLineEnd;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const EQBand& band = bands[i];
        if (!band.enabled) continue;
        const double frequency = std::trunc(static_cast<double>(band.freqHz));
        text += "Filter " + std::to_string(i + 1) + ": ON " + std::string(filterTypeCode(band.type)) + " Fc " +
                streamNumber(frequency) + " Hz" + " Gain " + streamNumber(band.gainDb) + " dB" + " Q " +
                streamNumber(band.q) + kLineEnd;
    }
    return text;
}

std::string buildTextConfig(const Profile& profile, const Preset* preset, bool correctionEnabled,
                            const SystemEqEffects& effects) {
    std::string text = "# Zembroline EQ config \xE2\x80\x94 generated, do not edit manually";
    text += kLineEnd;
    text += "# Profile: " + oneLine(profile.name) + kLineEnd + kLineEnd;
    if (effects.convolution.enabled && !effects.convolution.sourcePath.empty()) {
        text += std::string("# Convolution (before EQ)") + kLineEnd;
        text += "Convolution: \"" + oneLine(effects.convolution.sourcePath) + "\"" + kLineEnd + kLineEnd;
    }
    const ChannelCorrection* correction = correctionEnabled ? profile.activeChannelCorrection() : nullptr;
    if (correction && (std::fabs(correction->preamp) > 0.005f || !correction->leftBands.empty() ||
                       !correction->rightBands.empty())) {
        text += "# Channel correction (before EQ): " + oneLine(correction->name) + kLineEnd;
        text += "Preamp: " + streamNumber(correction->preamp) + " dB" + kLineEnd;
        text += channelBandLines("L", correction->leftBands);
        text += channelBandLines("R", correction->rightBands);
        text += std::string("Channel: all") + kLineEnd + kLineEnd;
    }
    if (preset && !preset->bands.empty()) {
        PresetTextOptions options;
        options.includeHeader = false;
        options.includePreamp = true;
        options.preampDecimals = 6;
        options.frequencyDecimals = 6;
        options.gainDecimals = 6;
        options.qDecimals = 6;
        options.trimTrailingZeros = true;
        text += withCrLf(formatPresetText(*preset, options));
    } else {
        text += std::string("# (no EQ bands active)") + kLineEnd;
    }
    return text;
}

bool writeTextConfigFile(const std::filesystem::path& path, std::string_view text) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return false;
    return platform::replaceFileAtomically(path, text).ok();
}

bool writeTextConfig(const std::filesystem::path& path, const Profile& profile, const Preset* preset,
                     bool correctionEnabled, const SystemEqEffects& effects) {
    return writeTextConfigFile(path, buildTextConfig(profile, preset, correctionEnabled, effects));
}

bool writeBypassTextConfig(const std::filesystem::path& path) {
    return writeTextConfigFile(path, std::string("# Zembroline \xE2\x80\x94 bypass") + kLineEnd);
}

std::string WindowsAPOBackend::textConfigPath(const std::string& endpointId) {
    return textConfigFilePath(endpointId).string();
}

}  // namespace zemb
