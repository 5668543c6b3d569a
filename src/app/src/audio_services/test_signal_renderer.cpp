/*
 * Mixes up to sixteen range slots and one focus slot into a mono signal and writes it to both
 * channels. Each block first checks the generation word and, if it has moved, loadWords assigns
 * the wanted ranges to slots and sets their target levels. Each frame then draws one noise sample
 * for all slots, or advances a sine per slot, scales each slot by its level and moves that level
 * towards its target. Filter changes go through requestFilter, which crossfades from the old
 * filter to the new one in slotNoise. Slots, filters and noise memory belong to the rendering
 * thread, so the caller reaches them only through the words.
 */
#include "audio_services/test_signal_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <complex>

namespace zemb {

namespace {

constexpr float kStep = 1.0f / 576.0f;  // 12 ms at 48 kHz, for levels and crossfades
constexpr double kSweepStep = 2.5e-6;  // one sweep every 400000 frames
const double kGlide = 1.0 - std::exp(-1.0 / 720.0);  // 15 ms per one-pole stage
constexpr double kEdgeLimit = 0.49 * kTestSignalRate;

// Turns a cutoff and a Q into one second-order section, with its coefficients divided by a0 so
// that runSection needs no division. The filter memory is zeroed too, so designing a section that
// is in use would break its signal; requestFilter copies the old filter first.
void designSection(TestSignalSection& s, double hz, double q, bool highPass) {
    const double f = std::clamp(hz, 1.0, kEdgeLimit);
    const double w0 = 2.0 * M_PI * f / kTestSignalRate;
    const double cosW = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    s.a1 = -2.0 * cosW / a0;
    s.a2 = (1.0 - alpha) / a0;
    if (highPass) {
        s.b0 = s.b2 = (1.0 + cosW) / 2.0 / a0;
        s.b1 = -2.0 * s.b0;
    } else {
        s.b0 = s.b2 = (1.0 - cosW) / 2.0 / a0;
        s.b1 = 2.0 * s.b0;
    }
    s.s1 = s.s2 = 0.0;
}

double runSection(TestSignalSection& s, double x) {
    const double y = s.b0 * x + s.s1;
    s.s1 = s.b1 * x - s.a1 * y + s.s2;
    s.s2 = s.b2 * x - s.a2 * y;
    // A NaN or infinity in the memory would feed back into every later sample, so the section
    // starts again from silence.
    if (!std::isfinite(s.s1) || !std::isfinite(s.s2)) s.s1 = s.s2 = 0.0;
    return std::isfinite(y) ? y : 0.0;
}

// Evaluates the transfer function on the unit circle, where z1 is a delay of one sample at this
// frequency. The filter memory plays no part.
std::complex<double> sectionResponse(const TestSignalSection& s, double hz) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / kTestSignalRate);
    return (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
}

// Edges within half a hertz count as unchanged, which spares a filter redesign for differences
// that small.
bool sameRange(TestSignalRange a, TestSignalRange b) {
    return std::fabs(a.lowHz - b.lowHz) <= 0.5f && std::fabs(a.highHz - b.highHz) <= 0.5f;
}

}  // namespace

// ---- Band-pass --------------------------------------------------------------------------------

double TestSignalBandPass::process(double x) {
    if (highPassOn)
        for (int i = 0; i < sections; ++i) x = runSection(highPass[static_cast<std::size_t>(i)], x);
    if (lowPassOn)
        for (int i = 0; i < sections; ++i) x = runSection(lowPass[static_cast<std::size_t>(i)], x);
    return x;
}

void TestSignalBandPass::clearState() {
    for (auto* cascade : {&highPass, &lowPass})
        for (auto& s : *cascade) s.s1 = s.s2 = 0.0;
}

