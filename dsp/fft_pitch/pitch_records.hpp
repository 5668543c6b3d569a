#pragma once
// The records of the spectral pitch shifter: its configuration and status, the analysis bands,
// the spectral peaks with their bin models and split candidates, the sinusoid tracks and the
// per-pair transient state. All are plain fixed-size values; a zero record is the empty state.

#include <complex>
#include <cstdint>

namespace zemb {

struct SpectralPitchShifterConfig {
    std::uint32_t sampleRate = 48000;  // 44100 or 48000
    std::uint32_t channels = 2;        // 1..8 interleaved channels
    float cents = 0.0f;                // finite, -600..0 (0 = no shift)
    std::uint32_t quality = 0;         // 0 or 1: selects the defaults of fftSize and latency
    std::uint32_t fftSize = 0;         // 0 = the quality's default, else a power of two 256..2048
    float latencySeconds = 0.0f;       // 0 or negative = the quality's default
};
static_assert(sizeof(SpectralPitchShifterConfig) == 24);

struct SpectralPitchShifterStatus {
    std::uint32_t latencySamples = 0;
    std::uint64_t framesProcessed = 0;
    std::uint64_t reservedCounter = 0;
    std::uint32_t captureMask = 0;  // bit k: pair k took a pre-onset snapshot since the last reset
    std::uint32_t spliceMask = 0;   // bit k: pair k built a pre-onset correction since the last reset
};

// One analysis band; the statistics are refilled for every analysed frame.
struct SpectralBand {
    std::uint32_t firstBin = 0;
    std::uint32_t binCount = 0;
    float centreHz = 0.0f;
    std::complex<float> channelMean[2]{};
    float channelPower[2]{};
    float midPower = 0.0f;
    float sidePower = 0.0f;
    float coherence = 0.0f;
};

// How one FFT bin behaved over the recent frames: one steady sinusoid, or two beating inside it.
struct BinToneModel {
    float lowerFrequency = 0.0f;
    float upperFrequency = 0.0f;
    float onePoleResidual = 0.0f;
    float twoPoleResidual = 0.0f;
    std::uint8_t coherent = 0;
    std::uint8_t linearPhase = 0;
    std::uint8_t steadyTone = 0;
    std::uint8_t twoTones = 0;
};

enum : std::uint8_t { kPeakMeasured = 0, kPeakStable = 1, kPeakSplitSinusoid = 2, kPeakPureTone = 3 };

struct SpectralPeak {
    float amplitude[2]{};
    float phase[2]{};  // at the newest sample of the analysis window
    float frequency = 0.0f;
    float level = 0.0f;
    float dominantPhase = 0.0f;
    float peakPower = 0.0f;
    float tonality = 0.0f;
    std::uint32_t peakBin = 0;
    std::uint32_t dominantChannel = 0;
    std::uint8_t binMark = 0;
    std::uint8_t stable = 0;
    BinToneModel toneModel{};
    std::uint8_t kind = kPeakMeasured;
    std::uint8_t claimed = 0;
};

struct PeakSplitCandidate {
    SpectralPeak peak{};
    std::uint32_t peakIndex = 0;
    std::uint32_t firstBin = 0;
    std::uint32_t lastBin = 0;  // inclusive
    float lowerPoleBin = 0.0f;
    float upperPoleBin = 0.0f;
    double score = 0.0;
};

struct PeakSplit {
    PeakSplitCandidate candidate{};
    SpectralPeak lower{};
    SpectralPeak upper{};
};

// One tracked sinusoid of a channel pair; a zero record is a free slot.
struct SinusoidTrack {
    float phase = 0.0f;  // of the shifted oscillator
    float frequency = 0.0f;
    float amplitude = 0.0f;
    float frequencySlope = 0.0f;  // Hz per second
    float amplitudeStep = 0.0f;
    float gain = 0.0f;
    std::uint32_t age = 0;
    float lowAmplitude[2]{};
    float lowStep[2]{};
    float highAmplitude[2]{};
    float highStep[2]{};
    float lastAmplitude[2]{};
    float phaseOffset[2]{};
    float referencePhase = 0.0f;
    float unshiftedPhase = 0.0f;
    float unshiftedFrequency = 0.0f;
    float lastFrequency = 0.0f;
    float gainTarget = 0.0f;
    float gainStep = 0.0f;
    float voicing = 0.0f;
    float voicingTarget = 0.0f;
    float voicingStep = 0.0f;
    std::uint8_t kind = 0;
    float phaseCorrection = 0.0f;
    float unshiftedCorrection = 0.0f;
    std::uint32_t misses = 0;
    std::uint32_t channel = 0;
    std::uint8_t inUse = 0;
};
static_assert(sizeof(SinusoidTrack) == 136);

// Transient and onset state of one channel pair.
struct PairState {
    float bandEnergy[128];
    float bandMidSide[128];
    std::complex<float> bandVector[128];
    float bandPhase[128];
    std::uint8_t bandPhaseValid[128];
    std::uint64_t onsetSample;
    std::uint64_t lastOnsetSample;
    std::uint64_t candidateOnset;
    std::uint64_t passThroughTime;
    double passThroughPosition;
    float clickEnvelope;
    float onsetConfidence;
    std::uint8_t featuresValid;
    std::uint8_t onsetPending;
    std::uint8_t onsetKnown;
    std::uint8_t transientActive;
    std::uint8_t passThroughStarted;
    std::uint8_t snapshotTaken;
    std::uint8_t spliceArmed;
};

}  // namespace zemb
