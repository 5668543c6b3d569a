/*
 * Feeds synthetic captures to a ResonanceAnalyzer and checks what it reports, from single-frame
 * candidates up to the ranked list. The main tests hand `process` one capture after another and
 * ask for `results` after each, with every capture a new noisy recording of the same system.
 * Others call `findResonanceCandidates` on the spectra left by the last accepted capture, so
 * `process` has to succeed before they are read. Refused input, the shape of the grid and the tilt
 * fit are tested separately.
 */
#include "audio_services/resonance_analyzer.hpp"
#include "resonance_signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zemb {
namespace {

// The width of a planted peak between the points 3 dB below its top.
double minus3DbWidth(const test::PlantedPeak& peak) {
    // At its centre the section's magnitude is its full gain, so dividing by the square root of 2
    // sets the level 3 dB lower. An 18 dB peak has magnitude 7.94 and a threshold of 5.62.
    const double top = test::peakingMagnitude(peak, peak.hz) / std::sqrt(2.0);
    // Both edges start at the centre and walk outward in steps of 0.01 % until the magnitude
    // reaches the threshold. The peak needs a gain above about 3 dB: far from its centre the
    // magnitude tends to 1, and a threshold below that would never be reached.
    double low = peak.hz, high = peak.hz;
    while (test::peakingMagnitude(peak, low) > top) low *= 0.9999;
    while (test::peakingMagnitude(peak, high) > top) high *= 1.0001;
    // For 5200 Hz, 18 dB and Q 12 this is about 156 Hz, well below the 433 Hz that frequency
    // divided by Q gives.
    return high - low;
}

// Analyses one new measurement per frame, as the service hands over captures; the last frame's
// results.
std::vector<ResonanceResult> analyse(ResonanceAnalyzer& analyzer, const std::vector<test::PlantedPeak>& peaks,
                                     int frames) {
    std::vector<ResonanceResult> results;
    for (int f = 0; f < frames; ++f) {
        // The frame number is the noise seed, so the peaks stay put from frame to frame while the
        // noise changes, and a rerun repeats the same captures.
        EXPECT_TRUE(analyzer.process(test::measuredResponse(peaks, static_cast<std::uint32_t>(f)), 48000.0f));
        results = analyzer.results(8);
    }
    return results;
}

// The planted peaks go from strongest to weakest, so their order in the array is also the ranking
// expected from the detector.
TEST(ResonanceDetection, FindsPlantedPeaksRankedByStrength) {
    const std::vector<test::PlantedPeak> planted{{5200.0, 18.0, 12.0}, {8300.0, 14.0, 15.0}, {13100.0, 10.0, 20.0}};
    ResonanceAnalyzer analyzer;
    const auto results = analyse(analyzer, planted, 8);
    ASSERT_FALSE(results.empty());

    // The list is ordered by confidence (then prominence), best first.
    for (std::size_t i = 1; i < results.size(); ++i) EXPECT_GE(results[i - 1].confidence, results[i].confidence);
    // Holds each planted peak's position in the result list, in planting order; the checks below
    // use it to compare ranks and to get back to the matching result.
    std::vector<std::size_t> rank;
    for (const auto& peak : planted) {
        // A match may lie up to 2 % away, which is 104 Hz at 5200 Hz and far less than the
        // distance between planted peaks.
        auto found = std::find_if(results.begin(), results.end(), [&](const ResonanceResult& r) {
            return std::fabs(r.frequencyHz / peak.hz - 1.0) < 0.02;
        });
        // Has to stop the test, because the iterator is dereferenced just below.
        ASSERT_NE(found, results.end()) << peak.hz;
        rank.push_back(static_cast<std::size_t>(found - results.begin()));
        EXPECT_GT(found->prominenceDb, 3.0f) << peak.hz;
        // Zero marks a result without a refined peak. The weakest peak may stay unrefined; the two
        // strong ones are required to be refined further down.
        if (found->refinedPeakHz > 0.0f) {
            EXPECT_NEAR(found->refinedPeakHz / peak.hz, 1.0, 0.02) << peak.hz;
        }
    }
    // The strongest planted peak ranks first, and the weaker ones follow in order.
    EXPECT_EQ(rank[0], 0u);
    EXPECT_LT(rank[0], rank[1]);
    EXPECT_LT(rank[1], rank[2]);
    // The two strong peaks are narrow and refined: their -3 dB widths are the planted ones'.
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& r = results[rank[i]];
        EXPECT_FALSE(r.broad) << planted[i].hz;
        EXPECT_GT(r.refinedPeakHz, 0.0f) << planted[i].hz;
        const double width = minus3DbWidth(planted[i]);
        // The tolerance scales with the width: about 39 Hz either way for the first peak and 64 Hz
        // for the second.
        EXPECT_NEAR(r.widthHz, width, 0.25 * width) << planted[i].hz;
    }
}

// The captures still carry the falling tilt and the recording noise, so this guards against false
// detections from either.
TEST(ResonanceDetection, NothingInAResponseWithoutResonances) {
    ResonanceAnalyzer analyzer;
    const auto results = analyse(analyzer, {}, 8);
    // Each unexpected result fails with its own values, which tells more than a failed check for
    // an empty list.
    for (const auto& r : results)
        ADD_FAILURE() << r.frequencyHz << " Hz broad " << int(r.broad) << " confidence " << r.confidence
                      << " prominence " << r.prominenceDb << " presence " << r.presence;
}

