#include "system_eq_presets/effect_settings.hpp"

#include <cmath>

#include "system_eq_presets/json_fields.hpp"

namespace zemb {

namespace {

constexpr std::string_view kEffectsDocumentName = "config.json additionalProcessing";

// "Integer" in these blocks means a JSON number written without fraction or exponent.
std::optional<std::int64_t> integerMember(const nlohmann::json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

std::optional<double> numberMember(const nlohmann::json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<bool> boolMember(const nlohmann::json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

bool inRange(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; }

// Hertz to whole hundredths, halves away from zero, from the value as read.
std::uint16_t hundredths(double hz) {
    return static_cast<std::uint16_t>(std::lround(hz * 100.0));
}

}  // namespace

bool CrossfeedSettings::isValid() const {
    return std::isfinite(amount) && std::isfinite(lowHz) && std::isfinite(highHz) && amount >= 0.0f && amount <= 1.0f &&
           lowHz >= 20.0f && highHz <= 20000.0f && lowHz < highHz;
}

bool VibrolanSettings::isValid() const {
    if (harmonicMask > 7 || thresholdHz < 100 || thresholdHz > 2000) return false;
    if (differenceHz < 1 || differenceHz > 20 || modulationDepthPercent > 100) return false;
    if (bassLowHz < 100 || bassHighHz <= bassLowHz || bassHighHz > 20000) return false;
    if (!std::isfinite(carrierHz) || !std::isfinite(levelDb) || levelDb < -80.0 || levelDb > -30.0) return false;
    if (mode > 2 || pulseDepthPercent > 100 || isolate > 1) return false;
    if (mode != 0 && !followAudio) return false;
    if (mode == 0 && (carrierHz < 20000.0 || (followAudio && !(carrierHz > 20020.0)))) return false;
    return true;
}

VibrolanSettings normalizeVibrolanSettings(VibrolanSettings s) {
    if (s.mode != 2) {
        s.enabled = 0;
        s.carrierHz = 21000.0;
        s.mode = 2;
    }
    s.followAudio = true;
    return s;
}

void readAdditionalProcessingSettings(const nlohmann::json& block, AdditionalProcessingSettings& s) {
    if (!block.is_object()) return;
    lenientMember(block, "tubeEnabled", s.tubeEnabled, kEffectsDocumentName);
    lenientMember(block, "tubeDriveDb", s.tubeDriveDb, kEffectsDocumentName);
    lenientMember(block, "tubeHarmonics", s.tubeHarmonics, kEffectsDocumentName);
    lenientMember(block, "tubeSoftClip", s.tubeSoftClip, kEffectsDocumentName);
    lenientMember(block, "impedanceMode", s.impedanceMode, kEffectsDocumentName);
    lenientMember(block, "impedanceAmount", s.impedanceAmount, kEffectsDocumentName);
    lenientMember(block, "soundstageDepth", s.soundstageDepth, kEffectsDocumentName);
    lenientMember(block, "vinylEnabled", s.vinylEnabled, kEffectsDocumentName);
    lenientMember(block, "vinylWear", s.vinylWear, kEffectsDocumentName);
    lenientMember(block, "vinylNoise", s.vinylNoise, kEffectsDocumentName);
    lenientMember(block, "vinylWow", s.vinylWow, kEffectsDocumentName);
    lenientMember(block, "pitchSemitones", s.pitchSemitones, kEffectsDocumentName);
    lenientMember(block, "pitchCents", s.pitchCents, kEffectsDocumentName);
    lenientMember(block, "pitchQualityMode", s.pitchQualityMode, kEffectsDocumentName);
}

nlohmann::json writeAdditionalProcessingSettings(const AdditionalProcessingSettings& s) {
    return {{"tubeEnabled", s.tubeEnabled},
            {"tubeDriveDb", static_cast<double>(s.tubeDriveDb)},
            {"tubeHarmonics", static_cast<double>(s.tubeHarmonics)},
            {"tubeSoftClip", static_cast<double>(s.tubeSoftClip)},
            {"impedanceMode", s.impedanceMode},
            {"impedanceAmount", static_cast<double>(s.impedanceAmount)},
            {"soundstageDepth", static_cast<double>(s.soundstageDepth)},
            {"vinylEnabled", s.vinylEnabled},
            {"vinylWear", static_cast<double>(s.vinylWear)},
            {"vinylNoise", static_cast<double>(s.vinylNoise)},
            {"vinylWow", static_cast<double>(s.vinylWow)},
            {"pitchSemitones", s.pitchSemitones},
            {"pitchCents", static_cast<double>(s.pitchCents)},
            {"pitchQualityMode", s.pitchQualityMode}};
}

std::optional<CrossfeedSettings> readCrossfeedBlock(const nlohmann::json& block) {
    if (!block.is_object() || integerMember(block, "version") != 1) return std::nullopt;
    const auto amount = numberMember(block, "amount");
    const auto low = numberMember(block, "lowHz");
    const auto high = numberMember(block, "highHz");
    if (!amount || !low || !high) return std::nullopt;
    CrossfeedSettings s;
    s.amount = jsonValueAs<float>(block["amount"]);
    s.lowHz = jsonValueAs<float>(block["lowHz"]);
    s.highHz = jsonValueAs<float>(block["highHz"]);
    if (!s.isValid()) return std::nullopt;
    return s;
}

nlohmann::json writeCrossfeedBlock(const CrossfeedSettings& s) {
    return {{"version", 1},
            {"amount", static_cast<double>(s.amount)},
            {"lowHz", static_cast<double>(s.lowHz)},
            {"highHz", static_cast<double>(s.highHz)}};
}

std::optional<VibrolanSettings> readVibrolanBlock(const nlohmann::json& b) {
    if (!b.is_object()) return std::nullopt;
    const auto version = integerMember(b, "version");
    if (!version || !inRange(*version, 1, 5)) return std::nullopt;
    const auto enabled = boolMember(b, "enabled");
    const auto difference = integerMember(b, "differenceHz");
    const auto carrier = numberMember(b, "carrierHz");
    const auto level = numberMember(b, "levelDb");
    if (!enabled || !difference || !inRange(*difference, 1, 20) || !carrier || !level) return std::nullopt;

    VibrolanSettings s;
    s.enabled = *enabled ? 1 : 0;
    s.differenceHz = static_cast<std::uint8_t>(*difference);
    s.carrierHz = *carrier;
    s.levelDb = *level;
    s.followAudio = false;
    s.mode = 0;

    if (b.contains("followAudio")) {
        const auto v = boolMember(b, "followAudio");
        if (!v) return std::nullopt;
        s.followAudio = *v;
    }
    if (b.contains("isolate")) {
        const auto v = boolMember(b, "isolate");
        if (!v) return std::nullopt;
        s.isolate = *v ? 1 : 0;
    }
    bool pulse = false;
    if (b.contains("pulse")) {
        const auto v = boolMember(b, "pulse");
        if (!v) return std::nullopt;
        pulse = *v;
        s.mode = pulse ? 1 : 0;
    }
    if (b.contains("pulseDepthPercent")) {
        const auto v = integerMember(b, "pulseDepthPercent");
        if (!v || !inRange(*v, 0, 100)) return std::nullopt;
        s.pulseDepthPercent = static_cast<std::uint16_t>(*v);
    }
    if (b.contains("thresholdHz")) {
        const auto v = numberMember(b, "thresholdHz");
        if (!v || !std::isfinite(*v) || *v < 1.0 || *v > 20.0) return std::nullopt;
        s.thresholdHz = hundredths(*v);
    }
    if (b.contains("harmonicMask")) {
        const auto v = integerMember(b, "harmonicMask");
        if (!v || !inRange(*v, 0, 7)) return std::nullopt;
        s.harmonicMask = static_cast<std::uint8_t>(*v);
    } else if (pulse) {
        s.followAudio = true;
    }
    if (*version >= 2) {
        const auto v = integerMember(b, "mode");
        if (!v || !inRange(*v, 0, 2)) return std::nullopt;
        s.mode = static_cast<std::uint8_t>(*v);
    }
    if (*version == 3) {
        const auto v = numberMember(b, "cueGainDb");
        if (!v || !std::isfinite(*v) || *v < 0.0 || *v > 24.0) return std::nullopt;
    }
    if (*version >= 4) {
        const auto low = numberMember(b, "bassLowHz");
        const auto high = numberMember(b, "bassHighHz");
        const auto depth = integerMember(b, "modulationDepthPercent");
        if (!low || !high || !depth || !std::isfinite(*low) || !std::isfinite(*high)) return std::nullopt;
        if (*low < 1.0 || *high > 200.0 || !(*high > *low) || !inRange(*depth, 0, 100)) return std::nullopt;
        s.bassLowHz = hundredths(*low);
        s.bassHighHz = hundredths(*high);
        s.modulationDepthPercent = static_cast<std::uint8_t>(*depth);
    } else if (s.mode == 2) {
        s.enabled = 0;
    }
    if (!s.isValid()) return std::nullopt;
    if (*version == 5 && s.mode != 2) return std::nullopt;
    return normalizeVibrolanSettings(s);
}

nlohmann::json writeVibrolanBlock(const VibrolanSettings& settings) {
    const VibrolanSettings s = normalizeVibrolanSettings(settings);
    return {{"version", 5},
            {"enabled", s.enabled != 0},
            {"differenceHz", s.differenceHz},
            {"carrierHz", s.carrierHz},
            {"levelDb", s.levelDb},
            {"followAudio", s.followAudio},
            {"isolate", s.isolate != 0},
            {"pulse", s.mode == 1},
            {"mode", s.mode},
            {"bassLowHz", s.bassLowHz / 100.0},
            {"bassHighHz", s.bassHighHz / 100.0},
            {"modulationDepthPercent", s.modulationDepthPercent},
            {"pulseDepthPercent", s.pulseDepthPercent},
            {"thresholdHz", s.thresholdHz / 100.0},
            {"harmonicMask", s.harmonicMask}};
}

}  // namespace zemb
