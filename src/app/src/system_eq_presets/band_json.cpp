#include "system_eq_presets/band_json.hpp"

#include <cctype>

#include "system_eq_presets/json_fields.hpp"

namespace zemb {

namespace {

EQBand readBandWith(const nlohmann::json& o, EQFilterType type, const char* freqKey, const char* gainKey,
                    const char* qKey) {
    EQBand band;
    band.type = type;
    band.freqHz = strictMember<float>(o, freqKey, 1000.0f);
    band.gainDb = strictMember<float>(o, gainKey, 0.0f);
    band.q = strictMember<float>(o, qKey, 1.0f);
    band.enabled = strictMember<bool>(o, "enabled", true);
    return band;
}

}  // namespace

EQFilterType filterTypeFromName(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Name {
        const char* text;
        EQFilterType type;
    };
    static constexpr Name kNames[] = {
        {"peak", EQFilterType::Peaking},         {"pk", EQFilterType::Peaking},
        {"lo shelf", EQFilterType::LowShelf},    {"low shelf", EQFilterType::LowShelf},
        {"ls", EQFilterType::LowShelf},          {"hi shelf", EQFilterType::HighShelf},
        {"high shelf", EQFilterType::HighShelf}, {"hs", EQFilterType::HighShelf},
        {"low pass", EQFilterType::LowPass},     {"lp", EQFilterType::LowPass},
        {"high pass", EQFilterType::HighPass},   {"hp", EQFilterType::HighPass},
        {"notch", EQFilterType::Notch},          {"no", EQFilterType::Notch},
        {"all pass", EQFilterType::AllPass},     {"ap", EQFilterType::AllPass},
        {"band pass", EQFilterType::BandPass},   {"bp", EQFilterType::BandPass},
    };
    for (const Name& n : kNames)
        if (text == n.text) return n.type;
    return EQFilterType::Peaking;
}

EQBand readProfileBand(const nlohmann::json& o) {
    const EQFilterType type = parseFilterTypeCode(strictMember<std::string>(o, "type", "PK"));
    return readBandWith(o, type, "frequencyHz", "gainDb", "q");
}

EQBand readLegacyProfileBand(const nlohmann::json& o) {
    const EQFilterType type = filterTypeFromName(strictMember<std::string>(o, "ftype", "Peak"));
    return readBandWith(o, type, "freq", "gain", "Q");
}

EQBand readStoredBand(const nlohmann::json& o) {
    const EQFilterType type = parseFilterTypeCode(strictMember<std::string>(o, "type", "PK"));
    return readBandWith(o, type, "freq", "gain", "q");
}

std::vector<EQBand> readBandList(const nlohmann::json& value, BandObjectReader reader) {
    std::vector<EQBand> bands;
    if (!value.is_array()) return bands;
    // A band of the wrong kind ends the read: a list read without it would be saved without it.
    for (const nlohmann::json& element : value)
        if (element.is_object()) bands.push_back(reader(element));
    return bands;
}

std::vector<EQBand> readBandArray(const nlohmann::json& value) { return readBandList(value, &readStoredBand); }

nlohmann::json writeBandArray(const std::vector<EQBand>& bands) {
    nlohmann::json out = nlohmann::json::array();
    for (const EQBand& b : bands) {
        out.push_back({{"type", std::string(filterTypeCode(b.type))},
                       {"freq", static_cast<double>(b.freqHz)},
                       {"gain", static_cast<double>(b.gainDb)},
                       {"q", static_cast<double>(b.q)},
                       {"enabled", b.enabled}});
    }
    return out;
}

}  // namespace zemb
