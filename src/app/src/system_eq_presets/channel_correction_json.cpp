#include "system_eq_presets/channel_correction_json.hpp"

#include "system_eq_presets/band_json.hpp"
#include "system_eq_presets/json_fields.hpp"

namespace zemb {

nlohmann::json writeChannelCorrection(const ChannelCorrection& c) {
    return {{"name", c.name},
            {"preamp", static_cast<double>(c.preamp)},
            {"leftBands", writeBandArray(c.leftBands)},
            {"rightBands", writeBandArray(c.rightBands)}};
}

ChannelCorrection readChannelCorrection(const nlohmann::json& o) {
    ChannelCorrection c;
    c.name = strictMember<std::string>(o, "name", "");
    c.preamp = strictMember<float>(o, "preamp", 0.0f);
    if (const auto it = o.find("leftBands"); it != o.end()) c.leftBands = readBandArray(*it);
    if (const auto it = o.find("rightBands"); it != o.end()) c.rightBands = readBandArray(*it);
    return c;
}

}  // namespace zemb
