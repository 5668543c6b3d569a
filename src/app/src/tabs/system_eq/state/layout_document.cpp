/*
 * Translates between a JSON document and SystemEqLayout, multiplying sizes by the interface scale
 * on reading and dividing on writing. The version is checked before any member is touched, and
 * after that each key is judged alone, so one of the wrong type does not stop the rest. A missing
 * size, string or switch leaves the member as the caller had it, while bottomH, presetSort and
 * noiseFilterSlope fall back to fixed defaults.
 */
#include "tabs/system_eq/state/layout_document.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace zemb {

namespace {

float scaled(double value, float scale) {
    if (scale == 1.0f) return static_cast<float>(value);
    return std::round(static_cast<float>(value) * scale);
}

void readSize(const nlohmann::json& document, const char* key, float scale, float& member) {
    const auto it = document.find(key);
    if (it != document.end() && it->is_number()) member = scaled(it->get<double>(), scale);
}

void readString(const nlohmann::json& document, const char* key, std::string& member) {
    const auto it = document.find(key);
    if (it != document.end() && it->is_string()) member = it->get<std::string>();
}

void readBool(const nlohmann::json& document, const char* key, bool& member) {
    const auto it = document.find(key);
    if (it != document.end() && it->is_boolean()) member = it->get<bool>();
}

// A scale that is zero, negative or not finite leaves the value alone, which avoids a meaningless
// division. The result is not rounded: 488 at 1.25 is written as 390.4.
float unscaled(float value, float scale) {
    if (scale == 1.0f || !std::isfinite(scale) || scale <= 0.0f) return value;
    return value / scale;
}

}  // namespace

bool applyLayoutDocument(const nlohmann::json& document, float scale, SystemEqLayout& layout) {
    if (!document.is_object()) return false;
    // A document without the key is accepted; a version stored as 1.0 or as text is not an integer
    // and is refused.
    if (const auto version = document.find("layoutVersion"); version != document.end()) {
        if (!version->is_number_integer() || version->get<std::int64_t>() != 1) return false;
    }
    readSize(document, "sidebarW", scale, layout.sidebarW);
    readSize(document, "profileColW", scale, layout.profileColW);
    readSize(document, "correctionH", scale, layout.correctionH);
    layout.bottomH = 0.0f;
    if (const auto it = document.find("bottomH"); it != document.end() && it->is_number()) {
        const double value = it->get<double>();
        // 230 was the old fixed height: it now means the automatic height.
        layout.bottomH = std::fabs(value - 230.0) <= 0.5 ? 0.0f : scaled(value, scale);
    }
    readString(document, "selectedDeviceId", layout.selectedDeviceId);
    readString(document, "selectedDeviceName", layout.selectedDeviceName);
    readString(document, "selectedProfileId", layout.selectedProfileId);
    readBool(document, "eqEnabled", layout.eqEnabled);
    readBool(document, "correctionEnabled", layout.correctionEnabled);
    layout.presetSort = 0;
    if (const auto it = document.find("presetSort"); it != document.end() && it->is_number_integer()) {
        // Checked at 64 bits before narrowing; otherwise 4294967297 could pass as 1.
        const auto sort = it->get<std::int64_t>();
        layout.presetSort = sort == 1 || sort == 2 ? static_cast<std::int32_t>(sort) : 0;
    }
    // Only the four listed slopes replace the default, so a stored 36 gives 48.
    layout.noiseFilterSlope = 48;
    if (const auto it = document.find("noiseFilterSlopeDbPerOctave"); it != document.end() && it->is_number_integer()) {
        const auto slope = it->get<std::int64_t>();
        if (slope == 12 || slope == 24 || slope == 48 || slope == 96) layout.noiseFilterSlope = static_cast<std::int32_t>(slope);
    }
    return true;
}

nlohmann::json layoutDocument(const SystemEqLayout& layout, float scale) {
    return nlohmann::json{{"layoutVersion", 1},
                          {"sidebarW", unscaled(layout.sidebarW, scale)},
                          {"profileColW", unscaled(layout.profileColW, scale)},
                          {"correctionH", unscaled(layout.correctionH, scale)},
                          {"bottomH", unscaled(layout.bottomH, scale)},
                          {"selectedDeviceId", layout.selectedDeviceId},
                          {"selectedDeviceName", layout.selectedDeviceName},
                          {"selectedProfileId", layout.selectedProfileId},
                          {"eqEnabled", layout.eqEnabled},
                          {"correctionEnabled", layout.correctionEnabled},
                          {"presetSort", layout.presetSort},
                          {"noiseFilterSlopeDbPerOctave", layout.noiseFilterSlope}};
}

}  // namespace zemb
