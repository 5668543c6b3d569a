#include "system_eq_presets/text_helpers.hpp"
#include "system_eq_presets/profile_json_import.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "logging/logger.hpp"
#include "measurements/measurement_text.hpp"
#include "sources/source_registry_store.hpp"
#include "storage/json_files.hpp"
#include "system_eq_presets/band_json.hpp"
#include "system_eq_presets/band_limits.hpp"
#include "system_eq_presets/json_fields.hpp"

namespace zemb {

namespace {

constexpr std::string_view kProfileDocumentName = "profile JSON";

// The member, or the default when it is missing or (logged) of the wrong kind.
template <typename T>
T memberOr(const nlohmann::json& o, std::string_view key, T fallback) {
    T value = fallback;
    lenientMember(o, key, value, kProfileDocumentName);
    return value;
}

float schemaPreamp(const nlohmann::json& o) {
    return memberOr<float>(o, "preampDb", memberOr<float>(o, "preamp", 0.0f));
}

void readPresets(const nlohmann::json& root, bool schemaForm, Profile& profile) {
    const auto it = root.find("presets");
    if (it == root.end() || !it->is_array()) return;
    std::int64_t k = 0;
    for (const nlohmann::json& element : *it) {
        if (!element.is_object()) continue;
        Preset preset;
        preset.id = memberOr<std::string>(element, "id", "");
        if (!element.contains("id") || !element["id"].is_string()) preset.id = makeGeneratedId("preset", k);
        preset.name = memberOr<std::string>(element, "name", "Preset " + std::to_string(k + 1));
        preset.preamp = memberOr<float>(element, schemaForm ? "preampDb" : "preamp", 0.0f);
        if (const auto bands = element.find("bands"); bands != element.end())
            preset.bands =
                readBandList(*bands, schemaForm ? &readProfileBand : &readLegacyProfileBand);
        profile.presets.push_back(std::move(preset));
        ++k;
    }
}

void readOlderForm(const nlohmann::json& root, const std::filesystem::path& path, ProfileJsonImport& out) {
    Profile& p = out.profile;
    const std::string last = memberOr<std::string>(root, "last_preset", "");
    p.activePresetIndex = p.presets.empty() ? -1 : 0;
    for (std::size_t i = 0; i < p.presets.size(); ++i)
        if (p.presets[i].name == last) {
            p.activePresetIndex = static_cast<std::int32_t>(i);
            break;
        }
    if (const auto it = root.find("corrections"); it != root.end() && it->is_array()) {
        for (const nlohmann::json& element : *it) {
            if (!element.is_object()) continue;
            ChannelCorrection c;
            c.name = memberOr<std::string>(element, "name", "Correction");
            c.preamp = std::min(
                {0.0f, memberOr<float>(element, "preamp_L", 0.0f), memberOr<float>(element, "preamp_R", 0.0f)});
            if (const auto b = element.find("bands_L"); b != element.end())
                c.leftBands = readBandList(*b, &readLegacyProfileBand);
            if (const auto b = element.find("bands_R"); b != element.end())
                c.rightBands = readBandList(*b, &readLegacyProfileBand);
            if (!c.leftBands.empty() || !c.rightBands.empty()) p.channelCorrections.push_back(std::move(c));
        }
    }
    if (!p.channelCorrections.empty()) p.activeCorrectionIndex = 0;
    out.eqEnabled = memberOr<bool>(root, "eq_enabled", true);
    out.correctionEnabled = memberOr<bool>(root, "correction_enabled", true);
    out.convolutionEnabled = memberOr<bool>(root, "convolution_enabled", false);
    out.convolutionPath = resolveProfileRelativePath(
        path,
        memberOr<std::string>(root, "convolution_source_path", memberOr<std::string>(root, "convolution_path", "")));
    out.convolutionWet = memberOr<float>(root, "convolution_wet", 1.0f);
    out.convolutionNormalize = memberOr<bool>(root, "convolution_normalize", false);
    out.convolutionVolumeDb = memberOr<float>(root, "convolution_volume_db", 0.0f);
    out.convolutionHighpassHz = memberOr<float>(root, "convolution_highpass_hz", 0.0f);
    out.convolutionLowpassHz = memberOr<float>(root, "convolution_lowpass_hz", 0.0f);
    out.convolutionFilterSlopeDb = memberOr<std::int32_t>(root, "convolution_filter_slope_db", 12);
    out.convolutionFilterType = memberOr<std::string>(root, "convolution_filter_type", "butterworth");
    out.convolutionCrossover = memberOr<bool>(root, "convolution_crossover", false);
}

void readSchemaCorrections(const nlohmann::json& root, Profile& p) {
    const auto it = root.find("channelCorrections");
    if (it == root.end() || !it->is_array()) return;
    for (const nlohmann::json& element : *it) {
        if (!element.is_object()) continue;
        const std::string name = memberOr<std::string>(element, "name", "Correction");
        if (element.contains("leftBands") || element.contains("rightBands")) {
            ChannelCorrection c;
            c.name = name;
            c.preamp = schemaPreamp(element);
            if (const auto b = element.find("leftBands"); b != element.end())
                c.leftBands = readBandList(*b, &readProfileBand);
            if (const auto b = element.find("rightBands"); b != element.end())
                c.rightBands = readBandList(*b, &readProfileBand);
            p.channelCorrections.push_back(std::move(c));
            continue;
        }
        const auto bands = element.find("bands");
        if (bands == element.end() || !bands->is_array()) continue;
        std::string base = name;
        bool right = false;
        if (endsWith(base, " [R]")) {
            right = true;
            base.resize(base.size() - 4);
        } else if (endsWith(base, " [L]")) {
            base.resize(base.size() - 4);
        }
        base = std::string(trimSpace(base));
        if (base.empty()) base = "Correction";
        auto target = std::find_if(p.channelCorrections.begin(), p.channelCorrections.end(),
                                   [&](const ChannelCorrection& c) { return c.name == base; });
        if (target == p.channelCorrections.end()) {
            ChannelCorrection c;
            c.name = base;
            p.channelCorrections.push_back(std::move(c));
            target = p.channelCorrections.end() - 1;
        }
        target->preamp = std::min(target->preamp, schemaPreamp(element));
        (right ? target->rightBands : target->leftBands) = readBandList(*bands, &readProfileBand);
    }
}

// The first value the text import would refuse, named with its list and band; empty when none.
std::string bandListRefusal(const std::vector<EQBand>& bands, const std::string& list) {
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const EQBand& band = bands[i];
        const char* what = !bandFrequencyAccepted(band.freqHz) ? "frequency"
                           : !bandGainAccepted(band.gainDb)    ? "gain"
                           : !bandQAccepted(band.q)            ? "Q"
                                                               : nullptr;
        if (what != nullptr) return "Band " + std::to_string(i + 1) + " of " + list + " has an invalid " + what;
    }
    return {};
}

// Values no equalizer can play (1e39 dB reads as infinite, a Q of 0 or below, 0 Hz) refuse the
// document, as they refuse a text preset's filter; the user is told which band.
std::string profileRefusal(const Profile& p) {
    for (const Preset& preset : p.presets) {
        const std::string list = "preset \"" + preset.name + "\"";
        if (!std::isfinite(preset.preamp)) return "The preamp of " + list + " is not a number";
        if (auto refusal = bandListRefusal(preset.bands, list); !refusal.empty()) return refusal;
    }
    for (const ChannelCorrection& c : p.channelCorrections) {
        if (!std::isfinite(c.preamp)) return "The preamp of correction \"" + c.name + "\" is not a number";
        if (auto refusal = bandListRefusal(c.leftBands, "correction \"" + c.name + "\" (left)"); !refusal.empty())
            return refusal;
        if (auto refusal = bandListRefusal(c.rightBands, "correction \"" + c.name + "\" (right)"); !refusal.empty())
            return refusal;
    }
    return {};
}

}  // namespace

