// The small kernels: split-candidate ranking, the best-sixteen list, overlap tests, the order
// of accepted splits, and bin remapping into the shifted spectrum.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/fft_pitch/bin_remapping.hpp"
#include "dsp/fft_pitch/cos_table.hpp"
#include "dsp/fft_pitch/fit_bound.hpp"
#include "dsp/fft_pitch/fit_sums.hpp"
#include "dsp/fft_pitch/oscillator_lanes.hpp"
#include "dsp/fft_pitch/phase_kernels.hpp"
#include "dsp/fft_pitch/work_area.hpp"
#include "dsp/fft_pitch/peak_picking.hpp"
#include "dsp/fft_pitch/peak_slots.hpp"
#include "platform/cpu_features.hpp"

namespace zemb {
namespace {

PeakSplitCandidate candidate(double score, std::uint32_t first, std::uint32_t last, std::uint32_t index,
                             std::uint32_t peakBin = 0, float lowerPole = 0.0f, float upperPole = 0.0f) {
    PeakSplitCandidate c;
    c.score = score;
    c.firstBin = first;
    c.lastBin = last;
    c.peakIndex = index;
    c.peak.peakBin = peakBin == 0 ? first + 3 : peakBin;
    c.lowerPoleBin = lowerPole == 0.0f ? float(first + 3) : lowerPole;
    c.upperPoleBin = upperPole == 0.0f ? float(first + 4) : upperPole;
    return c;
}

TEST(SpectralPitchKernels, CandidatesRankByScoreThenByTheirBins) {
    struct Row {
        const char* name;
        PeakSplitCandidate a, b;  // a ranks before b
    };
    const Row rows[] = {
        {"higher score", candidate(2.0, 50, 60, 9), candidate(1.0, 10, 20, 0)},
        {"lower first bin", candidate(1.0, 10, 60, 9), candidate(1.0, 11, 20, 0)},
        {"lower last bin", candidate(1.0, 10, 19, 9), candidate(1.0, 10, 20, 0)},
        {"lower peak bin", candidate(1.0, 10, 20, 9, 12), candidate(1.0, 10, 20, 0, 13)},
        {"lower lower pole", candidate(1.0, 10, 20, 9, 12, 12.0f), candidate(1.0, 10, 20, 0, 12, 12.5f)},
        {"lower upper pole", candidate(1.0, 10, 20, 9, 12, 12.0f, 13.0f), candidate(1.0, 10, 20, 0, 12, 12.0f, 13.5f)},
        {"lower peak index", candidate(1.0, 10, 20, 1), candidate(1.0, 10, 20, 2)},
    };
    for (const Row& r : rows) {
        EXPECT_TRUE(ranksBefore(r.a, r.b)) << r.name;
        EXPECT_FALSE(ranksBefore(r.b, r.a)) << r.name;
    }
}

TEST(SpectralPitchKernels, BestSixteenDropsTheWeakestAndSorts) {
    SplitCandidateList list;
    for (std::uint32_t i = 0; i < 16; ++i) list.offer(candidate(10.0 + i, 10 * i + 1, 10 * i + 8, i));
    list.offer(candidate(5.0, 300, 308, 16));  // weaker than all: dropped
    EXPECT_EQ(16u, list.count);
    for (std::uint32_t i = 0; i < list.count; ++i) EXPECT_NE(16u, list.held[i].peakIndex);
    list.offer(candidate(10.5, 310, 318, 17));  // beats the weakest (10.0, index 0)
    list.sortByRank();
    EXPECT_EQ(15u, list.held[0].peakIndex);
    EXPECT_EQ(17u, list.held[15].peakIndex);
    for (std::uint32_t i = 0; i < list.count; ++i) EXPECT_NE(0u, list.held[i].peakIndex);
}

TEST(SpectralPitchKernels, OverlapByRangePoleOrPeak) {
    const auto base = candidate(1.0, 10, 20, 0, 15, 14.0f, 16.0f);
    EXPECT_TRUE(candidatesOverlap(base, candidate(1.0, 20, 30, 1, 25, 24.0f, 26.0f)));       // shared bin 20
    EXPECT_FALSE(candidatesOverlap(base, candidate(1.0, 21, 30, 1, 25, 24.0f, 26.0f)));      // disjoint
    EXPECT_TRUE(candidatesOverlap(base, candidate(1.0, 30, 40, 1, 35, 18.5f, 36.0f)));       // a pole inside
    EXPECT_TRUE(candidatesOverlap(base, candidate(1.0, 30, 40, 1, 12, 34.0f, 36.0f)));       // the peak inside
    // A clamped range keeps its pole bins: a pole outside the range still finds the other.
    const auto clamped = candidate(1.0, 10, 14, 2, 12, 12.0f, 16.0f);
    EXPECT_TRUE(candidatesOverlap(clamped, candidate(1.0, 15, 20, 3, 18, 17.0f, 18.0f)));
    EXPECT_TRUE(candidateCoversBin(base, 20.0f));
    EXPECT_FALSE(candidateCoversBin(base, 20.5f));
}

TEST(SpectralPitchKernels, SplitsOrderByLowerFrequencyThenPeakIndex) {
    PeakSplit a, b;
    a.lower.frequency = b.lower.frequency = 440.0f;
    a.candidate.peakIndex = 1;
    b.candidate.peakIndex = 4;
    EXPECT_TRUE(splitOrderBefore(a, b));
    b.lower.frequency = 300.0f;
    EXPECT_TRUE(splitOrderBefore(b, a));
}

void expectNear(Complex32 expected, Complex32 actual) {
    EXPECT_NEAR(expected.real(), actual.real(), 1e-6f);
    EXPECT_NEAR(expected.imag(), actual.imag(), 1e-6f);
}

TEST(SpectralPitchKernels, RemapAddsWeightedBinsAndKeepsDcReal) {
    SpectralPitchShifter::Spectrum acc[2]{};
    const Complex32 values[2] = {{-0.6f, 0.8f}, {0.3f, 0.4f}};
    BinRemap{7, 5, 6, 0.75f, 0.25f, 0.4f, 2}.addInto(values, acc);
    expectNear(Complex32(-0.45f, 0.6f), acc[0][5]);
    expectNear(Complex32(-0.15f, 0.2f), acc[0][6]);
    expectNear(Complex32(0.075f, 0.1f), acc[1][6]);
    // Into bin 0: magnitude x sqrt(2 (1 - fraction)) signed as its real component, nothing imaginary.
    BinRemap{1, 0, 1, 0.8f, 0.6f, 0.36f, 2}.addInto(values, acc);
    EXPECT_NEAR(-1.0f * std::sqrt(2.0f * 0.64f), acc[0][0].real(), 1e-6f);
    EXPECT_EQ(0.0f, acc[0][0].imag());
    EXPECT_NEAR(0.5f * std::sqrt(1.28f), acc[1][0].real(), 1e-6f);
    expectNear(Complex32(-0.36f, 0.48f), acc[0][1]);
}


std::uint32_t bitsOf(float x) {
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// The quick phase wrap is the library's IEEE remainder by 2 pi, bit for bit: at the half
// turns (ties go to the even quotient), at exact multiples (zero keeps the sign), beyond the
// quick range, and over a sweep of random phases as the shifter makes them.
TEST(SpectralPitchKernels, PhaseWrapIsTheIeeeRemainderBitForBit) {
    const float pi = kTwoPiF / 2.0f;
    std::vector<float> xs = {0.0f, -0.0f, pi, -pi, 3.0f * pi, -3.0f * pi, 5.0f * pi, kTwoPiF, -kTwoPiF,
                             2.0f * kTwoPiF, -7.0f * kTwoPiF, std::nextafter(pi, 0.0f), std::nextafter(pi, 10.0f),
                             std::nextafter(-3.0f * pi, 0.0f), 1e-30f, -1e-30f, 1e-40f, 6.5e6f, -6.6e6f, 3e30f,
                             std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::max()};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> wide(-3000.0f, 3000.0f), narrow(-20.0f, 20.0f);
    for (int i = 0; i < 200000; ++i) xs.push_back(i % 2 ? wide(rng) : narrow(rng));
    for (int k = -4000; k <= 4000; ++k) {
        const float m = float(k) * pi;  // odd k: a half turn, as near as a float gets to one
        xs.push_back(m);
        xs.push_back(std::nextafter(m, 1e9f));
        xs.push_back(std::nextafter(m, -1e9f));
    }
    int wrong = 0;
    for (float x : xs) {
        const float expected = std::remainder(x, kTwoPiF), got = shift_math::wrapPhase(x);
        const bool same = bitsOf(expected) == bitsOf(got) || (std::isnan(expected) && std::isnan(got));
        if (!same && ++wrong <= 5) ADD_FAILURE() << "x = " << x << ": " << got << " instead of " << expected;
    }
    EXPECT_EQ(0, wrong);
}

// The fit's weighted sums: each one running sum in sample order over one rotation of (1, 0) per
// sample, bit for bit, also where the ring wraps; and close to the sums taken with cos and sin
// evaluated at every sample.
TEST(SpectralPitchKernels, FitSumsAreOneRunningSumOverOneRotation) {
    constexpr std::uint32_t N = 1024;
    std::vector<float> ring(N), window(N);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (auto& v : ring) v = dist(rng);
    for (std::uint32_t i = 0; i < N; ++i) window[i] = float(std::sin((i + 0.5) * 3.141592653589793 / N));
    for (const double hz : {30.0, 997.3, 12345.6, 23990.0}) {
        for (const std::uint64_t start : {std::uint64_t(0), std::uint64_t(5000)}) {
            const double w = 2.0 * 3.141592653589793 * hz / 48000.0;
            FitSums got;
            fitSums(ring.data(), start, N - 1, window.data(), N, w, got);
            const double c = std::cos(w), s = std::sin(w);
            double cn = 1.0, sn = 0.0;
            FitSums rotated;
            double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
            for (std::uint32_t n = 0; n < N; ++n) {
                const double g = double(window[n]) * window[n];
                const double x = ring[(start + n) & (N - 1)];
                rotated.cc += g * cn * cn;
                rotated.ss += g * sn * sn;
                rotated.cs += g * cn * sn;
                rotated.xc += g * x * cn;
                rotated.xs += g * x * sn;
                const double next = cn * c - sn * s;
                sn = sn * c + cn * s;
                cn = next;
                const double cd = std::cos(w * n), sd = std::sin(w * n);
                cc += g * cd * cd;
                ss += g * sd * sd;
                cs += g * cd * sd;
                xc += g * x * cd;
                xs += g * x * sd;
            }
            EXPECT_EQ(0, std::memcmp(&rotated, &got, sizeof got)) << hz;
            const double scale = double(N);
            EXPECT_NEAR(cc, got.cc, 1e-11 * scale) << hz;
            EXPECT_NEAR(ss, got.ss, 1e-11 * scale) << hz;
            EXPECT_NEAR(cs, got.cs, 1e-11 * scale) << hz;
            EXPECT_NEAR(xc, got.xc, 1e-11 * scale) << hz;
            EXPECT_NEAR(xs, got.xs, 1e-11 * scale) << hz;
        }
    }
}

// The bound of a fit's projection is never above the projection the fit itself takes, at any
// level, frame size and frequency, wrapped ring or not; for a loud frame it is close to it,
// and for a frame with a non-finite or huge sample it bounds nothing.
TEST(SpectralPitchKernels, FitProjectionBoundStaysBelowTheFit) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::uniform_real_distribution<double> frequency(0.0, 3.14159);
    int informative = 0, cases = 0;
    for (const std::uint32_t N : {256u, 1024u, 2048u}) {
        std::vector<float> ring(N), window(N), weighted(N);
        for (std::uint32_t i = 0; i < N; ++i) window[i] = float(std::sin((i + 0.5) * 3.141592653589793 / N));
        for (const float level : {1e-7f, 1e-3f, 0.5f, 1e6f}) {
            for (int trial = 0; trial < 40; ++trial) {
                // Noise, or a tone at the fitted frequency with a little noise: both ends of |v|.
                const double w = frequency(rng);
                const bool tone = trial % 2 == 1;
                for (std::uint32_t i = 0; i < N; ++i)
                    ring[i] = level * (tone ? float(std::cos(w * i + 0.3)) + 0.01f * dist(rng) : dist(rng));
                const std::uint64_t start = trial % 3 == 0 ? 0 : rng();
                const FitProbeFrame frame = prepareFitProbe(ring.data(), start, N - 1, window.data(), N, weighted.data());
                const double bound = fitProjectionLowerBound(weighted.data(), N, w, frame);
                FitSums sums;
                fitSums(ring.data(), start, N - 1, window.data(), N, w, sums);
                const double projection = std::hypot(sums.xc, sums.xs);
                EXPECT_LE(bound, projection) << "N " << N << ", level " << level << ", w " << w;
                ++cases;
                informative += bound > 0.9 * projection ? 1 : 0;
            }
        }
    }
    EXPECT_GT(informative, cases / 3);

    constexpr std::uint32_t N = 512;
    std::vector<float> ring(N, 0.25f), window(N, 1.0f), weighted(N);
    for (const float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 3e38f}) {
        ring[100] = bad;
        const FitProbeFrame frame = prepareFitProbe(ring.data(), 0, N - 1, window.data(), N, weighted.data());
        EXPECT_FALSE(fitProjectionLowerBound(weighted.data(), N, 0.5, frame) > 0.0) << bad;
    }
}

// One track of the bank at a time, as plain scalar code: the state and the sums must come out
// with the same bits in the lanes.
struct OneTrack {
    float phase, unshiftedPhase, frequency, slope, unshiftedFrequency, correction, unshiftedCorrection;
    float gain, gainStep, gainTarget, voicing, voicingStep, voicingTarget, amplitude, amplitudeStep;
    float low[2], lowStep[2], high[2], highStep[2], offset[2];
    bool pure;
};

void rampOne(float& value, float& step, float target) {
    const float v = value + step;
    value = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    if ((step > 0.0f && value >= target) || (step < 0.0f && value <= target)) {
        value = target;
        step = 0.0f;
    }
}

float wrapOne(float p) { return p > kPiF ? p - kTwoPiF : (p < -kPiF ? p + kTwoPiF : p); }

// The cosine of one turn in 16384 steps, f32, read with linear interpolation.
std::vector<float> oneTurnTable() {
    std::vector<float> table(16385);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = float(std::cos(double(i) * 2.0 * M_PI / 16384.0));
    return table;
}

float tableCos(const std::vector<float>& table, float phase) {
    for (int i = 0; i < 2 && phase < 0.0f; ++i) phase += kTwoPiF;
    for (int i = 0; i < 2 && phase >= kTwoPiF; ++i) phase -= kTwoPiF;
    const float x = phase * 2607.5945f;
    const auto i = std::size_t(x);
    return table[i] + (table[i + 1] - table[i]) * (x - float(i));
}

// The bank in lanes: the state and the sums bit for bit as one track at a time with the table's
// cosine, added in the tracks' order, and the same bits from the plain, 256-bit and 512-bit paths,
// for a pair and a single channel, with tracks that fade in and out, low tracks, pure tones and
// unused lanes.
TEST(SpectralPitchKernels, OscillatorLanesFollowEachTrackOnEveryPath) {
    std::vector<float> cosTable(kCosTableSteps + 1);
    buildCosTable(cosTable.data());
    const std::vector<float> table = oneTurnTable();
    ASSERT_EQ(std::memcmp(cosTable.data(), table.data(), table.size() * sizeof(float)), 0);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), turn(-kPiF, kPiF);
    for (const std::uint32_t channels : {2u, 1u}) {
        OscillatorLanes lanes{};
        std::vector<OneTrack> tracks(13);  // three lanes stay empty
        for (std::uint32_t i = 0; i < tracks.size(); ++i) {
            OneTrack& t = tracks[i];
            t = OneTrack{};
            t.phase = turn(rng);
            t.unshiftedPhase = turn(rng);
            t.frequency = i % 4 == 0 ? 20.0f + 70.0f * unit(rng) : 100.0f + 15000.0f * unit(rng);
            t.slope = 400.0f * (unit(rng) - 0.5f);
            t.unshiftedFrequency = t.frequency * 1.2f;
            t.correction = 1e-4f * (unit(rng) - 0.5f);
            t.unshiftedCorrection = 1e-4f * (unit(rng) - 0.5f);
            t.gain = unit(rng);
            t.gainTarget = i % 3 == 0 ? 0.0f : 1.0f;
            t.gainStep = (t.gainTarget - t.gain) / (100.0f + 900.0f * unit(rng));
            t.voicing = unit(rng);
            t.voicingTarget = i % 5 == 0 ? 0.0f : unit(rng);
            t.voicingStep = (t.voicingTarget - t.voicing) / 700.0f;
            t.amplitude = unit(rng);
            t.amplitudeStep = -1e-4f;
            for (std::uint32_t c = 0; c < 2; ++c) {
                t.low[c] = 0.1f * unit(rng);
                t.lowStep[c] = 1e-5f * (unit(rng) - 0.5f);
                t.high[c] = 0.3f * unit(rng);
                t.highStep[c] = -1e-4f * unit(rng);
                t.offset[c] = turn(rng);
            }
            t.pure = i % 6 == 1;
            lanes.phase[i] = t.phase;
            lanes.unshiftedPhase[i] = t.unshiftedPhase;
            lanes.frequency[i] = t.frequency;
            lanes.frequencySlope[i] = t.slope;
            lanes.unshiftedFrequency[i] = t.unshiftedFrequency;
            lanes.phaseCorrection[i] = t.correction;
            lanes.unshiftedCorrection[i] = t.unshiftedCorrection;
            lanes.gain[i] = t.gain;
            lanes.gainStep[i] = t.gainStep;
            lanes.gainTarget[i] = t.gainTarget;
            lanes.voicing[i] = t.voicing;
            lanes.voicingStep[i] = t.voicingStep;
            lanes.voicingTarget[i] = t.voicingTarget;
            lanes.amplitude[i] = t.amplitude;
            lanes.amplitudeStep[i] = t.amplitudeStep;
            for (std::uint32_t c = 0; c < 2; ++c) {
                lanes.lowAmplitude[c][i] = t.low[c];
                lanes.lowStep[c][i] = t.lowStep[c];
                lanes.highAmplitude[c][i] = t.high[c];
                lanes.highStep[c][i] = t.highStep[c];
                lanes.phaseOffset[c][i] = t.offset[c];
            }
            lanes.pureTone[i] = t.pure ? 1.0f : 0.0f;
        }
        lanes.count = std::uint32_t(tracks.size());
        OscillatorLanes wide = lanes, wider = lanes;
        const bool hasWide = platform::isProcessorFeaturePresent(platform::kProcessorFeatureAvx2);
        const bool hasWider = platform::vectorLevel() == platform::VectorLevel::Avx512;
        const float rate = 48000.0f;
        int wrong = 0;
        for (int n = 0; n < 3000; ++n) {
            const OscillatorStepInput in{cosTable.data(), rate, 0.8f + 1e-5f * float(n), 0.7f, channels};
            OscillatorStepOutput out{}, outWide{}, outWider{};
            stepOscillatorsPlain(lanes, in, out);
            float shifted[2] = {}, unshifted[2] = {}, weight[2] = {}, tone = 0.0f;
            for (OneTrack& t : tracks) {
                rampOne(t.gain, t.gainStep, t.gainTarget);
                rampOne(t.voicing, t.voicingStep, t.voicingTarget);
                const bool high = t.frequency >= 80.0f;
                const float g = (t.gain - 0.5f) * 2.0f;
                const float w = high ? t.voicing : (g < 0.0f ? 0.0f : (g > 1.0f ? 1.0f : g));
                t.amplitude = std::max(0.0f, t.amplitude + t.amplitudeStep);
                for (std::uint32_t c = 0; c < channels; ++c) {
                    t.low[c] = std::max(0.0f, t.low[c] + t.lowStep[c]);
                    t.high[c] = std::max(0.0f, t.high[c] + t.highStep[c]);
                    const float a = high ? t.high[c] : t.low[c];
                    if (w > 0.0f) {
                        shifted[c] += tableCos(table, t.phase + t.offset[c]) * a * w;
                        unshifted[c] += tableCos(table, t.unshiftedPhase + t.offset[c]) * a * w;
                        weight[c] = std::max(weight[c], w * in.tonalFraction);
                    }
                }
                if (t.pure && w > 0.0f) tone = std::max(tone, w);
                t.phase = wrapOne(t.phase + (kTwoPiF * t.frequency * in.pitchRatio / rate + t.correction));
                t.unshiftedPhase =
                    wrapOne(t.unshiftedPhase + (kTwoPiF * t.unshiftedFrequency / rate + t.unshiftedCorrection));
                const float f = t.frequency + t.slope / rate;
                t.frequency = f < 1.0f ? 1.0f : (f > rate * 0.5f - 1.0f ? rate * 0.5f - 1.0f : f);
            }
            for (std::uint32_t c = 0; c < channels; ++c) {
                const float got[] = {out.shifted[c], out.unshifted[c], out.weight[c]};
                const float want[] = {shifted[c], unshifted[c], weight[c]};
                if (std::memcmp(got, want, sizeof got) != 0) ++wrong;
            }
            if (tone != out.toneWeight) ++wrong;
            for (std::uint32_t i = 0; i < tracks.size(); ++i) {
                const OneTrack& t = tracks[i];
                const float got[] = {lanes.phase[i], lanes.unshiftedPhase[i], lanes.frequency[i], lanes.gain[i],
                                     lanes.voicing[i], lanes.amplitude[i], lanes.lowAmplitude[0][i],
                                     lanes.highAmplitude[channels - 1][i]};
                const float want[] = {t.phase, t.unshiftedPhase, t.frequency, t.gain,
                                      t.voicing, t.amplitude, t.low[0], t.high[channels - 1]};
                if (std::memcmp(got, want, sizeof got) != 0) ++wrong;
            }
            if (hasWide) {
                stepOscillatorsWide(wide, in, outWide);
                if (std::memcmp(&out, &outWide, sizeof out) != 0 || std::memcmp(&lanes, &wide, sizeof lanes) != 0)
                    ++wrong;
            }
            if (hasWider) {
                stepOscillatorsWider(wider, in, outWider);
                if (std::memcmp(&out, &outWider, sizeof out) != 0 || std::memcmp(&lanes, &wider, sizeof lanes) != 0)
                    ++wrong;
            }
            if (wrong > 0) {
                ADD_FAILURE() << channels << " channels, sample " << n << ": " << out.shifted[0] << " against "
                              << shifted[0];
                break;
            }
        }
    }
}

