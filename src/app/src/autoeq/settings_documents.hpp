#pragma once
// How bands and fitting settings are stored in the suite's JSON documents.
// Readers are lenient: a missing member, or one of the wrong JSON type, keeps
// the default (bands) or the current value (settings); they never throw.

#include "autoeq/autoeq_settings.hpp"
#include "dsp/eq_band.hpp"

#include <nlohmann/json_fwd.hpp>

namespace zemb {

// {"type": code, "freq", "gain", "q", "enabled"} in this order.
nlohmann::ordered_json bandToJson(const EQBand& band);
EQBand bandFromJson(const nlohmann::json& object);

// The stored object of the settings (kept under "autoEQ" by the documents that hold it).
nlohmann::ordered_json autoEQSettingsToJson(const AutoEQSettings& settings);
// Reads over the current settings, then repairs them: algorithm 0..1, the limit
// fields, iteration counts and treble scale clamped, Precise switched to match.
AutoEQSettings readAutoEQSettings(const nlohmann::json& object, AutoEQSettings current);

}  // namespace zemb
