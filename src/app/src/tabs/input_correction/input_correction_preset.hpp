#pragma once
// One microphone's processing chain as the Input Correction tab keeps it: the record, its JSON
// object in the library files, the starting chain every new chain begins from, and the runtime
// preset that the capture endpoint's processing object takes.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "dsp/eq_band.hpp"
#include "system_eq_presets/preset.hpp"

namespace zemb {

// The dynamics and hum blocks are the runtime preset's own records (same fields, same defaults).
using InputCompressorSettings = CompressorSettings;
using InputGateSettings = GateSettings;

// Stages between the preamp and the post-amp. 1 is a retired stage that readers drop.
enum InputStage : std::int32_t { InputStageBands = 0, InputStageCompressor = 2, InputStageGate = 3 };

struct InputCorrectionPreset {
    std::string id;
    std::string name;
    float preampDb = 0.0f;
    float postAmpDb = 0.0f;
    bool eqEnabled = true;
    bool fxEnabled = true;  // preamp, post-amp, compressor and gate
    std::vector<EQBand> bands;
    InputCompressorSettings compressor;
    InputGateSettings gate;
    HumRemovalSettings humRemoval;  // always first in the chain
    std::vector<std::int32_t> stageOrder;
    std::string deviceId;    // endpoint identifier of the bound microphone
    std::string deviceName;  // its display name when it was bound
    bool noDevice = false;   // bound to no microphone on purpose; only with an empty deviceId
    std::uint32_t indicatorColorA = 0;
    std::uint32_t indicatorColorB = 0;
};

// The preset defaults with compressor and gate on and the order bands, compressor, gate.
InputCorrectionPreset startingChainDefaults();

// `base` with every key of the object read over it. Throws the JSON library's type error when a
// present key has the wrong type.
InputCorrectionPreset readInputCorrectionPreset(const nlohmann::json& object,
                                                const InputCorrectionPreset& base = InputCorrectionPreset{});
nlohmann::json writeInputCorrectionPreset(const InputCorrectionPreset& preset);
// The preset object as the library reader takes it: read over the preset defaults and written
// back with every key. Throws as readInputCorrectionPreset does.
nlohmann::json normalisedInputCorrectionPreset(const nlohmann::json& object);

// The starting-chain defaults, or a valid chain document read over them; anything else is
// ignored whole.
InputCorrectionPreset readStartingChain(const nlohmann::json& document);

// The runtime preset of a chain: switched-off parts left at their neutral defaults and the stage
// order made a permutation of bands, compressor and gate.
Preset makeInputRuntimePreset(const InputCorrectionPreset& preset);

// Chain fields equal within 0.0005 (identity, binding and colours are not compared).
bool inputChainsNearlyEqual(const InputCorrectionPreset& a, const InputCorrectionPreset& b);

}  // namespace zemb