// The bank's table cosine: within two turns either side of [0, 2 pi) it is the exact cosine to
// within the table's error; beyond them, at infinity and for NaN it still reads inside the table
// (the sanitizer build sees a read past it).
TEST(SpectralPitchKernels, TheTableCosineReadsOnlyInsideItsTable) {
    const std::vector<float> table = oneTurnTable();  // exactly as long as the table
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        float phase;
        bool withinReach;
    };
    const Case cases[] = {{0.0f, true},           {kPiF, true},          {-kPiF / 2, true},
                          {std::nextafter(kTwoPiF, 0.0f), true},         {kTwoPiF, true},
                          {-2 * kTwoPiF + 0.1f, true},                   {2 * kTwoPiF - 0.1f, true},
                          {3 * kTwoPiF + 1.0f, false},                   {-3 * kTwoPiF, false},
                          {1e30f, false},         {inf, false},          {-inf, false},
                          {nan, false}};
    for (const Case& k : cases) {
        const float got = cosLookup(table.data(), k.phase);
        if (k.withinReach)
            EXPECT_NEAR(got, std::cos(double(k.phase)), 3e-7) << k.phase;
        else
            EXPECT_TRUE(got >= -1.0f && got <= 1.0f) << k.phase;
    }
}

// A spectrum's angles: within one unit of the last place of the exact angle over magnitudes
// from 1e-30 to 1e10, with atan2's signs at the axes and zeros; counts not a multiple of the
// kernels' eight included.
TEST(SpectralPitchKernels, SpectrumAnglesAreAtan2ToTheLastPlace) {
    std::vector<Complex32> v = {{0.0f, 0.0f}, {-0.0f, 0.0f}, {0.0f, -0.0f}, {-0.0f, -0.0f}, {-1.0f, 0.0f},
                                {-1.0f, -0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}, {0.0f, -1.0f}, {-2.0f, 2.0f},
                                {3.0f, -1e-20f}};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), exponent(-30.0f, 10.0f);
    for (int i = 0; i < 100000; ++i) {
        const float scale = std::pow(10.0f, exponent(rng));
        v.push_back({unit(rng) * scale, unit(rng) * scale});
    }
    v.resize(v.size() - 3);  // not a multiple of eight
    std::vector<float> angles(v.size());
    spectrumAngles(v.data(), std::uint32_t(v.size()), angles.data());
    int wrong = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double exact = std::atan2(double(v[i].imag()), double(v[i].real()));
        const float near = float(exact);
        const float ulp = std::nextafter(std::fabs(near), 10.0f) - std::fabs(near);
        const bool ok = std::fabs(double(angles[i]) - exact) <= ulp && std::signbit(angles[i]) == std::signbit(near);
        if (!ok && ++wrong <= 5)
            ADD_FAILURE() << v[i] << ": " << angles[i] << " instead of " << exact;
    }
    EXPECT_EQ(0, wrong);
}

