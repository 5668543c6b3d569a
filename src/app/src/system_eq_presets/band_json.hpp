#pragma once
// Equalizer bands in JSON: the stored band form {"type", "freq", "gain", "q", "enabled"} that the
// System EQ documents write and read, and the two forms that profile JSON documents carry
// (current: "frequencyHz"/"gainDb"; older: "ftype" names, "freq", "gain", "Q"). Pure functions.
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "dsp/eq_band.hpp"

namespace zemb {

// "Low Shelf", "ls", "HP", "band pass"... (whole text, any letter case); anything else Peaking.
EQFilterType filterTypeFromName(std::string text);

// One band object; a member of the wrong JSON kind raises the library's type error.
EQBand readProfileBand(const nlohmann::json& object);        // current profile form
EQBand readLegacyProfileBand(const nlohmann::json& object);  // older profile form
EQBand readStoredBand(const nlohmann::json& object);         // stored form

using BandObjectReader = EQBand (*)(const nlohmann::json&);

// A band list: empty for a value that is not an array; elements that are not objects are
// skipped; an object with a member of the wrong kind raises the type error, so that no partly
// read list survives.
std::vector<EQBand> readBandList(const nlohmann::json& value, BandObjectReader reader);
// The stored form's list.
std::vector<EQBand> readBandArray(const nlohmann::json& value);
nlohmann::json writeBandArray(const std::vector<EQBand>& bands);

}  // namespace zemb