void designTestSignalBandPass(TestSignalBandPass& filter, TestSignalRange range, int slopeDbPerOctave) {
    const auto normal = normalizeTestSignalRange(range, kTestSignalMinHz, kTestSignalMaxHz);
    const int slope = canonicalNoiseSlope(slopeDbPerOctave);
    // Each order gives 6 dB per octave and each section provides two orders: a slope of 48 means
    // order 8 in four sections.
    const int order = slope / 6;
    filter.sections = slope / 12;
    filter.highPassOn = normal.lowHz > 0.0f && normal.lowHz < kEdgeLimit;
    filter.lowPassOn = normal.highHz < kEdgeLimit;
    for (int i = 0; i < filter.sections; ++i) {
        // The sections share one cutoff and differ in Q, which together gives the Butterworth
        // shape. For order 8 the Q runs from about 0.51 in the first section to about 2.56 in the
        // last.
        const double q = 1.0 / (2.0 * std::cos((2.0 * i + 1.0) * M_PI / (2.0 * order)));
        designSection(filter.highPass[static_cast<std::size_t>(i)], normal.lowHz, q, true);
        designSection(filter.lowPass[static_cast<std::size_t>(i)], normal.highHz, q, false);
    }
}

double testSignalBandPassMagnitude(const TestSignalBandPass& filter, double hz) {
    std::complex<double> h = 1.0;
    for (int i = 0; i < filter.sections; ++i) {
        if (filter.highPassOn) h *= sectionResponse(filter.highPass[static_cast<std::size_t>(i)], hz);
        if (filter.lowPassOn) h *= sectionResponse(filter.lowPass[static_cast<std::size_t>(i)], hz);
    }
    return std::abs(h);
}

// ---- Parameters -------------------------------------------------------------------------------

void TestSignalRenderer::requestFilter(Slot& slot, TestSignalRange range, int slope) {
    // A slot holds just two filters, so a running crossfade must end before another can start.
    // Until then the request waits, and a newer one overwrites it.
    if (slot.active && slot.crossfade < 1.0f) {
        slot.pending = true;
        slot.pendingRange = range;
        slot.pendingSlope = slope;
        return;
    }
    // The copy keeps its filter memory, so the old sound goes on without a break while the new
    // filter starts from silence. An inactive slot has nothing to fade from and starts with its
    // crossfade complete.
    if (slot.active) slot.previous = slot.filter;
    slot.filter.clearState();
    designTestSignalBandPass(slot.filter, range, slope);
    slot.slope = slope;
    slot.crossfade = slot.active ? 0.0f : 1.0f;
}