// Unit rotations of turns up to four half turns either way: cos and sin within one unit of the
// last place, exactly 1 + 0i at no turn.
TEST(SpectralPitchKernels, UnitRotationsAreCosAndSinToTheLastPlace) {
    std::vector<float> turns = {0.0f, kTwoPiF / 4.0f, -kTwoPiF / 4.0f, kTwoPiF / 2.0f, -kTwoPiF, 2.0f * kTwoPiF,
                                -2.0f * kTwoPiF};
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-2.0f * kTwoPiF, 2.0f * kTwoPiF);
    for (int i = 0; i < 100001; ++i) turns.push_back(dist(rng));
    std::vector<Complex32> rotations(turns.size());
    unitRotations(turns.data(), std::uint32_t(turns.size()), rotations.data());
    EXPECT_EQ(Complex32(1.0f, 0.0f), rotations[0]);
    auto within = [](float got, double exact) {
        const float near = float(exact);
        return std::fabs(double(got) - exact) <= std::nextafter(std::fabs(near), 10.0f) - std::fabs(near) ||
               std::fabs(double(got) - exact) <= 1e-45;
    };
    int wrong = 0;
    for (std::size_t i = 0; i < turns.size(); ++i) {
        const double c = std::cos(double(turns[i])), s = std::sin(double(turns[i]));
        if (!(within(rotations[i].real(), c) && within(rotations[i].imag(), s)) && ++wrong <= 5)
            ADD_FAILURE() << turns[i] << ": " << rotations[i] << " instead of (" << c << ", " << s << ")";
    }
    EXPECT_EQ(0, wrong);
}

