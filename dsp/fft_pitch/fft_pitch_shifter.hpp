#pragma once
// A second pitch shifter beside the live one of dsp/pitch: lowers the pitch of interleaved float
// audio (1 to 8 channels, 44100 or 48000 Hz) by 0 to 600 cents in real time, in place, with a
// fixed latency. A short-time Fourier processor (FFT of 1024 or 2048 points, hop of a quarter
// frame, sine window) working on channel pairs, with three refinements over plain phase-vocoder
// shifting: tracked sinusoids are resynthesised by an oscillator bank at the shifted frequency,
// transients pass through re-pitched in the time domain with their pre-echo spliced out, and
// the output loudness follows the dry input.
//
// Threads: configure(), reset() and setCents() on a control thread while process() is not
// running (configure allocates, the others do not). process() on the audio thread: no lock, no
// allocation, no system call. requestCents(), status() and latencySamples() from any thread.
// The object itself is over a megabyte: keep it on the heap.
//
// Sections of the implementation:
//   fft_pitch_shifter.cpp       configuration, tables, bands, reset and controls
//   pitch_glide.cpp             cents requests, glide, dry ramp and timing figures
//   block_processing.cpp        process(), hop schedule, synthesis and the output stage
//   analysis_frames.cpp         windowed frames and band statistics
//   sinusoid_estimators.cpp     least-squares sinusoid fits and the bin tone model
//   peak_picking.cpp            split candidates, their ranking and overlap
//   bin_remapping.cpp           phase propagation, bin remapping and transient pass-through
//   sinusoid_tracking.cpp       peak picking, splits and the sinusoid tracks
//   oscillator_bank.cpp         oscillator bank, tonal fraction and the phase vocoder
//   transient_splicing.cpp      click test, onset detection, verification and splicing

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <memory>

#include "dsp/fft.hpp"
#include "dsp/fft_pitch/cos_table.hpp"
#include "dsp/fft_pitch/pitch_records.hpp"

namespace zemb {

bool isValidSampleRate(std::uint32_t sampleRate);  // 44100 or 48000
bool isValidCents(float cents);                    // finite and -600..0

// Frame-rate-dependent figures derived from the hop duration.
struct SpectralTimingFigures {
    float hopScale = 0.0f;             // hop / 2048 samples at 48 kHz: per-hop fade step of a track
    std::uint32_t historyFrames = 0;   // frames of bin history (64 ms)
    std::uint32_t modelFrames = 0;     // of which fit the bin model (53.3 ms); the rest judge it
    float fineStep = 0.0f;             // smoothing factor of mature tracks
    float finerStep = 0.0f;            // limit of the per-hop phase correction
};
SpectralTimingFigures deriveTimingFigures(double hopSeconds);

class SpectralPitchShifter {
public:
    static constexpr std::uint32_t kMaxFft = 2048;
    static constexpr std::uint32_t kMaxBins = kMaxFft / 2 + 1;
    static constexpr std::uint32_t kChannelSlots = 32;
    static constexpr std::uint32_t kPairSlots = 16;
    static constexpr std::uint32_t kHistorySlots = 12;
    static constexpr std::uint32_t kMaxBands = 128;
    static constexpr std::uint32_t kMaxPeaks = 64;
    static constexpr std::uint32_t kTrackSlots = 64;
    static constexpr std::uint32_t kMaxTracks = 16;
    static constexpr std::uint32_t kRingSize = 4096;  // input and sinusoid history, delay rings

    using Spectrum = std::array<Complex32, kMaxFft>;

    SpectralPitchShifter();
    ~SpectralPitchShifter();
    SpectralPitchShifter(const SpectralPitchShifter&) = delete;
    SpectralPitchShifter& operator=(const SpectralPitchShifter&) = delete;

    // --- Control ------------------------------------------------------------------------------
    // Validates, allocates (once), derives the timing figures, builds tables and bands, resets.
    // False for an unsupported rate, channel count, cents, quality, FFT size or latency, or a
    // failed allocation; a failure leaves the previous configuration as it was.
    bool configure(const SpectralPitchShifterConfig& config);
    // Back to the state right after configure, keeping configuration, buffers and tables.
    void reset();
    // Stores valid cents as the configuration's and resets; false (nothing changed) otherwise.
    bool setCents(float cents);
    // Any thread: asks the audio thread to glide to these cents at its next block.
    bool requestCents(float cents);

    // --- Audio thread -------------------------------------------------------------------------
    // Shifts `frames` interleaved frames in place; ignores a null buffer or another channel count.
    void process(float* samples, std::uint32_t frames, std::uint32_t channels);

