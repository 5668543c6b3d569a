#include "system_eq_presets/settings_equality.hpp"

#include <cmath>

namespace zemb {

namespace {

bool closeEnough(float a, float b) { return nearlyEqual(a, b, kSettingsTolerance); }

}  // namespace

bool nearlyEqual(float a, float b, float tolerance) { return std::fabs(a - b) <= tolerance; }

bool settingsEqual(const EQBand& a, const EQBand& b) {
    return a.type == b.type && a.enabled == b.enabled && closeEnough(a.freqHz, b.freqHz) && closeEnough(a.gainDb, b.gainDb) &&
           closeEnough(a.q, b.q);
}

bool settingsEqual(std::span<const EQBand> a, std::span<const EQBand> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!settingsEqual(a[i], b[i])) return false;
    return true;
}

bool settingsEqual(const ChannelCorrection& a, const ChannelCorrection& b) {
    return a.name == b.name &&
           settingsEqual(std::span<const EQBand>(a.leftBands), std::span<const EQBand>(b.leftBands)) &&
           settingsEqual(std::span<const EQBand>(a.rightBands), std::span<const EQBand>(b.rightBands)) &&
           closeEnough(a.preamp, b.preamp);
}

bool settingsEqual(std::span<const ChannelCorrection> a, std::span<const ChannelCorrection> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!settingsEqual(a[i], b[i])) return false;
    return true;
}

bool settingsEqual(const Preset& a, const Preset& b) {
    return a.id == b.id && a.name == b.name && a.indicatorColorA == b.indicatorColorA &&
           a.indicatorColorB == b.indicatorColorB && closeEnough(a.preamp, b.preamp) &&
           settingsEqual(std::span<const EQBand>(a.bands), std::span<const EQBand>(b.bands));
}

bool settingsEqual(const ConvolutionSettings& a, const ConvolutionSettings& b) {
    return a.enabled == b.enabled && a.sourcePath == b.sourcePath && a.type == b.type &&
           a.slopeIndex == b.slopeIndex && a.crossover == b.crossover && a.normalize == b.normalize &&
           a.removePreLatency == b.removePreLatency && closeEnough(a.wet, b.wet) && closeEnough(a.volumeDb, b.volumeDb) &&
           closeEnough(a.highPassHz, b.highPassHz) && closeEnough(a.lowPassHz, b.lowPassHz);
}

bool settingsEqual(const AdditionalProcessingSettings& a, const AdditionalProcessingSettings& b) {
    return a.tubeEnabled == b.tubeEnabled && a.impedanceMode == b.impedanceMode && a.vinylEnabled == b.vinylEnabled &&
           a.pitchSemitones == b.pitchSemitones && a.pitchQualityMode == b.pitchQualityMode &&
           closeEnough(a.tubeDriveDb, b.tubeDriveDb) && closeEnough(a.tubeHarmonics, b.tubeHarmonics) &&
           closeEnough(a.tubeSoftClip, b.tubeSoftClip) && closeEnough(a.impedanceAmount, b.impedanceAmount) &&
           closeEnough(a.soundstageDepth, b.soundstageDepth) && closeEnough(a.vinylWear, b.vinylWear) &&
           closeEnough(a.vinylNoise, b.vinylNoise) && closeEnough(a.vinylWow, b.vinylWow) && closeEnough(a.pitchCents, b.pitchCents);
}

bool settingsEqual(const CrossfeedSettings& a, const CrossfeedSettings& b) {
    return closeEnough(a.amount, b.amount) && closeEnough(a.lowHz, b.lowHz) && closeEnough(a.highHz, b.highHz);
}

bool settingsEqual(const CompressorSettings& a, const CompressorSettings& b) {
    return a.enabled == b.enabled && closeEnough(a.thresholdDb, b.thresholdDb) && closeEnough(a.ratio, b.ratio) &&
           closeEnough(a.attackMs, b.attackMs) && closeEnough(a.releaseMs, b.releaseMs) && closeEnough(a.kneeDb, b.kneeDb) &&
           closeEnough(a.makeupDb, b.makeupDb) && closeEnough(a.mix, b.mix);
}

bool settingsEqual(const GateSettings& a, const GateSettings& b) {
    return a.enabled == b.enabled && closeEnough(a.thresholdDb, b.thresholdDb) && closeEnough(a.attackMs, b.attackMs) &&
           closeEnough(a.releaseMs, b.releaseMs) && closeEnough(a.rangeDb, b.rangeDb) && closeEnough(a.holdMs, b.holdMs) &&
           closeEnough(a.hysteresisDb, b.hysteresisDb);
}

bool settingsEqual(const HumRemovalSettings& a, const HumRemovalSettings& b) {
    return a.enabled == b.enabled && closeEnough(a.mainsHz, b.mainsHz);
}

}  // namespace zemb
