#pragma once
// The values nested in a legacy preset library: the convolution and additional-processing
// blocks, band objects and lists, and channel-correction entries (two-channel, or single-channel
// entries merged by a name that carries a channel marker). Every reader starts from fixed
// defaults; a member of the wrong JSON kind raises the library's type error, so that the whole
// document is passed over rather than converted with something missing. Pure functions.
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "measurements/channel_correction.hpp"
#include "system_eq_presets/convolution_settings.hpp"
#include "system_eq_presets/effect_settings.hpp"

namespace zemb {

enum class LegacyChannel : int { None = 0, Left = 1, Right = 2 };

ConvolutionSettings readLegacyConvolution(const nlohmann::json& value);
AdditionalProcessingSettings readLegacyAdditionalProcessing(const nlohmann::json& value);
EQBand readLegacyBand(const nlohmann::json& object);
std::vector<EQBand> readLegacyBandList(const nlohmann::json& value);
// Appends or merges one "channelCorrections" element.
void readLegacyChannelCorrection(std::vector<ChannelCorrection>& corrections, const nlohmann::json& value);
// " [L]"/" [R]" endings, or the whole names l/left/r/right (any case), with the base name.
LegacyChannel splitChannelMarker(const std::string& name, std::string& base);
ChannelCorrection& findOrAddCorrection(std::vector<ChannelCorrection>& corrections, const std::string& name);
// An unsigned 32-bit colour as older documents wrote it (the low 32 bits of any integer).
std::uint32_t legacyColor(const nlohmann::json& value);

}  // namespace zemb