    // --- Any thread ---------------------------------------------------------------------------
    SpectralPitchShifterStatus status() const;
    std::uint32_t latencySamples() const { return latencyWord.load(std::memory_order_acquire); }
    // The object's own size plus the two owned buffers when they exist.
    std::uint64_t memoryFootprint() const;

    // --- Figures of the configured processor --------------------------------------------------
    bool isConfigured() const { return configured; }  // read by tests
    bool isActive() const { return active; }
    const SpectralPitchShifterConfig& configuration() const { return config; }
    std::uint32_t frameSize() const { return fftSize; }  // read by tests
    std::uint32_t hop() const { return hopSize; }
    std::uint32_t outputDelay() const { return extraDelay; }  // read by tests
    std::uint32_t bands() const { return bandCount; }
    const SpectralBand& band(std::uint32_t b) const { return bandTable[b]; }
    // Input to output delay of the processing: the configured latency in samples.
    std::uint32_t processingDelay() const { return overlapSize + hopMinusOne + extraDelay; }
    // The delay to report to a host: the processing delay while engaged, else 0.
    std::uint32_t reportedLatency() const;
    // Rough work per sample frame, for a host that budgets its processors.
    std::uint64_t processingCost() const;
    // Glide and dry-ramp state, for tests and status views.
    float cents() const { return currentCents; }
    float ratio() const { return pitchRatio; }
    float dryShare() const { return dryMix; }
    std::uint32_t glideSamplesLeft() const { return glideRemaining; }

    struct WorkArea;

private:
    friend struct SpectralPitchShifterProbe;  // the tests' access to the estimators

    // Glide and timing (pitch_glide.cpp).
    void applyCentsRequest();
    void stepGlide();

    // Tables and layout (fft_pitch_shifter.cpp).
    void buildTables();
    void buildBands();

    // Block processing (block_processing.cpp).
    void runPairHop(std::uint32_t pair, std::uint32_t first, std::uint32_t n);
    void analyzeFrame(std::uint32_t first, std::uint32_t n, bool allowPendingCapture);
    void synthesizeFrame(std::uint32_t first, std::uint32_t n, float (*destination)[kMaxFft], float gain);
    void runOutputStage(float* frame, std::uint32_t pos);
    void fft(Complex32* values, bool inverse);

    // Analysis (analysis_frames.cpp).
    float frameSample(std::uint32_t channel, std::uint32_t i, bool allowPendingCapture) const;
    void analyzeMonoFrame(std::uint32_t channel, std::uint32_t slot, bool allowPendingCapture);
    void analyzeStereoFrame(std::uint32_t first, bool allowPendingCapture);
    void computeBandStatistics(std::uint32_t channelCount);
    float binPower(std::uint32_t channelCount, std::uint32_t bin) const;
    float firstDifferenceEnergy(std::uint32_t first, std::uint32_t channelCount, std::uint64_t p) const;

    // Estimators (sinusoid_estimators.cpp).
    void fitSinusoidAt(std::uint32_t channel, float frequencyHz, float& amplitude, float& phase) const;
    BinToneModel modelBinTone(std::uint32_t pair, std::uint32_t channel, std::uint32_t bin, float referenceHz) const;
    bool refinePartialPair(std::uint32_t first, std::uint32_t count, SpectralPeak sinusoids[2], float levelRatio) const;

    // Sinusoid tracking (sinusoid_tracking.cpp).
    void trackSinusoids(std::uint32_t pair, std::uint32_t first, std::uint32_t n);
    void pickPeaks(std::uint32_t pair, std::uint32_t first, std::uint32_t n);
    void measurePeak(SpectralPeak& peak, std::uint32_t first, std::uint32_t n, std::uint32_t loud) const;
    struct PeakCandidate;
    std::uint32_t fillPeakTable(std::uint32_t candidateCount, std::uint32_t first, std::uint32_t n, bool measuring,
                                std::uint32_t* slotOf);
    void measureCandidate(PeakCandidate& candidate, std::uint32_t first, std::uint32_t n) const;
    bool candidateClearsFloor(const PeakCandidate& candidate, std::uint32_t first, std::uint32_t n);
    std::uint32_t choosePeakSplits(std::uint32_t pair, std::uint32_t first, std::uint32_t n);
    void findDominantTone(std::uint32_t pair, std::uint32_t n);
    void updateTrack(SinusoidTrack& track, std::uint32_t n);
    void bearTracks(std::uint32_t pair, std::uint32_t n);
    void rebuildActiveTracks(std::uint32_t pair);

