#pragma once
// Everything the real-time thread processes with: the adopted copy of the runtime payload, the
// compiled equalizer cascades with their histories and crossfade, the dynamics of the channel
// chain, the pitch shifter and the block's meters. One is built with the object; further ones
// are built off the real-time thread and handed over whole.
//
// Threads: one thread at a time. The real-time operations (marked) allocate nothing, take no lock
// and make no system call; construction, configureFormat and destruction may allocate.

#include "dsp/pitch/pitch_shifter.hpp"
#include "dsp/vibrolan/vibrolan_processor.hpp"
#include "tallomir/windows/apo-runtime/biquad_cascade.hpp"
#include "tallomir/windows/apo-runtime/prepared_audio_side.hpp"
#include "tallomir/windows/apo-runtime/stages/channel_swap.hpp"
#include "tallomir/windows/apo-runtime/stages/convolution_stage.hpp"
#include "tallomir/windows/apo-runtime/stages/crossfeed.hpp"
#include "tallomir/windows/apo-runtime/stages/hum_canceller.hpp"
#include "tallomir/windows/apo-runtime/stages/soundboard_feed.hpp"
#include "tallomir/windows/runtime_control_block.hpp"
#include "tallomir/windows/runtime_control_object.hpp"

#include <array>
#include <cstdint>
#include <memory>

namespace tallomir::apo {

enum class ChannelStageKind : std::uint32_t { Equalizer = 0, NoiseReduction = 1, Compressor = 2, Gate = 3 };

struct ChannelStageOrder {
    std::array<ChannelStageKind, 4> stages{};
    std::uint32_t count = 0;
};

// The dynamics settings of the adopted payload turned into per-sample factors, once per block.
struct DynamicsCoefficients {
    float noiseAttack = 1.0f, noiseRelease = 1.0f, noiseThreshold = 0.0f, noiseThresholdDb = 0.0f;
    float noiseFloor = 1.0f, noiseDivisor = 1.0f, noiseMix = 1.0f;
    float compressorAttack = 1.0f, compressorRelease = 1.0f, compressorRatio = 1.0f, compressorKnee = 0.0f;
    float compressorThresholdDb = 0.0f, compressorKneeStart = 0.0f, compressorMakeup = 1.0f, compressorMix = 1.0f;
    float gateAttack = 1.0f, gateRelease = 1.0f, gateOpen = 0.0f, gateClose = 0.0f, gateFloor = 1.0f;
    std::uint32_t gateHoldFrames = 0;
};

// Per-channel state of the dynamics stages.
struct DynamicsState {
    std::array<float, kMaxStateChannels> compressorEnvelope{};
    std::array<float, kMaxStateChannels> noiseEnvelope{};
    std::array<float, kMaxStateChannels> noiseGain{};
    std::array<float, kMaxStateChannels> gateEnvelope{};
    std::array<float, kMaxStateChannels> gateGain{};
    std::array<std::uint32_t, kMaxStateChannels> gateHold{};
};

// Room for a run of frames that the channel chain takes stage by stage: each stage meets the run's
// frames in order, the equalizer a channel pair's whole run at once (its sections side by side).
inline constexpr std::uint32_t kChainFrames = 256;
inline constexpr std::uint32_t kChainValues = 4096;  // frames × channels of a run

struct ChainScratch {
    std::array<float, kChainValues> values{};
    std::array<float, kChainValues> output{};
    std::array<float, kChainValues> faded{};  // the previous cascade's output while crossfading
    std::array<double, 2 * kChainFrames> pairs{};
};

struct ProcessingState {
    ProcessingState();
    ~ProcessingState();
    ProcessingState(const ProcessingState&) = delete;
    ProcessingState& operator=(const ProcessingState&) = delete;

    // The adopted payload; every stage reads its settings here.
    windows::RuntimeControlBlock payload = windows::initRuntimeControlBlock();
    bool prepared = false;  // a payload has been adopted since the last format change
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;  // at most 32