void TestSignalRenderer::loadWords() {
    // The generation is read before the other words. If the caller changes words during this load
    // and then increments it, applied_ is out of date and the next block loads again.
    applied_ = words_.generation.load(std::memory_order_acquire);
    mode_ = std::clamp(words_.mode.load(), 0, 3);
    gain_ = std::clamp(words_.gain.load(), 0.0f, 1.0f);
    focusHz_ = std::clamp(words_.focusHz.load(), 0.0f, 20000.0f);
    slope_ = canonicalNoiseSlope(words_.slope.load());
    rangesEnabled_ = words_.rangesEnabled.load() != 0;
    focusEnabled_ = words_.focusEnabled.load() != 0;
    pulseOnMs_ = words_.pulseOnMs.load();
    pulseOffMs_ = words_.pulseOffMs.load();
    // A target of 0 also marks a slot as not yet claimed in this load. Slots that no range claims
    // below keep it and fade out.
    for (auto& slot : slots_) slot.target = 0.0f;

    std::array<TestSignalRange, kTestSignalMaxRanges> ranges{};
    std::size_t count = 0;
    if (rangesEnabled_) {
        const auto wanted = static_cast<std::size_t>(std::clamp(words_.rangeCount.load(), 0, 16));
        for (std::size_t i = 0; i < wanted; ++i)
            ranges[count++] = normalizeTestSignalRange({words_.rangeLowHz[i].load(), words_.rangeHighHz[i].load()},
                                                       kTestSignalMinHz, kTestSignalMaxHz);
        // Ranges switched on with an empty list play the full band.
        if (count == 0) ranges[count++] = {kTestSignalMinHz, kTestSignalMaxHz};
    }
    for (std::size_t r = 0; r < count; ++r) {
        const TestSignalRange range = ranges[r];
        Slot* chosen = nullptr;
        // The search for a slot goes from least to most disturbing: one that already plays this
        // range, then a silent one, then one still sounding whose range is no longer wanted. That
        // last one is crossfaded to the new range.
        for (auto& slot : slots_)
            if (slot.active && slot.target <= 0.0f && sameRange(slot.range, range)) {
                chosen = &slot;
                break;
            }
        if (!chosen)
            for (auto& slot : slots_)
                if ((!slot.active || slot.target <= 0.0f) && slot.level <= 0.001f) {
                    chosen = &slot;
                    break;
                }
        if (!chosen)
            for (auto& slot : slots_)
                if (slot.active && slot.target <= 0.0f) {
                    chosen = &slot;
                    break;
                }
        if (!chosen) continue;
        Slot& slot = *chosen;
        // Only the level has to rise again here. The same range with another slope goes on to
        // requestFilter.
        if (slot.active && sameRange(slot.range, range) && slot.slope == slope_) {
            slot.target = 1.0f;
            continue;
        }
        const bool wasActive = slot.active;
        slot.range = range;
        requestFilter(slot, range, slope_);
        if (!wasActive) slot.level = 0.0f;
        // A sounding sine slot keeps its phase when its range changes, since a reset would make
        // the waveform jump. Otherwise the sweep starts at the low edge.
        if (!(wasActive && mode_ == 0)) {
            slot.sweep = 0.0;
            slot.phase = 0.0;
        }
        slot.active = true;
        slot.target = 1.0f;
    }

    if (focusEnabled_) {
        const auto band = normalizeTestSignalRange({words_.focusLowHz.load(), words_.focusHighHz.load()},
                                                   kTestSignalMinHz, kTestSignalMaxHz);
        const float hz = std::clamp(focusHz_, band.lowHz, band.highHz);
        const std::array<double, 3> logs{std::log2(static_cast<double>(hz)), std::log2(static_cast<double>(band.lowHz)),
                                         std::log2(static_cast<double>(band.highHz))};
        // An active focus only gets new targets and glideFocus moves it there. A new one starts
        // with both smoothing stages on the target, so it fades in at its place instead of gliding
        // from an old one.
        if (focus_.active) {
            focus_.logTarget = logs;
            if (focus_.slope != slope_) requestFilter(focus_, focus_.range, slope_);
        } else {
            focus_.logTarget = focus_.stage1 = focus_.stage2 = logs;
            focus_.range = band;
            requestFilter(focus_, band, slope_);
            focus_.phase = 0.0;
            focus_.countdown = 16;
            focus_.gliding = false;
            focus_.level = 0.0f;
            focus_.active = true;
        }
        focus_.target = 1.0f;
    } else {
        focus_.target = 0.0f;
    }
}

// ---- Sources ----------------------------------------------------------------------------------

float TestSignalRenderer::nextNoise() {
    // The shifts never turn a nonzero state into zero, where the generator would stick, so the
    // seed must not be zero.
    std::uint32_t x = noiseState_;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    noiseState_ = x;
    const float white = static_cast<float>((static_cast<double>(x) + 0.5) * (1.0 / 4294967296.0) * 2.0 - 1.0);
    switch (mode_) {
        case 1: {  // Paul Kellet's refined pink filter
            float* b = pink_;
            b[0] = 0.99886f * b[0] + white * 0.0555179f;
            b[1] = 0.99332f * b[1] + white * 0.0750759f;
            b[2] = 0.969f * b[2] + white * 0.153852f;
            b[3] = 0.8665f * b[3] + white * 0.3104856f;
            b[4] = 0.55f * b[4] + white * 0.5329522f;
            b[5] = -0.7616f * b[5] - white * 0.016898f;
            // b[6] still holds the white part of the previous sample here, so it must be updated
            // after the sum.
            const float pink = (b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362f) * 0.11f;
            b[6] = white * 0.115926f;
            return std::clamp(pink, -1.0f, 1.0f);
        }
        case 3:
            // The factor 0.995 lets old input leak away so that the sum doesn't wander off. A
            // steady input of 1 would still settle at 0.018 / 0.005 = 3.6, hence the clamp.
            brown_ = std::clamp(0.995f * brown_ + 0.018f * white, -1.0f, 1.0f);
            return brown_;
        default: return white;
    }
}