std::string makeGeneratedId(std::string_view prefix, std::int64_t k) {
    const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    return std::string(prefix) + "_" + std::to_string(ticks) + "_" + std::to_string(k);
}

std::uint32_t profileColorFromText(std::string_view text) {
    if (!text.empty() && text[0] == '#') text.remove_prefix(1);
    if (text.size() != 6) return kDefaultThumbnailColorA;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        value = value * 16 + static_cast<std::uint32_t>(d);
        ++digits;
    }
    if (digits == 0) return kDefaultThumbnailColorA;
    return (value << 8) | 0xFFu;
}

std::string resolveProfileRelativePath(const std::filesystem::path& documentPath, const std::string& text) {
    if (text.empty()) return {};
    std::filesystem::path p = utf8ToPath(text);
    if (p.is_relative()) p = documentPath.parent_path() / p;
    return pathToUtf8(p.lexically_normal().make_preferred());
}

namespace {

// A document read from `path` (or from its text) as a profile.
std::optional<ProfileJsonImport> profileFromDocument(const std::filesystem::path& path, const JsonDocumentRead& read,
                                                     std::string* error) {
    if (read.status == JsonReadStatus::Missing || read.status == JsonReadStatus::CannotOpen) {
        if (error) *error = "Could not open profile JSON";
        return std::nullopt;
    }
    const nlohmann::json& root = read.value;
    if (!root.is_object()) {
        if (error) *error = "Profile JSON is invalid";
        return std::nullopt;
    }
    try {
        ProfileJsonImport out;
        Profile& p = out.profile;
        p.id = memberOr<std::string>(root, "id", "");
        if (!root.contains("id") || !root["id"].is_string()) p.id = makeGeneratedId("profile", 0);
        p.name = memberOr<std::string>(root, "name", pathToUtf8(path.stem()));
        const std::uint32_t base = profileColorFromText(memberOr<std::string>(root, "measurement_color", ""));
        p.thumbnailColorA = memberOr<std::uint32_t>(root, "thumbnailColorA", base);
        p.thumbnailColorB = memberOr<std::uint32_t>(root, "thumbnailColorB", p.thumbnailColorA & 0xFFFFFF88u);
        const bool schemaForm = root.contains("schemaVersion");
        p.measurementId = schemaForm
                              ? memberOr<std::string>(root, "measurementId", "")
                              : resolveProfileRelativePath(path, memberOr<std::string>(root, "measurement_path", ""));
        p.measurementRig = rigFromText(memberOr<std::string>(root, "measurementRig", "Unknown"));
        if (!root.contains("measurementRig") && !p.measurementId.empty()) {
            if (const auto m = loadMeasurementFileUtf8(p.measurementId))
                p.measurementRig = m->sourceRig(*SourceRegistryStore::instance().current());
        }
        readPresets(root, schemaForm, p);
        if (schemaForm) {
            p.activePresetIndex = memberOr<std::int32_t>(root, "activePresetIndex", -1);
            p.activeCorrectionIndex = memberOr<std::int32_t>(root, "activeCorrectionIndex", -1);
            readSchemaCorrections(root, p);
        } else {
            readOlderForm(root, path, out);
        }
        if (const std::string refusal = profileRefusal(p); !refusal.empty()) {
            if (error) *error = "Profile JSON is invalid: " + refusal;
            return std::nullopt;
        }
        if (p.presets.empty()) {
            Preset preset;
            preset.id = makeGeneratedId("preset", 0);
            preset.name = "Default";
            p.presets.push_back(std::move(preset));
            p.activePresetIndex = 0;
        }
        if (p.activeCorrectionIndex < 0 ||
            static_cast<std::size_t>(p.activeCorrectionIndex) >= p.channelCorrections.size())
            p.activeCorrectionIndex = -1;
        return out;
    } catch (const nlohmann::json::exception& e) {
        // A band of the wrong kind: the document is refused whole, as a profile without that band
        // would be no copy of it.
        if (error) *error = "Profile JSON is invalid: " + plainJsonError(e);
        return std::nullopt;
    } catch (const std::exception& e) {
        // A path that is not valid UTF-8, or a filesystem failure; never a reason to end the program.
        logging::write(LogLevel::Warn, "system-eq", std::string("profile JSON could not be imported: ") + e.what());
        if (error) *error = "Profile JSON is invalid";
        return std::nullopt;
    }
}

}  // namespace

std::optional<ProfileJsonImport> readProfileJson(const std::filesystem::path& path, std::string* error) {
    return profileFromDocument(path, readJsonDocument(path), error);
}

std::optional<ProfileJsonImport> parseProfileJson(const std::filesystem::path& path, std::string_view text,
                                                  std::string* error) {
    return profileFromDocument(path, parseJsonDocument(text), error);
}

}  // namespace zemb
