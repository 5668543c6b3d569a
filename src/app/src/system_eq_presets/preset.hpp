#pragma once
// One equalizer preset. The input-correction chain keeps its settings in the same record,
// hence the dynamics blocks and the stage order.
#include <cstdint>
#include <string>
#include <vector>

#include "dsp/eq_band.hpp"
#include "system_eq_presets/convolution_settings.hpp"

namespace zemb {

struct CompressorSettings {
    bool enabled = false;
    float thresholdDb = -18.0f;
    float ratio = 3.0f;
    float attackMs = 8.0f;
    float releaseMs = 120.0f;
    float kneeDb = 6.0f;
    float makeupDb = 0.0f;
    float mix = 1.0f;
};

struct GateSettings {
    bool enabled = false;
    float thresholdDb = -42.0f;
    float rangeDb = -60.0f;
    float attackMs = 3.0f;
    float holdMs = 35.0f;
    float releaseMs = 140.0f;
    float hysteresisDb = 4.0f;
};

struct HumRemovalSettings {
    bool enabled = false;
    float mainsHz = 60.0f;
};

struct Preset {
    std::string id;  // in a profile folder: the preset's file name
    std::string name;
    float preamp = 0.0f;     // dB
    float postAmpDb = 0.0f;  // input-correction post gain
    std::vector<EQBand> bands;
    ConvolutionSettings convolution;
    CompressorSettings compressor;
    GateSettings gate;
    HumRemovalSettings humRemoval;
    std::vector<std::int32_t> stageOrder;
    std::uint32_t indicatorColorA = 0;  // 0xRRGGBBAA
    std::uint32_t indicatorColorB = 0;
    bool favorite = false;
};

}  // namespace zemb
