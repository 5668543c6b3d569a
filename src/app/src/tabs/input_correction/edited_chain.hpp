#pragma once
// The chain being edited on the Input Correction page: levels, stage switches, the bands and the
// dynamics stages, the order of the stage tiles and the response the graph shows. The tab's chain
// operations (tab_chain.cpp) change it; the page draws and edits it. UI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "tabs/input_correction/input_correction_preset.hpp"

namespace zemb::input_correction {

// One tile of the stage strip, in the order the chain runs.
struct StageTile {
    std::int32_t stage = InputStageBands;
    std::string title;
    std::string summary;
    bool active = true;
};

class EditedChain {
public:
    float& preampDb() { return preampDb_; }
    float preampDb() const { return preampDb_; }
    float& postAmpDb() { return postAmpDb_; }
    float postAmpDb() const { return postAmpDb_; }
    bool& eqEnabled() { return eqEnabled_; }
    bool eqEnabled() const { return eqEnabled_; }
    bool& fxEnabled() { return fxEnabled_; }
    bool fxEnabled() const { return fxEnabled_; }
    std::vector<EQBand>& bands() { return bands_; }
    const std::vector<EQBand>& bands() const { return bands_; }
    InputCompressorSettings& compressor() { return compressor_; }
    const InputCompressorSettings& compressor() const { return compressor_; }
    InputGateSettings& gate() { return gate_; }
    const InputGateSettings& gate() const { return gate_; }
    HumRemovalSettings& humRemoval() { return humRemoval_; }
    const HumRemovalSettings& humRemoval() const { return humRemoval_; }
    std::vector<StageTile>& stageTiles() { return stageTiles_; }
    const std::vector<StageTile>& stageTiles() const { return stageTiles_; }
    bool& responseStale() { return responseStale_; }
    bool responseStale() const { return responseStale_; }
    std::vector<float>& frequencyGrid() { return frequencyGrid_; }
    const std::vector<float>& frequencyGrid() const { return frequencyGrid_; }
    std::vector<float>& response() { return response_; }
    const std::vector<float>& response() const { return response_; }

private:
    float preampDb_ = 0.0f;
    float postAmpDb_ = 0.0f;
    bool eqEnabled_ = true;
    bool fxEnabled_ = true;
    std::vector<EQBand> bands_{};
    InputCompressorSettings compressor_{};
    InputGateSettings gate_{};
    HumRemovalSettings humRemoval_{};
    std::vector<StageTile> stageTiles_{};
    bool responseStale_ = false;
    std::vector<float> frequencyGrid_{};
    std::vector<float> response_{};
};

}  // namespace zemb::input_correction
