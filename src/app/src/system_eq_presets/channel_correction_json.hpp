#pragma once
// One channel correction inside a profile's document: {"name", "preamp", "leftBands",
// "rightBands"} with bands in the stored band form. Pure functions.
#include <nlohmann/json_fwd.hpp>

#include "measurements/channel_correction.hpp"

namespace zemb {

// All four keys, always.
nlohmann::json writeChannelCorrection(const ChannelCorrection& correction);
// From a JSON object; "name" or "preamp" of the wrong kind raises the library's type error
// (band objects of the wrong kind are skipped and logged).
ChannelCorrection readChannelCorrection(const nlohmann::json& object);

}  // namespace zemb
