// Configuration, tables, band layout, reset and the control-side operations.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "dsp/fft_pitch/work_area.hpp"

namespace zemb {

namespace {

// Values used where a configuration leaves its FFT size at 0 or its latency at 0 or below.
struct QualityDefaults {
    std::uint32_t fftSize;
    float latencySeconds;
};
constexpr QualityDefaults kQualityDefaults[2] = {{1024, 0.024f}, {2048, 0.048f}};
constexpr std::uint32_t kQualityCount = 2;

// An index past the table falls back to entry 0, so the lookup stays in bounds even without the
// caller's check.
const QualityDefaults& qualityDefaults(std::uint32_t quality) {
    return kQualityDefaults[quality < kQualityCount ? quality : 0];
}

// 32 channel slots of 4096 floats: 131072 floats, whatever the configured channel count.
constexpr std::size_t kDelayRingFloats = std::size_t(SpectralPitchShifter::kChannelSlots) * SpectralPitchShifter::kRingSize;

}  // namespace

bool isValidSampleRate(std::uint32_t sampleRate) { return sampleRate == 44100 || sampleRate == 48000; }

bool isValidCents(float cents) { return std::isfinite(cents) && cents >= -600.0f && cents <= 0.0f; }

// The cast keeps the exact bits of the cents. The sequence number makes two requests for the same
// cents differ as words.
std::uint64_t makePitchRequestWord(float cents, std::uint32_t sequence) {
    return (std::uint64_t(sequence) << 32) | std::bit_cast<std::uint32_t>(cents);
}

// Constructor and destructor are defined here because WorkArea is only declared in the class
// header, and the unique_ptr that owns it needs the complete type to delete it.
SpectralPitchShifter::SpectralPitchShifter() = default;
SpectralPitchShifter::~SpectralPitchShifter() = default;

// Works in three stages: validate into locals, allocate what is absent, then write the members.
// The members that describe the processor change only after the last step that can fail.
bool SpectralPitchShifter::configure(const SpectralPitchShifterConfig& wanted) {
    if (!isValidSampleRate(wanted.sampleRate) || wanted.channels < 1 || wanted.channels > 8 ||
        !isValidCents(wanted.cents) || wanted.quality >= kQualityCount)
        return false;
    const QualityDefaults& defaults = qualityDefaults(wanted.quality);
    const std::uint32_t N = wanted.fftSize != 0 ? wanted.fftSize : defaults.fftSize;
    if (N < 256 || N > kMaxFft || !std::has_single_bit(N)) return false;
    const float seconds = wanted.latencySeconds > 0.0f ? wanted.latencySeconds : defaults.latencySeconds;
    const double latency = double(wanted.sampleRate) * double(seconds);
    // An infinite or huge latency has no sample count; it fails the range test below anyway.
    if (!(latency < double(N + kRingSize))) return false;
    // At 48000 Hz with quality 0, N is 1024 and 0.024 s gives L = 1152. The overlap and hop
    // buffering already take N - 1 = 1023 samples, so 129 are left for the delay ring. A latency
    // below N - 1 cannot be met, and one needing more than 4096 extra samples does not fit the
    // ring.
    const long L = std::lround(latency);
    if (L < long(N) - 1 || L - (long(N) - 1) > long(kRingSize)) return false;
    const std::uint32_t H = N / 4;
    // The history must fit its 12 slots, and the model must leave at least one frame over to be
    // judged by. A shorter hop needs more frames for the same time span, so an FFT size that
    // passed the checks above can still be refused here.
    const SpectralTimingFigures figures = deriveTimingFigures(double(H) / double(wanted.sampleRate));
    // Checked before anything changes, so that a refused configuration keeps the previous one.
    if (figures.historyFrames > kHistorySlots || figures.modelFrames <= 2 || figures.modelFrames >= figures.historyFrames)
        return false;
    // Both buffers have sizes independent of the configuration, so later calls reuse them. If the
    // second allocation fails, the first is kept for the next attempt.
    if (!delayRing) {
        delayRing.reset(new (std::nothrow) float[kDelayRingFloats]);
        if (!delayRing) return false;
        std::fill_n(delayRing.get(), kDelayRingFloats, 0.0f);
    }
    if (!work) {
        work.reset(new (std::nothrow) WorkArea);
        if (!work) return false;
        std::memset(static_cast<void*>(work.get()), 0, sizeof(WorkArea));
    }
    if (transform.size() != N && !transform.setup(N, true)) return false;

    // Nothing from here on returns false. The order matters: the tables read fftSize, the bands
    // read binCount and the stored sample rate, and reset() returns at once unless configured is
    // set.
    config = wanted;
    fftSize = N;
    hopSize = H;
    timing = figures;
    overlapSize = N - H;
    hopMinusOne = H - 1;
    extraDelay = std::uint32_t(L - (long(N) - 1));
    binCount = N / 2 + 1;
    onsetHoldoff = std::uint32_t(std::lround(double(wanted.sampleRate) * 0.032));
    holdLength = std::uint32_t(std::lround(double(wanted.sampleRate) * 0.02));
    // Per-sample decay with a 20 ms time constant: at 48000 Hz it is exp(-1/960), about 0.99896,
    // and 960 multiplications by it reach 1/e.
    energySmoothing = std::exp(-1.0f / (float(wanted.sampleRate) * 0.02f));
    // An amplitude factor per sample that amounts to 120 dB per second, about 1.000288 at 48000
    // Hz.
    gainSlew = std::pow(10.0f, 120.0f / (float(wanted.sampleRate) * 20.0f));
    buildTables();
    buildBands();
    configured = true;
    reset();
    return true;
}

// The half-sample offset makes the sine window symmetric with no zero at either end. Entries from
// N upwards are cleared, so nothing of a longer earlier window remains.
void SpectralPitchShifter::buildTables() {
    const std::uint32_t N = fftSize;
    for (std::uint32_t i = 0; i < kMaxFft; ++i)
        window[i] = i < N ? float(std::sin((double(i) + 0.5) * 3.141592653589793 / double(N))) : 0.0f;
    buildCosTable(cosTable);
}

// Bins 0 to 16 each form a band; above them bands grow to about 1/16 of their frequency.
void SpectralPitchShifter::buildBands() {
    bandCount = 0;
    std::uint32_t start = 0;
    while (bandCount < kMaxBands && start < binCount) {
        // This is start / 16 rounded up: bin 16 still gives a width of 1, while bin 17 gives 2 and
        // forms the band of bins 17 and 18.
        const std::uint32_t width = std::max<std::uint32_t>(1, (start + 15) / 16);
        const std::uint32_t left = binCount - start;
        // A remainder narrower than its due width joins the band before it. With N = 1024 there
        // are 513 bins; at bin 485 the width would be 31 but 28 are left, so the band starting at
        // 456 grows from 29 bins to 57.
        if (left < width && bandCount > 0) {
            bandTable[bandCount - 1].binCount += left;
            start = binCount;
            break;
        }
        const std::uint32_t count = std::min(width, left);
        bandTable[bandCount] = SpectralBand{};
        bandTable[bandCount].firstBin = start;
        bandTable[bandCount].binCount = count;
        ++bandCount;
        start += count;
    }
    // Applies when the band table fills up first: the last band takes the remaining bins, so the
    // bands cover the spectrum without a gap.
    if (start < binCount) bandTable[bandCount - 1].binCount += binCount - start;
    // Centres wait until the band sizes are final. Each is the midpoint of the first and last bin:
    // bins 17 and 18 at 48000 Hz and N = 1024 give 17.5 * 46.875 = 820.3 Hz.
    for (std::uint32_t b = 0; b < bandCount; ++b) {
        SpectralBand& band = bandTable[b];
        band.centreHz = float(double((band.firstBin + band.binCount - 1) + band.firstBin) * 0.5 *
                              double(config.sampleRate) / double(fftSize));
    }
}

// Clears signal history, phases, tracks and published counters without allocating. Before a
// successful configure() it does nothing, since the buffers it clears may not exist.
void SpectralPitchShifter::reset() {
    if (!configured) return;
    std::memset(inputRing, 0, sizeof inputRing);
    std::memset(outputAccumulator, 0, sizeof outputAccumulator);
    std::fill_n(delayRing.get(), kDelayRingFloats, 0.0f);
    for (auto& s : spectrum) s.fill({});
    for (auto& s : fftScratch) s.fill({});
    std::memset(analysisPhase, 0, sizeof analysisPhase);
    std::memset(synthesisPhase, 0, sizeof synthesisPhase);
    std::memset(phaseValid, 0, sizeof phaseValid);

    WorkArea& w = *work;
    std::memset(w.shiftedSinusoidRing, 0, sizeof w.shiftedSinusoidRing);
    std::memset(w.sinusoidWeightRing, 0, sizeof w.sinusoidWeightRing);
    std::memset(w.sinusoidResynthRing, 0, sizeof w.sinusoidResynthRing);
    std::memset(w.inputHistory, 0, sizeof w.inputHistory);
    std::memset(w.sinusoidHistory, 0, sizeof w.sinusoidHistory);
    std::memset(w.spliceAccumulator, 0, sizeof w.spliceAccumulator);
    std::memset(w.spliceDelayRing, 0, sizeof w.spliceDelayRing);
    std::memset(w.snapshotAnalysisPhase, 0, sizeof w.snapshotAnalysisPhase);
    std::memset(w.snapshotSynthesisPhase, 0, sizeof w.snapshotSynthesisPhase);
    std::memset(w.snapshotPhaseValid, 0, sizeof w.snapshotPhaseValid);
    for (auto& s : w.sinusoidSpectrum) s.fill({});
    for (auto& s : w.sinusoidScratch) s.fill({});
    for (auto& pair : w.tracks)
        for (auto& track : pair) track = SinusoidTrack{};
    std::memset(w.activeTracks, 0, sizeof w.activeTracks);
    std::memset(w.activeTrackCount, 0, sizeof w.activeTrackCount);
    std::fill(std::begin(w.matureTrack), std::end(w.matureTrack), false);
    std::memset(static_cast<void*>(w.oscillatorLanes), 0, sizeof w.oscillatorLanes);
    std::memset(static_cast<void*>(w.pairs), 0, sizeof w.pairs);
    std::memset(w.historyWrite, 0, sizeof w.historyWrite);
    std::memset(w.historyFill, 0, sizeof w.historyFill);

    for (auto& peak : peaks) peak = SpectralPeak{};
    std::fill(std::begin(tonalFraction), std::end(tonalFraction), 0.0f);
    std::fill(std::begin(sinusoidCoverage), std::end(sinusoidCoverage), 0.0f);
    std::fill(std::begin(sinusoidsOnly), std::end(sinusoidsOnly), false);
    std::fill(std::begin(oscillatorResynth), std::end(oscillatorResynth), 0.0f);
    std::fill(std::begin(dryEnergy), std::end(dryEnergy), 0.0);
    std::fill(std::begin(wetEnergy), std::end(wetEnergy), 0.0);
    // The gain starts at unity, unlike the energies, which start at zero.
    std::fill(std::begin(loudnessGain), std::end(loudnessGain), 1.0f);
    for (std::uint32_t b = 0; b < bandCount; ++b) {
        SpectralBand& band = bandTable[b];
        // Keeps the layout from buildBands() and clears the band's running figures.
        band = SpectralBand{band.firstBin, band.binCount, band.centreHz, {}, {}, 0.0f, 0.0f, 0.0f};
    }

    // Current and target cents start equal and the glide counters below are zero, so no glide is
    // in progress.
    currentCents = targetCents = config.cents;
    sampleCounter = 0;
    analysedChannels = 0;
    peakCount = 0;
    // Low above high marks an empty bin range.
    tonalBinLow = kMaxFft;
    tonalBinHigh = 0;
    centsStep = 0.0f;
    // 1200 cents make an octave, so -600 cents gives a ratio of about 0.7071.
    pitchRatio = std::exp2(config.cents / 1200.0f);
    ratioStep = 1.0f;
    dryMix = 0.0f;
    dryStep = 0.0f;
    glideRemaining = 0;
    dryRampRemaining = 0;
    active = configured && config.cents != 0.0f;
    // The remembered and the published word start out identical. Storing it also discards a
    // request that was still waiting and restarts the sequence at 0.
    lastRequest = makePitchRequestWord(config.cents, 0);
    pitchRequest.store(lastRequest, std::memory_order_release);
    // At zero cents the published latency is 0; otherwise it is N - 1 plus the extra delay, 1152
    // in the example in configure().
    latencyWord.store(active ? processingDelay() : 0, std::memory_order_release);
    framesProcessed.store(0, std::memory_order_relaxed);
    reservedCounter.store(0, std::memory_order_relaxed);
    captureMask.store(0, std::memory_order_relaxed);
    spliceMask.store(0, std::memory_order_relaxed);
}

// The new pitch applies at once, without a glide, at the price of clearing all signal history.
bool SpectralPitchShifter::setCents(float cents) {
    if (!configured || !isValidCents(cents)) return false;
    config.cents = cents;
    reset();
    return true;
}

// Leaves config.cents alone, so a later reset() returns to the configured pitch and not to the
// requested one.
bool SpectralPitchShifter::requestCents(float cents) {
    if (!configured || !isValidCents(cents)) return false;
    std::uint64_t previous = pitchRequest.load(std::memory_order_acquire);
    // A failed exchange reloads previous, so the sequence is recomputed from the newest word and
    // concurrent callers each advance it by one. The latest successful request replaces an earlier
    // one. The number wraps after 2^32 requests.
    while (!pitchRequest.compare_exchange_weak(previous,
                                               makePitchRequestWord(cents, std::uint32_t(previous >> 32) + 1),
                                               std::memory_order_acq_rel, std::memory_order_acquire)) {
    }
    return true;
}

// Each field is loaded on its own, so the result can combine values from different moments.
SpectralPitchShifterStatus SpectralPitchShifter::status() const {
    SpectralPitchShifterStatus s;
    s.latencySamples = latencyWord.load(std::memory_order_acquire);
    s.framesProcessed = framesProcessed.load(std::memory_order_relaxed);
    s.reservedCounter = reservedCounter.load(std::memory_order_relaxed);
    s.captureMask = captureMask.load(std::memory_order_relaxed);
    s.spliceMask = spliceMask.load(std::memory_order_relaxed);
    return s;
}

std::uint64_t SpectralPitchShifter::memoryFootprint() const {
    return sizeof(*this) + (delayRing ? kDelayRingFloats * sizeof(float) : 0) + (work ? sizeof(WorkArea) : 0);
}

// 960 samples at 48000 Hz, 882 at 44100 Hz, and 0 before configuration.
std::uint32_t SpectralPitchShifter::holdSamples() const { return holdLength; }

}  // namespace zemb