TEST(ResonanceDetection, BadCapturesAreRefused) {
    ResonanceAnalyzer analyzer;
    // Long enough to be accepted, so in the calls that pass the whole buffer the sample rate alone
    // is the reason for refusal.
    std::vector<float> samples(4096, 0.0f);
    EXPECT_FALSE(analyzer.process({}, 48000.0f));
    EXPECT_FALSE(analyzer.process(std::span(samples.data(), 63), 48000.0f));
    EXPECT_FALSE(analyzer.process(samples, 4000.0f));
    EXPECT_FALSE(analyzer.process(samples, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(analyzer.process(samples, std::numeric_limits<float>::infinity()));
    // A refused capture must not count as a frame, or it would age the detector's memory without
    // adding a measurement.
    EXPECT_EQ(analyzer.detector().frameCount(), 0u);
    EXPECT_TRUE(analyzer.results(8).empty());

    // NaN and infinite samples count as silence: the frame is analysed and finds nothing.
    std::fill(samples.begin(), samples.end(), std::numeric_limits<float>::quiet_NaN());
    samples[7] = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(analyzer.process(samples, 48000.0f));
    EXPECT_EQ(analyzer.detector().frameCount(), 1u);
    EXPECT_TRUE(analyzer.results(8).empty());
    // Silence reads exactly the floor, hence the comparison without tolerance.
    for (float v : analyzer.interpolatedSpectrum()) EXPECT_EQ(v, -120.0f);
}

TEST(ResonanceDetection, GridAndMemoryShape) {
    ResonanceAnalyzer analyzer;
    // The grid has 192 points per octave from 30 Hz up. Its last index, 1801, lies 9.38 octaves
    // higher, which gives the 19991 Hz checked below.
    EXPECT_EQ(analyzer.grid().size(), 1802u);
    EXPECT_FLOAT_EQ(analyzer.grid().front(), 30.0f);
    EXPECT_NEAR(analyzer.grid().back(), 19991.0f, 1.0f);
    EXPECT_EQ(analyzer.detector().memoryBin(20000.0f), 478);
    // A frequency below the grid still gets a valid bin, the first one, instead of a negative
    // index.
    EXPECT_EQ(analyzer.detector().memoryBin(5.0f), 0);
    std::vector<float> quiet(8192, 0.0f);
    // One small impulse keeps the capture from being pure silence.
    quiet[0] = 1e-3f;
    ASSERT_TRUE(analyzer.process(quiet, 48000.0f));
    EXPECT_EQ(analyzer.detector().cells().size(), 960u);
}

TEST(ResonanceDetection, SineInsideAndBelowTheDetectionBand) {
    // A half-scale sine with noise about 74 dB below it. The generator restarts from the same
    // nonzero state on each call, so both sines get identical noise; a zero state would stay zero
    // forever.
    auto sineFrames = [](double hz) {
        std::vector<float> x(16384);
        std::uint32_t state = 99;
        for (std::size_t i = 0; i < x.size(); ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            x[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * hz * i / 48000.0)) +
                   1e-4f * ((state + 0.5f) * (2.0f / 4294967296.0f) - 1.0f);
        }
        return x;
    };
    ResonanceAnalyzer analyzer;
    const auto high = sineFrames(6000.0);
    ASSERT_TRUE(analyzer.process(high, 48000.0f));
    // Candidates come from this single frame, so the test needs no run of frames before something
    // is listed.
    const auto peaks = findResonanceCandidates(analyzer.grid(), analyzer.bandPeakSpectrum(),
                                               analyzer.interpolatedSpectrum(), ResonanceDetectorConfig{});
    // The tolerance is one grid step, a 1/192 octave or about 22 Hz at 6 kHz. Broad candidates
    // don't count as finding the sine.
    const auto near6k = std::find_if(peaks.begin(), peaks.end(), [](const ResonanceCandidate& c) {
        return !c.broad && std::fabs(c.frequencyHz - 6000.0f) < 6000.0f * (std::exp2(1.0f / 192.0f) - 1.0f);
    });
    EXPECT_NE(near6k, peaks.end());

    // The same analyzer takes the second sine, so its spectra must be replaced entirely; the
    // strong 2 kHz peak may not appear as a candidate.
    const auto low = sineFrames(2000.0);
    ASSERT_TRUE(analyzer.process(low, 48000.0f));
    for (const auto& c : findResonanceCandidates(analyzer.grid(), analyzer.bandPeakSpectrum(),
                                                 analyzer.interpolatedSpectrum(), ResonanceDetectorConfig{}))
        EXPECT_GE(c.frequencyHz, 3900.0f);
}

// Three of the twenty points lie at -200, under the -110 floor, and would drag the fit down if
// they were counted.
TEST(ResonanceTilt, MedianHeightAndFixedSlope) {
    std::vector<float> L, A;
    for (int i = 0; i < 20; ++i) {
        L.push_back(10.0f + i * 0.1f);
        A.push_back(i < 3 ? -200.0f : -20.0f - 7.0f * (L.back() - 10.0f));
    }
    std::vector<float> kept;
    const auto [intercept, slope] = fitSpectralTilt(L, A, -110.0f, -7.0f, kept);
    // The slope is handed in and returned as it is, so it must match exactly; the fit finds the
    // intercept alone.
    EXPECT_EQ(slope, -7.0f);
    // The line passes through the median level at the mean log frequency of the kept points.
    EXPECT_NEAR(intercept + slope * 11.1f, -20.0f - 7.0f * 1.1f, 0.1f);
    // Seven of these ten points are above the floor, too few for a fit, and both values come back
    // as zero.
    const auto none = fitSpectralTilt(std::span(L.data(), 10), std::span(A.data(), 10), -110.0f, -7.0f, kept);
    EXPECT_EQ(none.first, 0.0f);
    EXPECT_EQ(none.second, 0.0f);
}

}  // namespace
}  // namespace zemb
