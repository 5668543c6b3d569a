// The sinusoid estimators on the input the shifter has just taken in: a single fit, the bin
// tone model and the joint fit of two sinusoids; the peak a running track takes, and the
// transform's twiddle table.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "dsp/fft_pitch/work_area.hpp"
#include "fft_pitch_support.hpp"

namespace zemb {

struct SpectralPitchShifterProbe {
    SpectralPitchShifter& s;
    // Inside a hop the sample counter names the newest sample; between blocks it is one past.
    void standOnTheLastSample() const { --s.sampleCounter; }
    void fit(std::uint32_t channel, float f, float& amplitude, float& phase) const {
        s.fitSinusoidAt(channel, f, amplitude, phase);
    }
    bool refine(SpectralPeak sinusoids[2], float levelRatio) const { return s.refinePartialPair(0, 1, sinusoids, levelRatio); }
    BinToneModel model(std::uint32_t bin, float referenceHz) const { return s.modelBinTone(0, 0, bin, referenceHz); }
    std::vector<SpectralPeak> heldPeaks() const { return {s.peaks, s.peaks + s.peakCount}; }
    // The shifter's forward transform of an impulse one sample late: e^(-2 pi i k / N) for every k.
    std::vector<std::complex<float>> delayedImpulseSpectrum() const {
        std::vector<std::complex<float>> x(s.fftSize);
        x[1] = 1.0f;
        s.transform.transform(x, false);
        return x;
    }
    // A track at 1 kHz of level 1 that expects phase 0, matched against held peaks at 1 kHz of
    // these phase errors and level changes (natural log); the index of the peak it took, -1 none.
    int peakTakenByATrack(const std::vector<std::pair<float, float>>& errorsAndLevelChanges) const {
        s.peakCount = 0;
        for (const auto& [error, levelChange] : errorsAndLevelChanges) {
            SpectralPeak peak;
            peak.frequency = 1000.0f;
            peak.phase[0] = error;
            peak.level = std::exp(levelChange);
            s.peaks[s.peakCount++] = peak;
        }
        SinusoidTrack track;
        track.frequency = 1000.0f;
        track.amplitude = 1.0f;
        track.inUse = 1;
        s.updateTrack(track, 1);
        for (std::uint32_t i = 0; i < s.peakCount; ++i)
            if (s.peaks[i].claimed) return int(i);
        return -1;
    }
    // Analyses the frame ending at the current sample again (the hop's own spectrum was shifted).
    float binPowerNow(std::uint32_t bin) const {
        s.analyzeFrame(0, 1, false);
        return s.binPower(1, bin);
    }
};

namespace {

constexpr std::uint32_t kRate = 48000;

// A shifter at -100 cents that has taken `frames` samples of `signal` (mono).
template <typename Signal>
std::unique_ptr<SpectralPitchShifter> fedWith(std::size_t frames, Signal signal) {
    auto shifter = spectraltest::makeShifter(kRate, 1, -100.0f);
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i) x[i] = float(signal(double(i)));
    shifter->process(x.data(), std::uint32_t(frames), 1);
    SpectralPitchShifterProbe{*shifter}.standOnTheLastSample();
    return shifter;
}

double sine(double amplitude, double f, double phase, double n) {
    return amplitude * std::cos(2.0 * std::numbers::pi * f * n / kRate + phase);
}

TEST(SpectralPitchEstimators, FitReturnsAmplitudeAndNewestPhase) {
    const std::size_t frames = 5000;
    auto shifter = fedWith(frames, [](double n) { return sine(0.4, 1234.5, 0.3, n); });
    SpectralPitchShifterProbe probe{*shifter};
    float amplitude = 0.0f, phase = 0.0f;
    probe.fit(0, 1234.5f, amplitude, phase);
    EXPECT_NEAR(0.4f, amplitude, 1e-4f);
    const double newest = std::remainder(2.0 * std::numbers::pi * 1234.5 * double(frames - 1) / kRate + 0.3,
                                         2.0 * std::numbers::pi);
    EXPECT_NEAR(newest, phase, 1e-3);

    auto silent = fedWith(frames, [](double) { return 0.0; });
    SpectralPitchShifterProbe quiet{*silent};
    quiet.fit(0, 1000.0f, amplitude, phase);
    EXPECT_EQ(0.0f, amplitude);
    EXPECT_NEAR(std::remainder(1023.0 * 2.0 * std::numbers::pi * 1000.0 / kRate, 2.0 * std::numbers::pi), phase, 1e-4);
}

TEST(SpectralPitchEstimators, JointFitAcceptsByLevelRatio) {
    auto shifter = fedWith(5000, [](double n) { return sine(1.0, 1000.0, 0.0, n) + sine(0.3, 1030.0, 1.0, n); });
    SpectralPitchShifterProbe probe{*shifter};
    auto pair = [] {
        std::array<SpectralPeak, 2> p{};
        p[0].frequency = 1000.0f;
        p[1].frequency = 1030.0f;
        return p;
    };
    auto p = pair();
    ASSERT_TRUE(probe.refine(p.data(), 0.2f));
    EXPECT_NEAR(1.0f, p[0].level, 1e-3f);
    EXPECT_NEAR(0.3f, p[1].level, 1e-3f);
    p = pair();
    EXPECT_FALSE(probe.refine(p.data(), 0.5f));
    EXPECT_EQ(0.0f, p[0].level);  // untouched on failure
    p = pair();
    p[1].frequency = 1000.0f;  // one frequency twice: singular
    EXPECT_FALSE(probe.refine(p.data(), 0.0f));
}

TEST(SpectralPitchEstimators, BinModelTellsOneToneFromTwo) {
    // The model needs a full history of bin frames: a few hundred milliseconds of signal.
    const float binHz = float(kRate) / 1024.0f;
    const float centre = 20.0f * binHz;
    auto steady = fedWith(kRate / 2, [&](double n) { return sine(0.5, centre, 0.0, n); });
    const BinToneModel one = SpectralPitchShifterProbe{*steady}.model(20, centre);
    EXPECT_TRUE(one.steadyTone);
    EXPECT_TRUE(one.coherent);
    EXPECT_FALSE(one.twoTones);

    auto beating = fedWith(kRate / 2, [&](double n) {
        return sine(0.3, centre - 0.25 * binHz, 0.0, n) + sine(0.3, centre + 0.25 * binHz, 0.5, n);
    });
    const BinToneModel two = SpectralPitchShifterProbe{*beating}.model(20, centre);
    EXPECT_TRUE(two.twoTones);
    EXPECT_NEAR(centre - 0.25f * binHz, two.lowerFrequency, 0.1f * binHz);
    EXPECT_NEAR(centre + 0.25f * binHz, two.upperFrequency, 0.1f * binHz);

    auto young = fedWith(1024, [&](double n) { return sine(0.5, centre, 0.0, n); });
    const BinToneModel none = SpectralPitchShifterProbe{*young}.model(20, centre);
    EXPECT_TRUE(std::isinf(none.onePoleResidual));
    EXPECT_FALSE(none.steadyTone || none.coherent || none.twoTones || none.linearPhase);
}

TEST(SpectralPitchEstimators, AFaintPeakNeverDisplacesAHeldOne) {
    // 63 tones fill the table but one place; a weak tone half a bin off its bins takes the last.
    // A fainter tone above them all lands on its bin, so its bin is the stronger, yet its fitted
    // level is under the floor: it must not push the weak tone out.
    const std::uint32_t N = spectraltest::makeShifter(kRate, 1, -100.0f)->frameSize();
    const double binHz = double(kRate) / N;
    const double weakBin = 392.5, faintBin = 410.0;
    auto shifter = fedWith(16 * N, [&](double n) {
        double x = sine(1.12e-7, weakBin * binHz, 0.4, n) + sine(0.95e-7, faintBin * binHz, 1.1, n);
        for (int i = 0; i < 63; ++i) x += sine(4e-7, (8.0 + 6.0 * i) * binHz, 0.7 * i, n);
        return x;
    });
    SpectralPitchShifterProbe probe{*shifter};
    const std::vector<SpectralPeak> held = probe.heldPeaks();
    auto holds = [&](double bin) {
        return std::any_of(held.begin(), held.end(),
                           [&](const SpectralPeak& p) { return std::fabs(p.frequency / binHz - bin) <= 0.5; });
    };
    EXPECT_EQ(64u, held.size());
    EXPECT_TRUE(holds(weakBin)) << "the weak tone lost its place";
    EXPECT_FALSE(holds(faintBin));

    // The case as stated: the faint tone's bin is stronger, its level is not.
    float weak = 0.0f, faint = 0.0f, phase = 0.0f;
    probe.fit(0, float(weakBin * binHz), weak, phase);
    probe.fit(0, float(faintBin * binHz), faint, phase);
    EXPECT_GT(weak, 1e-7f);
    EXPECT_LE(faint, 1e-7f);
    EXPECT_GT(probe.binPowerNow(410), std::max(probe.binPowerNow(392), probe.binPowerNow(393)));
}

// A track takes the peak whose phase error is smallest; among those within 1e-6 of that error,
// the one of the smallest level change, the first on ties. The window stays at the smallest error:
// it does not move along with the peak taken so far.
TEST(SpectralPitchTracking, ATrackTakesTheSteadiestLevelNearTheSmallestPhaseError) {
    auto shifter = spectraltest::makeShifter(kRate, 1, -100.0f);
    SpectralPitchShifterProbe probe{*shifter};
    struct Case {
        std::vector<std::pair<float, float>> peaks;  // phase error, level change
        int taken;
    };
    const Case cases[] = {
        {{{0.9e-6f, 0.1f}, {1.8e-6f, 0.05f}, {0.0f, 0.3f}}, 0},  // the second lies 1.8e-6 from the smallest
        {{{0.0f, 0.3f}, {2e-6f, 0.01f}}, 0},
        {{{0.5e-6f, 0.2f}, {0.0f, 0.25f}}, 0},
        {{{0.0f, 0.2f}, {0.0f, 0.2f}, {1e-3f, 0.0f}}, 0},
        {{{0.3f, 0.0f}, {-0.1f, 0.4f}}, 1},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(probe.peakTakenByATrack(cases[i].peaks), cases[i].taken) << "case " << i;
}

// The transform's twiddles are cos and sin of -2 pi k / N evaluated in double and stored in f32,
// as the window and the oscillators' cosine table are. The last butterfly of an impulse one sample
// late multiplies each twiddle by 1 and adds it to 0, so the first half of its spectrum is the
// table itself, bit for bit.
TEST(SpectralPitchTables, TheTransformsTwiddlesAreCosAndSinInDoubleStoredInF32) {
    std::vector<std::uint32_t> sizes;
    for (std::uint32_t quality = 0; quality < 8; ++quality) {
        auto shifter = spectraltest::makeShifter(kRate, 1, -100.0f, quality);
        if (!shifter) continue;
        const std::uint32_t N = shifter->frameSize();
        if (std::find(sizes.begin(), sizes.end(), N) != sizes.end()) continue;
        sizes.push_back(N);
        const std::vector<std::complex<float>> spectrum = SpectralPitchShifterProbe{*shifter}.delayedImpulseSpectrum();
        int differing = 0;
        for (std::uint32_t k = 0; k < N / 2; ++k) {
            const double angle = -2.0 * std::numbers::pi * double(k) / double(N);
            if (spectrum[k].real() != float(std::cos(angle)) || spectrum[k].imag() != float(std::sin(angle))) ++differing;
        }
        EXPECT_EQ(differing, 0) << "of " << N / 2 << " twiddles at N = " << N;
    }
    EXPECT_GE(sizes.size(), 2u);  // 1024 and 2048
}

}  // namespace
}  // namespace zemb
