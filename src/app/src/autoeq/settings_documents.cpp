#include "autoeq/settings_documents.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>

namespace zemb {

namespace {
// The member as T, or the fallback when missing or of another JSON type.
template <typename T>
T memberOr(const nlohmann::json& object, std::string_view key, T fallback) {
    if (!object.is_object()) {
        return fallback;
    }
    const auto it = object.find(key);
    if (it == object.end()) {
        return fallback;
    }
    if constexpr (std::is_same_v<T, bool>) {
        return it->is_boolean() ? it->template get<bool>() : fallback;
    } else if constexpr (std::is_integral_v<T>) {
        // Out-of-range numbers keep the fallback rather than wrapping.
        if (!it->is_number()) {
            return fallback;
        }
        const double v = it->template get<double>();
        return v >= -2147483648.0 && v <= 2147483647.0 ? static_cast<T>(v) : fallback;
    } else if constexpr (std::is_floating_point_v<T>) {
        return it->is_number() ? it->template get<T>() : fallback;
    } else {
        return it->is_string() ? it->template get<std::string>() : fallback;
    }
}
}  // namespace

nlohmann::ordered_json autoEQSettingsToJson(const AutoEQSettings& s) {
    nlohmann::ordered_json j;
    j["bands"] = s.bands;
    j["minFreqHz"] = s.minFreqHz;
    j["maxFreqHz"] = s.maxFreqHz;
    j["smoothing"] = s.smoothing;
    j["autoPreamp"] = s.autoPreamp;
    j["algorithm"] = s.algorithm;
    j["noRing"] = s.noRing;
    j["allowShelves"] = s.allowShelves;
    j["maxPreampDb"] = s.maxPreampDb;
    j["minGainDb"] = s.minGainDb;
    j["maxGainDb"] = s.maxGainDb;
    j["minQ"] = s.minQ;
    j["maxQ"] = s.maxQ;
    j["irlsIters"] = s.irlsIters;
    j["outerIters"] = s.outerIters;
    j["smoothingTrebleScale"] = s.smoothingTrebleScale;
    return j;
}

AutoEQSettings readAutoEQSettings(const nlohmann::json& object, AutoEQSettings s) {
    s.bands = memberOr(object, "bands", s.bands);
    s.minFreqHz = memberOr(object, "minFreqHz", s.minFreqHz);
    s.maxFreqHz = memberOr(object, "maxFreqHz", s.maxFreqHz);
    s.smoothing = memberOr(object, "smoothing", s.smoothing);
    s.autoPreamp = memberOr(object, "autoPreamp", s.autoPreamp);
    s.algorithm = memberOr(object, "algorithm", 0);  // a missing algorithm reads as 0
    s.noRing = memberOr(object, "noRing", false);    // and a missing noRing as false
    s.allowShelves = memberOr(object, "allowShelves", s.allowShelves);
    s.maxPreampDb = memberOr(object, "maxPreampDb", s.maxPreampDb);
    s.minGainDb = memberOr(object, "minGainDb", s.minGainDb);
    s.maxGainDb = memberOr(object, "maxGainDb", s.maxGainDb);
    s.minQ = memberOr(object, "minQ", s.minQ);
    s.maxQ = memberOr(object, "maxQ", s.maxQ);
    s.irlsIters = memberOr(object, "irlsIters", s.irlsIters);
    s.outerIters = memberOr(object, "outerIters", s.outerIters);
    s.smoothingTrebleScale = memberOr(object, "smoothingTrebleScale", s.smoothingTrebleScale);

    // The band count, range and smoothing stay as written: a fit clamps what it uses.
    s.algorithm = std::clamp(s.algorithm, 0, 1);
    s = normalizeAutoEQSettings(s);
    s.irlsIters = std::clamp(s.irlsIters, 1, 32);
    s.outerIters = std::clamp(s.outerIters, 0, 64);
    s.smoothingTrebleScale = std::clamp(s.smoothingTrebleScale, 0.25f, 6.0f);
    s.setPrecise(s.algorithm == 1);
    return s;
}

}  // namespace zemb