    // The equalizer: current and previous cascades with their histories, and the one waiting for
    // the running crossfade to end.
    BiquadCascadeRecord current;
    BiquadCascadeRecord previous;
    BiquadCascadeRecord waiting;
    CascadeState currentState;
    CascadeState previousState;
    // The two cascades widened for the block being processed.
    WideCascade wideCurrent;
    WideCascade widePrevious;
    std::uint32_t crossfadeLength = 0;
    std::uint32_t crossfadeRemaining = 0;
    std::uint32_t waitingLength = 0;
    bool hasWaiting = false;
    ChainScratch chain;

    DynamicsState dynamics;
    DynamicsCoefficients dynamicsCoefficients;

    windows::HumCancellerBank hum;
    windows::ChannelSwap swap;
    windows::CrossfeedProcessor crossfeed;
    windows::ConvolutionStage convolution;

    // The pitch shifter (absent until a worker builds one) and the pitch block it really runs.
    std::unique_ptr<zemb::PitchShifter> pitch;
    windows::PitchCommand installedPitch{};

    // The probe tones (the bass-modulation effect) and the published record they were derived
    // from, kept so an unchanged record is not prepared again on every adoption.
    zemb::VibrolanProcessor probeTones;
    zemb::VibrolanRuntimeRecord probeSource{};
    bool probeAllowed = false;
    bool probeSourceSet = false;

    windows::BlockMeters meters;

    // Sets the rate and channel count (at most 32); a change clears every history, the stages,
    // the pitch shifter and the prepared flag. Not real-time (it may free).
    void configureFormat(std::uint32_t rate, std::uint32_t channelCount);
    // Real-time. Every history back to idle: equalizer, crossfade, dynamics, hum canceller.
    void resetFilterState();
    // Real-time. What the object's Reset clears: the histories, the convolution and crossfeed
    // running state, and the pitch shifter's buffers.
    void resetProcessingStages();

    // Real-time. Stage 9 of the pipeline, in place on interleaved frames.
    void runChannelChain(float* samples, std::uint32_t frames);
    // Real-time. Installs a newly compiled cascade with a crossfade of `length` frames.
    void installCascade(const BiquadCascadeRecord& cascade, std::uint32_t length);
    // Real-time. Frames the stages still emit after the input turned silent.
    std::uint32_t tailFrames() const;
    // Real-time. The probe tones still sound (or fade) once a runtime has been adopted.
    bool probeTonesSound() const { return prepared && probeTones.isActive(); }
    // Real-time. The pitch shifter runs on this block.
    bool pitchRuns() const { return pitch != nullptr && installedPitch.cents != 0.0f; }

    ChannelStageOrder buildChannelStageOrder() const;
    void prepareDynamicsCoefficients();
    float processNoiseReduction(std::uint32_t channel, float x);
    float processCompressor(std::uint32_t channel, float x);
    float processGate(std::uint32_t channel, float x);
    void finishEqualizerCrossfade();
    void runEqualizerAlone(float* samples, std::uint32_t frames, std::uint32_t channelCount);
    // A run of frames (frame after frame, channelCount values each) through the equalizer; while
    // a crossfade runs, `remaining` is its frames left at the run's first frame (the run ends
    // with it at the latest).
    void runEqualizerRun(float* values, std::uint32_t frames, std::uint32_t channelCount, std::uint32_t remaining);
};

// What the object adds to the stages: the soundboard feed it keeps mapped (null while unmapped)
// and its place in that feed.
struct PipelineFeeds {
    windows::SoundboardFeedRecord* soundboard = nullptr;
    windows::SoundboardFeedReader* reader = nullptr;
    windows::PreparedAudioSide* prepared = nullptr;  // the prepared-graph stage, when the output has one
};

// Real-time. The stages of one block in place on interleaved frames of the state's format, filling
// the state's meters; the output is finite and within ±16.
void runProcessingPipeline(ProcessingState& state, float* samples, std::uint32_t frames,
                           const PipelineFeeds& feeds = {});

// A follower's coefficient for a time constant at a rate: 1 - e^(-1/n), n the time in samples.
float timeConstantCoefficient(float milliseconds, std::uint32_t sampleRate);

}  // namespace tallomir::apo
