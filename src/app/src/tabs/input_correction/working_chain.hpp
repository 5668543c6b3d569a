#pragma once
// The chain on the Input Correction page while no preset is selected, kept in
// "working_chain.json" beside the preferences so that a restart shows, and sends to the
// microphone, the chain the user left. A selected preset's chain lives in the preset library.
#include <optional>

#include <nlohmann/json.hpp>

#include "tabs/input_correction/input_correction_preset.hpp"

namespace zemb {

// { "chain": <chain document of the chain fields>, "schema": 1 }
nlohmann::json writeInputWorkingChain(const InputCorrectionPreset& chain);
// The chain fields over the preset defaults; nothing for a document of any other shape. Never throws.
std::optional<InputCorrectionPreset> readInputWorkingChain(const nlohmann::json& document);

}  // namespace zemb