    // Synthesis (oscillator_bank.cpp, bin_remapping.cpp).
    void runOscillatorBank(std::uint32_t pos, std::uint32_t channelCount);
    void loadOscillatorLanes(std::uint32_t pair);
    void storeOscillatorLanes(std::uint32_t pair, std::uint32_t n);
    void measureTonalFraction(std::uint32_t pair, std::uint32_t first, std::uint32_t n);
    void shiftSpectrum(std::uint32_t first, std::uint32_t n);
    void propagatePhases(std::uint32_t channel, const Complex32* values, std::uint32_t count, float ratio,
                         Complex32* rotations);
    void passThroughTransient(std::uint32_t channelCount, std::uint64_t position, const float* sinusoids, float* out);
    void clearSpliceBuffers(std::uint32_t pair, std::uint32_t first, std::uint32_t n);

    // Transients (transient_splicing.cpp).
    void clickTest(std::uint32_t pair);
    void runOnsetStep(std::uint32_t pair, std::uint32_t first, std::uint32_t n);
    void detectOnset(std::uint32_t pair, std::uint32_t first, std::uint32_t n);
    bool verifyCandidate(std::uint32_t first, std::uint32_t n, std::uint64_t candidate) const;
    void runSpliceStep(std::uint32_t pair, std::uint32_t first, std::uint32_t n);
    void copyPhaseSnapshot(std::uint32_t first, std::uint32_t n, bool load);
    float readHistory(std::uint32_t channel, double position, bool fromSinusoids) const;

    std::uint32_t holdSamples() const;

    SpectralPitchShifterConfig config{};

    std::atomic<std::uint32_t> latencyWord{0};
    std::atomic<std::uint64_t> framesProcessed{0};
    std::atomic<std::uint64_t> reservedCounter{0};
    std::atomic<std::uint32_t> captureMask{0};
    std::atomic<std::uint32_t> spliceMask{0};
    std::atomic<std::uint64_t> pitchRequest{0};  // low half cents as f32 bits, high half a sequence

    float inputRing[kChannelSlots][kMaxFft]{};
    float outputAccumulator[kChannelSlots][kMaxFft]{};
    std::unique_ptr<float[]> delayRing;  // [kChannelSlots][kRingSize]
    std::unique_ptr<WorkArea> work;

    Spectrum spectrum[2]{};    // the current pair's spectra
    Spectrum fftScratch[2]{};  // packed-transform scratch and the phase vocoder's accumulator

    float analysisPhase[kChannelSlots][kMaxBins]{};
    float synthesisPhase[kChannelSlots][kMaxBins]{};
    std::uint8_t phaseValid[kChannelSlots][kMaxBins]{};

    double dryEnergy[kChannelSlots]{};
    double wetEnergy[kChannelSlots]{};
    float loudnessGain[kChannelSlots]{};

    SpectralBand bandTable[kMaxBands]{};
    SpectralPeak peaks[kMaxPeaks]{};

    float tonalFraction[kPairSlots]{};
    float sinusoidCoverage[kPairSlots]{};
    bool sinusoidsOnly[kPairSlots]{};

    float oscillatorResynth[kChannelSlots]{};  // the bank's unshifted output of the current sample
    float window[kMaxFft]{};
    float cosTable[kCosTableSteps + 1]{};  // the oscillator bank's cosine, one turn
    ComplexFft transform;

    std::uint64_t sampleCounter = 0;
    std::uint32_t fftSize = 0;
    std::uint32_t hopSize = 0;
    SpectralTimingFigures timing{};
    std::uint32_t overlapSize = 0;
    std::uint32_t hopMinusOne = 0;
    std::uint32_t extraDelay = 0;
    std::uint32_t binCount = 0;
    std::uint32_t bandCount = 0;
    std::uint32_t analysedChannels = 0;
    float energySmoothing = 0.0f;
    float gainSlew = 1.0f;
    float currentCents = 0.0f;
    float targetCents = 0.0f;
    float centsStep = 0.0f;
    float pitchRatio = 1.0f;
    float ratioStep = 1.0f;
    float dryMix = 0.0f;
    float dryStep = 0.0f;
    std::uint32_t glideRemaining = 0;
    std::uint32_t onsetHoldoff = 0;
    std::uint32_t holdLength = 0;  // transient hold: 20 ms
    std::uint32_t dryRampRemaining = 0;
    std::uint64_t lastRequest = 0;
    std::uint32_t peakCount = 0;
    std::uint32_t tonalBinLow = kMaxFft;
    std::uint32_t tonalBinHigh = 0;
    bool active = false;
    bool configured = false;
};

// The request word: cents as f32 bits in the low half, a sequence number in the high half.
std::uint64_t makePitchRequestWord(float cents, std::uint32_t sequence);

}  // namespace zemb