// Filters the shared noise for one slot. During a crossfade both filters get the same input and
// their outputs are blended linearly; afterwards the old one is no longer run.
double TestSignalRenderer::slotNoise(Slot& slot, double noise) {
    const double fresh = slot.filter.process(noise);
    if (slot.crossfade >= 1.0f) return fresh;
    const double old = slot.previous.process(noise);
    const double out = old + (fresh - old) * slot.crossfade;
    slot.crossfade = std::min(slot.crossfade + kStep, 1.0f);
    // The crossfade is complete at this point, so requestFilter starts the waiting request at
    // once, with the filter just faded in as the old one.
    if (slot.crossfade >= 1.0f && slot.pending) {
        slot.pending = false;
        requestFilter(slot, slot.pendingRange, slot.pendingSlope);
        slot.range = slot.pendingRange;
    }
    return out;
}

double TestSignalRenderer::slotSine(Slot& slot, double hz) {
    // The phase counts cycles and is kept in 0..1. A change of frequency alters only how fast it
    // advances, so sweeps and glides have no jumps.
    slot.phase += hz / kTestSignalRate;
    slot.phase -= std::floor(slot.phase);
    return std::sin(2.0 * M_PI * slot.phase) * 0.75;
}

void TestSignalRenderer::stepLevel(Slot& slot) {
    if (slot.level < slot.target)
        slot.level = std::min(slot.level + kStep, slot.target);
    else if (slot.level > slot.target)
        slot.level = std::max(slot.level - kStep, slot.target);
    // The slot is freed only after its fade-out. Releasing it when its target drops to 0 would cut
    // the sound off.
    if (slot.level <= 0.0001f && slot.target <= 0.0f) slot.active = false;
}

void TestSignalRenderer::glideFocus() {
    bool moving = false;
    for (std::size_t i = 0; i < 3; ++i)
        if (std::fabs(focus_.stage2[i] - focus_.logTarget[i]) >= 1e-7) moving = true;
    if (moving) {
        // The second stage follows the first, so a move starts gently instead of at full speed.
        // Working in log2 makes the glide even in octaves.
        for (std::size_t i = 0; i < 3; ++i) {
            focus_.stage1[i] += (focus_.logTarget[i] - focus_.stage1[i]) * kGlide;
            focus_.stage2[i] += (focus_.stage1[i] - focus_.stage2[i]) * kGlide;
        }
    }
    // The sine takes its frequency straight from stage2 and needs no filter design.
    if (mode_ == 0) {
        focus_.gliding = moving;
        return;
    }
    // Noise: the band follows the glide every 16 frames, and once more when it ends.
    const bool redesign = moving ? --focus_.countdown <= 0 : focus_.gliding;
    focus_.gliding = moving;
    if (redesign) {
        focus_.countdown = 16;
        const TestSignalRange band{static_cast<float>(std::exp2(focus_.stage2[1])),
                                   static_cast<float>(std::exp2(focus_.stage2[2]))};
        // A crossfade takes about 576 frames, so most of these requests, 16 frames apart, find one
        // running and replace each other. The last of them is the one that starts when it ends.
        focus_.range = band;
        requestFilter(focus_, band, slope_);
    }
}

