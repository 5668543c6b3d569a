#pragma once
// A cascade of second-order sections run on two channels side by side (lane 0 and lane 1), in
// transposed direct form II with 64-bit arithmetic and no fused multiply-add. Every section takes
// the same multiplies and adds in the same order on every processor, so the output bits are the
// same whichever vector path runs: the plain path takes the sections one after another for each
// frame; the vector paths give each section lanes of its own in wide registers, section k working
// on frame n while section k + 1 works on frame n - 1, so the sections no longer wait on one
// another. Real-time safe: no allocation, no lock.

#include <cstddef>

namespace zemb {

// One section's coefficients for the two lanes (normalised by a0).
struct alignas(16) BiquadPairCoefficients {
    double b0[2];
    double b1[2];
    double b2[2];
    double a1[2];
    double a2[2];
};

// One section's two state words for the two lanes.
struct alignas(16) BiquadPairState {
    double s1[2];
    double s2[2];
};

// Whether each new state word below kBiquadFlushThreshold in magnitude becomes 0 (the effects'
// sections) or stays as computed (the processing object's equalizer).
enum class BiquadStateFlush { Keep, BelowThreshold };

// Real-time: `frames` frames of two interleaved values through `count` sections in order, in
// place. A value that is not finite runs through as computed.
void runBiquadPairCascade(const BiquadPairCoefficients* coefficients, BiquadPairState* states, std::size_t count,
                          double* frames, std::size_t frameCount, BiquadStateFlush flush);

// The same on interleaved 32-bit frames: each frame widened on the way in and rounded on the way out.
void runBiquadPairCascade(const BiquadPairCoefficients* coefficients, BiquadPairState* states, std::size_t count,
                          float* frames, std::size_t frameCount, BiquadStateFlush flush);

}  // namespace zemb
