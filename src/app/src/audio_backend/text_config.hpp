#pragma once
// The generated Equalizer APO configuration of an output endpoint that does not run the
// processing object: one text file per endpoint in Equalizer APO's configuration folder.
#include "dsp/eq_band.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

struct Profile;
struct Preset;
struct SystemEqEffects;

// <Program Files>/EqualizerAPO/config.
std::filesystem::path equalizerApoConfigFolder();
// "zembroline_" + the id with "\", "/", "{" and "}" made "_" + ".txt".
std::string textConfigFileName(std::string_view endpointId);
std::filesystem::path textConfigFilePath(std::string_view endpointId);

// The whole configuration text (lines end in CR LF). Names and paths lose their line breaks, so
// that a name cannot add configuration lines of its own.
std::string buildTextConfig(const Profile& profile, const Preset* preset, bool correctionEnabled,
                            const SystemEqEffects& effects);
// "Channel: <name>" and one line per enabled band, numbered by position; nothing for no bands.
std::string channelBandLines(std::string_view channel, const std::vector<EQBand>& bands);

// Replaces the file atomically with `text`; false when the folder or the file cannot be written.
bool writeTextConfigFile(const std::filesystem::path& path, std::string_view text);
bool writeTextConfig(const std::filesystem::path& path, const Profile& profile, const Preset* preset,
                     bool correctionEnabled, const SystemEqEffects& effects);
// The bypass text.
bool writeBypassTextConfig(const std::filesystem::path& path);

}  // namespace zemb
