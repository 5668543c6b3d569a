#pragma once
// One System EQ profile in memory: a measurement with its rig, the presets made for it, its
// channel corrections and two thumbnail colours.
#include <cstdint>
#include <string>
#include <vector>

#include "measurements/channel_correction.hpp"
#include "sources/source_identity.hpp"
#include "system_eq_presets/convolution_settings.hpp"
#include "system_eq_presets/effect_settings.hpp"
#include "system_eq_presets/preset.hpp"

namespace zemb {

inline constexpr std::uint32_t kDefaultThumbnailColorA = 0x3355AAFFu;
inline constexpr std::uint32_t kDefaultThumbnailColorB = 0x112244FFu;

struct Profile {
    std::string id;
    std::string name;
    std::string measurementId;  // path of the measurement file (UTF-8); empty: none
    RigFamily measurementRig = RigFamily::Unknown;
    std::vector<ChannelCorrection> channelCorrections;
    std::int32_t activeCorrectionIndex = -1;
    ConvolutionSettings convolution;                    // not kept by the folder layout
    std::vector<std::string> importedConvolutions;      // not kept by the folder layout
    AdditionalProcessingSettings additionalProcessing;  // not kept by the folder layout
    std::vector<Preset> presets;
    std::int32_t activePresetIndex = -1;
    std::uint32_t thumbnailColorA = kDefaultThumbnailColorA;  // 0 = theme colour
    std::uint32_t thumbnailColorB = kDefaultThumbnailColorB;

    // The preset the active index selects, or null when it is out of range.
    Preset* activePreset();
    const Preset* activePreset() const;
    // The correction the active index selects, or null when it is out of range.
    ChannelCorrection* activeChannelCorrection();
    const ChannelCorrection* activeChannelCorrection() const;
    // Bands of all presets together.
    std::int32_t totalBandCount() const;
};

// Gives the preset `count` bands (clamped to 0..64): bands that remain are kept, new ones are
// default bands.
void resizeEqBands(Preset& preset, int count);

}  // namespace zemb
