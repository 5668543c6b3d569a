#pragma once
// The per-sample oscillator bank of one channel pair, with the tracks' moving state laid out one
// track per lane, so that one sample of every track is a handful of vector operations.

#include <cstdint>

namespace zemb {

// The sounding tracks of a pair: lane i holds the track in slot `slot[i]`; lanes from `count`
// on are zero, which sounds nothing. Filled from the track records after every hop and written
// back before the next one.
struct alignas(64) OscillatorLanes {
    static constexpr std::uint32_t kLanes = 16;
    float phase[kLanes];  // of the shifted oscillator
    float unshiftedPhase[kLanes];
    float frequency[kLanes];
    float frequencySlope[kLanes];  // Hz per second
    float unshiftedFrequency[kLanes];
    float phaseCorrection[kLanes];
    float unshiftedCorrection[kLanes];
    float gain[kLanes];
    float gainStep[kLanes];
    float gainTarget[kLanes];
    float voicing[kLanes];
    float voicingStep[kLanes];
    float voicingTarget[kLanes];
    float amplitude[kLanes];
    float amplitudeStep[kLanes];
    float lowAmplitude[2][kLanes];
    float lowStep[2][kLanes];
    float highAmplitude[2][kLanes];
    float highStep[2][kLanes];
    float phaseOffset[2][kLanes];
    float pureTone[kLanes];  // 1 for a pure tone, else 0
    std::uint8_t slot[kLanes];
    std::uint32_t count;
};

struct OscillatorStepInput {
    const float* cosTable;  // buildCosTable's table
    float rate;             // sample rate
    float pitchRatio;
    float tonalFraction;
    std::uint32_t channels;  // 1 or 2
};

// One sample of the pair: the sums over the sounding tracks, added one track after another in
// lane order (the order of the pair's track list), the largest weight times the tonal fraction,
// and the largest weight of a pure tone.
struct OscillatorStepOutput {
    float shifted[2];
    float unshifted[2];
    float weight[2];
    float toneWeight;
};

// Advances every lane by one sample. The per-track state and the sums come out bit for bit as one
// track at a time in single precision would give them; the plain entry moves the state in the
// baseline registers, the wide one in 256-bit and the wider one in 512-bit registers.
void stepOscillatorsPlain(OscillatorLanes& lanes, const OscillatorStepInput& in, OscillatorStepOutput& out);
void stepOscillatorsWide(OscillatorLanes& lanes, const OscillatorStepInput& in, OscillatorStepOutput& out);
void stepOscillatorsWider(OscillatorLanes& lanes, const OscillatorStepInput& in, OscillatorStepOutput& out);
void stepOscillators(OscillatorLanes& lanes, const OscillatorStepInput& in, OscillatorStepOutput& out);

}  // namespace zemb