// The plain scans the peak table's searches must agree with: the first held peak within reach,
// else the count; the first slot of the least power (a later equal never replaces it).
std::uint32_t scanNear(const std::vector<float>& frequencies, float f, float reach) {
    for (std::uint32_t i = 0; i < frequencies.size(); ++i)
        if (std::fabs(frequencies[i] - f) <= reach) return i;
    return std::uint32_t(frequencies.size());
}

std::uint32_t scanWeakest(const std::vector<float>& powers) {
    std::uint32_t weakest = 0;
    for (std::uint32_t i = 1; i < powers.size(); ++i)
        if (powers[i] < powers[weakest]) weakest = i;
    return weakest;
}

TEST(SpectralPitchKernels, PeakSlotsPickTheSlotAPlainScanPicks) {
    // Half of an 8 Hz bin: the 0.5 Hz grids below land on the edge exactly.
    constexpr float kReach = 4.0f;
    struct Table {
        std::string name;
        std::vector<float> frequencies, powers, queries;
    };
    // n held peaks two bins apart with distinct powers (37 is prime to 64).
    auto spread = [](std::uint32_t n, std::string name) {
        Table t{std::move(name), {}, {}, {}};
        for (std::uint32_t i = 0; i < n; ++i) {
            t.frequencies.push_back(100.0f + 16.0f * float(i));
            t.powers.push_back(50.0f + float(i * 37 % 64));
        }
        return t;
    };
    std::vector<Table> tables;
    for (std::uint32_t n = 0; n <= PeakSlots::kCapacity; ++n) {
        // Every held peak once, and 0 and 3 Hz: near only the zeros past the count, so none is held.
        Table t = spread(n, "held " + std::to_string(n));
        for (float f : t.frequencies) t.queries.push_back(f + 3.0f);
        t.queries.insert(t.queries.end(), {0.0f, 3.0f, 100.0f + 16.0f * float(n)});
        tables.push_back(std::move(t));
        // The least power held twice, at every pair of slots.
        for (std::uint32_t a = 0; a < n; ++a)
            for (std::uint32_t b = a + 1; b < n; ++b) {
                Table tie = spread(n, "held " + std::to_string(n) + ", least power at " + std::to_string(a) +
                                          " and " + std::to_string(b));
                tie.powers[a] = tie.powers[b] = 1.0f;
                tables.push_back(std::move(tie));
            }
        // Two peaks near 5001 Hz in one group of four, at every pair of its held lanes.
        for (std::uint32_t group = 0; group < n; group += 4)
            for (std::uint32_t a = group; a < n && a < group + 4; ++a)
                for (std::uint32_t b = a + 1; b < n && b < group + 4; ++b) {
                    Table near = spread(n, "held " + std::to_string(n) + ", two near at " + std::to_string(a) +
                                               " and " + std::to_string(b));
                    near.frequencies[a] = 5002.5f;
                    near.frequencies[b] = 4999.5f;
                    near.queries = {5001.0f};
                    tables.push_back(std::move(near));
                }
    }
    // Crowded tables from a fixed seed: frequencies on a 2 Hz grid from 0 Hz, few distinct powers.
    std::mt19937 random(20240611);
    for (int k = 0; k < 300; ++k) {
        Table t{"random " + std::to_string(k), {}, {}, {}};
        const auto n = std::uniform_int_distribution<std::uint32_t>(0, PeakSlots::kCapacity)(random);
        for (std::uint32_t i = 0; i < n; ++i) {
            t.frequencies.push_back(2.0f * float(std::uniform_int_distribution<int>(0, 30)(random)));
            t.powers.push_back(float(std::uniform_int_distribution<int>(1, 6)(random)));
        }
        for (int q = 0; q < 8; ++q)
            t.queries.push_back(0.5f * float(std::uniform_int_distribution<int>(-8, 130)(random)));
        tables.push_back(std::move(t));
    }

    int wrong = 0;
    for (const Table& t : tables) {
        PeakSlots slots;
        for (std::uint32_t i = 0; i < t.frequencies.size(); ++i) slots.set(i, t.frequencies[i], t.powers[i]);
        ASSERT_EQ(t.frequencies.size(), slots.count()) << t.name;
        if (!t.powers.empty() && slots.findWeakest() != scanWeakest(t.powers) && ++wrong <= 5)
            ADD_FAILURE() << t.name << ": weakest " << slots.findWeakest() << " instead of " << scanWeakest(t.powers);
        for (float f : t.queries)
            if (slots.findNear(f, kReach) != scanNear(t.frequencies, f, kReach) && ++wrong <= 5)
                ADD_FAILURE() << t.name << ", near " << f << ": " << slots.findNear(f, kReach) << " instead of "
                              << scanNear(t.frequencies, f, kReach);
    }
    EXPECT_EQ(0, wrong);
}

}  // namespace
}  // namespace zemb
