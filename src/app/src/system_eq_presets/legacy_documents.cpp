#include "system_eq_presets/text_helpers.hpp"
#include "system_eq_presets/legacy_documents.hpp"

#include <algorithm>
#include <cmath>

#include "system_eq_presets/band_json.hpp"
#include "system_eq_presets/json_fields.hpp"

namespace zemb {

namespace {

std::string trimmed(std::string_view s) { return std::string(trimSpace(s)); }

}  // namespace

std::uint32_t legacyColor(const nlohmann::json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1u : 0u;
    if (v.is_number_unsigned()) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<std::uint32_t>(v.get<std::int64_t>());
    if (v.is_number_float()) {
        const double d = std::trunc(v.get<double>());
        if (!(std::abs(d) < 9.2e18))
            throw nlohmann::json::out_of_range::create(406, "colour number is out of range", &v);
        return static_cast<std::uint32_t>(static_cast<std::int64_t>(d));
    }
    throw nlohmann::json::type_error::create(302, "type must be number, but is " + std::string(v.type_name()), &v);
}

ConvolutionSettings readLegacyConvolution(const nlohmann::json& v) {
    ConvolutionSettings s;
    if (!v.is_object()) return s;
    s.enabled = strictMember<bool>(v, "enabled", false);
    s.sourcePath = strictMember<std::string>(v, "sourcePath", "");
    s.renderedPath = strictMember<std::string>(v, "renderedPath", "");
    s.latencyMs = strictMember<float>(v, "latencyMs", 0.0f);
    s.irLatencyMs = strictMember<float>(v, "irLatencyMs", 0.0f);
    s.engineLatencyMs = strictMember<float>(v, "engineLatencyMs", 0.0f);
    s.wet = strictMember<float>(v, "wet", 1.0f);
    s.volumeDb = strictMember<float>(v, "volumeDb", 0.0f);
    s.highPassHz = strictMember<float>(v, "highPassHz", 0.0f);
    s.lowPassHz = strictMember<float>(v, "lowPassHz", 0.0f);
    s.type = strictMember<std::int32_t>(v, "type", 0);
    s.slopeIndex = strictMember<std::int32_t>(v, "slopeIndex", 2);
    s.crossover = strictMember<bool>(v, "crossover", false);
    s.normalize = strictMember<bool>(v, "normalize", true);
    s.removePreLatency = strictMember<bool>(v, "removePreLatency", false);
    return s;
}

AdditionalProcessingSettings readLegacyAdditionalProcessing(const nlohmann::json& v) {
    AdditionalProcessingSettings s;
    if (!v.is_object()) return s;
    s.tubeEnabled = strictMember<bool>(v, "tubeEnabled", false);
    s.tubeDriveDb = strictMember<float>(v, "tubeDriveDb", 3.0f);
    s.tubeHarmonics = strictMember<float>(v, "tubeHarmonics", 0.25f);
    s.tubeSoftClip = strictMember<float>(v, "tubeSoftClip", 0.35f);
    s.impedanceMode = strictMember<std::int32_t>(v, "impedanceMode", 0);
    s.impedanceAmount = strictMember<float>(v, "impedanceAmount", 0.0f);
    s.soundstageDepth = strictMember<float>(v, "soundstageDepth", 0.0f);
    s.vinylEnabled = strictMember<bool>(v, "vinylEnabled", false);
    s.vinylWear = strictMember<float>(v, "vinylWear", 0.2f);
    s.vinylNoise = strictMember<float>(v, "vinylNoise", 0.08f);
    s.vinylWow = strictMember<float>(v, "vinylWow", 0.12f);
    s.pitchSemitones = strictMember<std::int32_t>(v, "pitchSemitones", 0);
    s.pitchCents = strictMember<float>(v, "pitchCents", 0.0f);
    s.pitchQualityMode = static_cast<std::uint32_t>(strictMember<std::int32_t>(v, "pitchQualityMode", 0));
    return s;
}

EQBand readLegacyBand(const nlohmann::json& object) { return readProfileBand(object); }

std::vector<EQBand> readLegacyBandList(const nlohmann::json& value) {
    std::vector<EQBand> bands;
    if (!value.is_array()) return bands;
    for (const nlohmann::json& element : value)
        if (element.is_object()) bands.push_back(readLegacyBand(element));
    return bands;
}

LegacyChannel splitChannelMarker(const std::string& name, std::string& base) {
    base = trimmed(name);
    if (endsWith(base, " [L]")) {
        base = trimmed(base.substr(0, base.size() - 4));
        return LegacyChannel::Left;
    }
    if (endsWith(base, " [R]")) {
        base = trimmed(base.substr(0, base.size() - 4));
        return LegacyChannel::Right;
    }
    const std::string lower = lowerAscii(base);
    if (lower == "l" || lower == "left") {
        base = "Correction";
        return LegacyChannel::Left;
    }
    if (lower == "r" || lower == "right") {
        base = "Correction";
        return LegacyChannel::Right;
    }
    return LegacyChannel::None;
}

ChannelCorrection& findOrAddCorrection(std::vector<ChannelCorrection>& corrections, const std::string& name) {
    std::string key = trimmed(name);
    if (key.empty()) key = "Correction";
    for (ChannelCorrection& c : corrections)
        if (c.name == key) return c;
    ChannelCorrection added;
    added.name = key;
    corrections.push_back(std::move(added));
    return corrections.back();
}

void readLegacyChannelCorrection(std::vector<ChannelCorrection>& corrections, const nlohmann::json& v) {
    if (!v.is_object()) return;
    const std::string name = strictMember<std::string>(v, "name", "Correction");
    const float preamp = strictMember<float>(v, "preampDb", strictMember<float>(v, "preamp", 0.0f));
    const auto left = v.find("leftBands");
    const auto right = v.find("rightBands");
    const bool leftArray = left != v.end() && left->is_array();
    const bool rightArray = right != v.end() && right->is_array();
    auto appendNamed = [&]() -> ChannelCorrection& {
        ChannelCorrection c;
        c.name = trimmed(name);
        if (c.name.empty()) c.name = "Correction";
        c.preamp = preamp;
        corrections.push_back(std::move(c));
        return corrections.back();
    };
    if (leftArray || rightArray) {
        // Read before appending so that a type error leaves the list as it was.
        std::vector<EQBand> leftBands = leftArray ? readLegacyBandList(*left) : std::vector<EQBand>{};
        std::vector<EQBand> rightBands = rightArray ? readLegacyBandList(*right) : std::vector<EQBand>{};
        ChannelCorrection& c = appendNamed();
        c.leftBands = std::move(leftBands);
        c.rightBands = std::move(rightBands);
        return;
    }
    if (const auto bands = v.find("bands"); bands != v.end() && bands->is_array()) {
        std::vector<EQBand> list = readLegacyBandList(*bands);
        std::string base;
        const LegacyChannel channel = splitChannelMarker(name, base);
        if (channel == LegacyChannel::None) base = name;
        ChannelCorrection& c = findOrAddCorrection(corrections, base);
        c.preamp = std::min(c.preamp, preamp);
        (channel == LegacyChannel::Right ? c.rightBands : c.leftBands) = std::move(list);
        return;
    }
    appendNamed();
}

}  // namespace zemb
