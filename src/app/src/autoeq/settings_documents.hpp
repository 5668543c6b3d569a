#pragma once
// How fitting settings are stored in the suite's JSON documents.
// The reader is lenient: a missing member, or one of the wrong JSON type, keeps
// the current value; it never throws.

#include "autoeq/autoeq_settings.hpp"

#include <nlohmann/json_fwd.hpp>

namespace zemb {

// The stored object of the settings (kept under "autoEQ" by the documents that hold it).
nlohmann::ordered_json autoEQSettingsToJson(const AutoEQSettings& settings);
// Reads over the current settings, then repairs them: algorithm 0..1, the limit
// fields, iteration counts and treble scale clamped, Precise switched to match.
AutoEQSettings readAutoEQSettings(const nlohmann::json& object, AutoEQSettings current);

}  // namespace zemb