float TestSignalRenderer::pulseGain() const {
    if (pulseOnMs_ == 0.0f || pulseOffMs_ == 0.0f || !std::isfinite(pulseOnMs_) || !std::isfinite(pulseOffMs_))
        return 1.0f;
    // Each part lasts at least one frame, so the period below is never zero.
    const auto on = static_cast<std::uint64_t>(std::max(1.0, kTestSignalRate * pulseOnMs_ / 1000.0));
    const auto off = static_cast<std::uint64_t>(std::max(1.0, kTestSignalRate * pulseOffMs_ / 1000.0));
    const std::uint64_t p = sampleCounter_ % (on + off);
    if (p >= on) return 0.0f;
    // The edges of a pulse are fades of 480 frames (10 ms) or a quarter of the pulse, whichever is
    // shorter. With 100 ms on, on is 4800 and r is 480: the gain is 0 at p = 0, 0.5 at 240, 1 at
    // 480 and 0 again at 4799.
    const double r = static_cast<double>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(480, on / 4)));
    double x = 1.0;
    if (static_cast<double>(p) < r)
        x = static_cast<double>(p) / r;
    else if (static_cast<double>(on - p) <= r)
        x = std::max(static_cast<double>(on - p - 1) / r, 0.0);
    return static_cast<float>(0.5 - 0.5 * std::cos(M_PI * x));
}

// ---- Rendering --------------------------------------------------------------------------------

void TestSignalRenderer::render(float* stereo, std::uint32_t frames) {
    if (words_.generation.load(std::memory_order_acquire) != applied_) loadWords();
    bool active = rangesEnabled_;
    for (const auto& slot : slots_) active = active || slot.active;
    const bool focus = focusEnabled_ || focus_.active;
    // Silence needs every slot to have finished its fade-out, or a gain of practically zero.
    // Slots, sweep and pulse position stand still meanwhile. Only this branch acknowledges the
    // generation, so a match means that these settings have led to a silent block.
    if ((!active && !focus) || gain_ <= 0.0001f) {
        std::fill(stereo, stereo + 2 * std::size_t{frames}, 0.0f);
        acknowledged_ = applied_;
        return;
    }
    float tone = 20.0f;
    bool toneSet = false;
    for (std::uint32_t f = 0; f < frames; ++f) {
        // One sample serves all slots, so the pink and brown filters advance once per frame
        // however many ranges play.
        const double noise = mode_ == 0 ? 0.0 : nextNoise();
        double sum = 0.0;
        for (auto& slot : slots_) {
            if (!slot.active) continue;
            if (mode_ == 0) {
                slot.sweep += kSweepStep;
                slot.sweep -= std::floor(slot.sweep);
                const double lo = slot.range.lowHz, hi = slot.range.highHz;
                // Equal times cover equal ratios: from 20 to 20000 Hz the halfway point is about
                // 632 Hz.
                const double hz = lo * std::pow(hi / lo, slot.sweep);
                sum += slotSine(slot, hz) * slot.level;
                // With several slots the last one sets the displayed tone, and an active focus,
                // handled after them, overrides it.
                tone = static_cast<float>(hz);
                toneSet = true;
            } else {
                sum += slotNoise(slot, noise) * slot.level;
            }
            // The level moves after the slot has been mixed in, so a new slot begins at exactly 0.
            stepLevel(slot);
        }
        if (focus_.active) {
            glideFocus();
            if (mode_ == 0) {
                const double hz = std::exp2(focus_.stage2[0]);
                sum += slotSine(focus_, hz) * focus_.level;
                tone = static_cast<float>(hz);
                toneSet = true;
            } else {
                sum += slotNoise(focus_, noise) * focus_.level;
            }
            stepLevel(focus_);
        }
        // Several slots can add up to more than 1, so the clamp comes last, after pulse and gain.
        const float value = std::clamp(static_cast<float>(sum) * pulseGain() * gain_, -1.0f, 1.0f);
        stereo[2 * f] = value;
        stereo[2 * f + 1] = value;
        // New settings don't reset this counter, so a changed pulse length takes effect somewhere
        // inside its period.
        ++sampleCounter_;
    }
    words_.toneHz.store(toneSet ? tone : 20.0f, std::memory_order_relaxed);
}

}  // namespace zemb
