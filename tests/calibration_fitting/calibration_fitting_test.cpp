/*
 * Fits corrections between two databases on synthetic curves whose true difference is known, and
 * checks that the fit recovers it. curve builds the source and reference reading of one numbered
 * device, pairsFor joins them into pairs, and config keeps the limits small enough for a quick
 * run. Further tests go through the refusals, which come back as a model with a reason, and
 * through the numeric helpers with values worked out by hand.
 */
#include "calibration_fitting/calibration_fitting.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zemb {
namespace {

// What the reference database reads more than the source: a 4 dB bump around 6 kHz,
// nothing within the 500-2000 Hz normalisation band.
float knownCorrection(float hz) {
    // The bump is a Gaussian over octaves with a width of 0.35. One octave away, at 3000 Hz, about
    // 0.07 dB is left, and at 2000 Hz less than 0.001 dB, so normalising the level does not absorb
    // any noticeable part of it.
    const float octaves = std::log2(hz / 6000.0f);
    return 4.0f * std::exp(-octaves * octaves / (2.0f * 0.35f * 0.35f));
}

// The 240 points are evenly spaced in log frequency and include both ends. A higher first
// frequency gives a curve that lacks part of the normalisation band.
std::shared_ptr<Measurement> curve(int device, bool reference, float firstHz = 20.0f, float lastHz = 20000.0f) {
    auto m = makeMeasurement();
    for (int i = 0; i < 240; ++i) {
        const float hz = firstHz * std::pow(lastHz / firstHz, static_cast<float>(i) / 239.0f);
        // Each device its own shape and level; the two databases differ by the known correction
        // plus a small deterministic disagreement.
        float level =
            3.0f * std::sin(std::log(hz) * (0.7f + 0.05f * static_cast<float>(device))) + static_cast<float>(device);
        if (reference) level += knownCorrection(hz) + 0.15f * std::sin(static_cast<float>(device * 7 + i));
        m->frequencies.push_back(hz);
        m->levelsDb.push_back(level);
    }
    return m;
}

SourceRecord record(const char* url) {
    SourceRecord r;
    r.url = url;
    r.rig = RigFamily::Iec711;
    r.category = DeviceKind::Iem;
    r.catalogIdentity = "catalog";
    return r;
}

// Numbering from 100 keeps the names at three digits, so sorting them as text also sorts them by
// number.
std::vector<CalibrationPair> pairsFor(int count) {
    std::vector<CalibrationPair> pairs;
    for (int d = 0; d < count; ++d)
        pairs.push_back(
            {"device " + std::to_string(100 + d), curve(d, false), curve(d, true), 1.0f, DriverType::Dynamic});
    return pairs;
}

CalibrationFitConfig config() {
    CalibrationFitConfig c;
    c.minPairs = 10;
    // This is well above the 14 devices used below, so the regression stays out and the robust
    // average alone gives the correction.
    c.minRegressionPairs = 100;
    c.folds = 5;
    c.gridPoints = 64;
    return c;
}

TEST(CalibrationFitting, RecoversAKnownCorrection) {
    std::vector<CalibrationPair> pairs = pairsFor(14);
    pairs.push_back({"device 100", curve(40, false), curve(40, true), 1.0f, {}});  // a second pair of one device
    // Zero weight here and an empty name in the next pair each exclude the pair. With the repeated
    // device above, 17 pairs still count as 14 devices.
    pairs.push_back({"ignored", curve(50, false), curve(50, true), 0.0f, {}});
    pairs.push_back({"", curve(51, false), curve(51, true), 1.0f, {}});
    int heldOut = 0;
    CalibrationFitConfig c = config();
    c.onHeldOutDevice = [&](const std::string&, std::span<const float> f, std::span<const float>,
                            std::span<const float>, std::span<const float> residual) {
        EXPECT_EQ(f.size(), residual.size());
        ++heldOut;
    };
    const CalibrationModel model =
        fitCalibrationModel(record("https://src.test"), record("https://ref.test"), pairs, c);

    // Each device is held out exactly once over the five folds, and the second pair of "device
    // 100" does not add another call.
    EXPECT_EQ(heldOut, 14);
    EXPECT_EQ(model.pairCount, 14);
    ASSERT_EQ(model.devices.size(), 14u);
    EXPECT_EQ(model.devices.front(), "device 100");
    EXPECT_TRUE(model.accepted) << model.reason;
    EXPECT_EQ(model.reason, "Nested device-held-out validation improves agreement");
    EXPECT_TRUE(model.coefficients.empty());  // too few devices for the regression
    EXPECT_EQ(model.regressionRmse, model.robustRmse);
    EXPECT_LT(model.correctedRmse, 0.5f * model.rawRmse);
    std::string message;
    EXPECT_TRUE(model.validate(message)) << message;
    EXPECT_EQ(model.sourceUrl, "https://src.test/");
    EXPECT_EQ(model.freqsHz.front(), 20.0f);
    EXPECT_EQ(model.freqsHz.back(), 20000.0f);
    ASSERT_EQ(model.bands.size(), 3u);
    EXPECT_GT(model.bands[1].rawRmse, model.bands[1].correctedRmse);

    // The correction where it matters is the one the devices were built with.
    for (std::size_t k = 0; k < model.freqsHz.size(); ++k) {
        const float f = model.freqsHz[k];
        // This range is the middle band, where the bump lies. The tolerance of 0.3 dB leaves room
        // for the 0.15 dB disagreement built into the curves.
        if (f >= 3000.0f && f < 8000.0f) {
            EXPECT_TRUE(model.frequencyEnabled[k]) << f;
            EXPECT_NEAR(model.correctionDb[k], knownCorrection(f), 0.3f) << f;
        }
    }
    // Applied to a device the fit never saw, it brings the source to the reference.
    const auto unseen = curve(77, false), unseenReference = curve(77, true);
    const std::vector<float> correction = model.correctionFor(unseen->curve());
    for (std::size_t i = 0; i < unseen->frequencies.size(); ++i)
        if (unseen->frequencies[i] > 3000.0f && unseen->frequencies[i] < 8000.0f) {
            EXPECT_NEAR(unseen->levelsDb[i] + correction[i], unseenReference->levelsDb[i], 0.5f);
        }
}

TEST(CalibrationFitting, RefusalsCarryTheirReason) {
    SourceRecord headphone = record("https://ref.test");
    headphone.category = DeviceKind::Headphone;
    SourceRecord unknownRig = record("https://ref.test");
    unknownRig.rig = RigFamily::Unknown;
    SourceRecord noNative = record("https://ref.test");
    noNative.nativeCalibrationName = "factory";
    CalibrationFitConfig badGrid = config();
    badGrid.gridPoints = 15;
    CalibrationFitConfig oneFold = config();
    // A single fold would hold out every device at once and leave none to fit.
    oneFold.folds = 1;
    CalibrationFitConfig planar = config();
    // The pairs are all Dynamic, so this filter leaves 0 of 12.
    planar.driver = DriverType::Planar;
    std::vector<CalibrationPair> narrow = pairsFor(10);
    // One curve of the ten starts at 800 Hz and misses the lower part of the band, and the whole
    // fit is refused for it.
    narrow[3].source = curve(3, false, 800.0f, 20000.0f);

    struct Case {
        SourceRecord reference;
        CalibrationFitConfig config;
        std::vector<CalibrationPair> pairs;
        std::string reason;
    };
    const Case cases[] = {
        {headphone, config(), pairsFor(10), "Matching device categories must be confirmed"},
        {unknownRig, config(), pairsFor(10), "Measurement rigs must be identified before accepting a conversion"},
        {noNative, config(), pairsFor(10), "The source's declared native calibration is unavailable"},
        {record("https://ref.test"), badGrid, pairsFor(10), "Invalid fitting configuration"},
        {record("https://ref.test"), oneFold, pairsFor(10), "Invalid fitting configuration"},
        {record("https://ref.test"), config(), pairsFor(9), "Needs 10 independent compatible devices; found 9"},
        {record("https://ref.test"), planar, pairsFor(12), "Needs 10 independent compatible devices; found 0"},
        {record("https://ref.test"), config(), narrow, "Pairs lack the shared 500–2000 Hz normalization range"},
    };
    for (const Case& c : cases) {
        const CalibrationModel model = fitCalibrationModel(record("https://src.test"), c.reference, c.pairs, c.config);
        EXPECT_EQ(model.reason, c.reason);
        EXPECT_FALSE(model.accepted);
        // A refused model has no id, so callers can tell it from a fitted one without reading the
        // reason text.
        EXPECT_TRUE(model.id.empty());
    }
    CalibrationFitConfig cancelled = config();
    cancelled.isCancelled = [] { return true; };
    const CalibrationModel model =
        fitCalibrationModel(record("https://src.test"), record("https://ref.test"), pairsFor(10), cancelled);
    EXPECT_EQ(model.reason, "Cancelled");
    // Cancelling takes effect after the grid and the uncorrected error are computed, so both are
    // filled in on the returned model.
    EXPECT_EQ(model.freqsHz.size(), 64u);
    EXPECT_GT(model.rawRmse, 0.0f);
}

TEST(CalibrationFitting, SmallOperations) {
    EXPECT_EQ(robustWeightedAverage({}), 0.0f);
    EXPECT_EQ(robustWeightedAverage({{2.5f, 1.0f}}), 2.5f);
    // Equal values have no spread at all, and the average must still come out as the value itself
    // and not as NaN.
    EXPECT_EQ(robustWeightedAverage({{1.0f, 1.0f}, {1.0f, 2.0f}, {1.0f, 1.0f}}), 1.0f);
    // One wild value barely moves the robust average, unlike the mean.
    EXPECT_NEAR(robustWeightedAverage({{0.0f, 1.0f}, {0.1f, 1.0f}, {-0.1f, 1.0f}, {0.05f, 1.0f}, {30.0f, 1.0f}}), 0.0f,
                0.2f);

    EXPECT_EQ(calibrationBandOf(2999.0f), 0);
    EXPECT_EQ(calibrationBandOf(3000.0f), 1);
    EXPECT_EQ(calibrationBandOf(8000.0f), 2);
    // Comparisons with NaN are false, so it falls through both limits into the last band.
    EXPECT_EQ(calibrationBandOf(std::nanf("")), 2);
    // A zero weight gives 0 instead of a division by zero; the next line is the square root of 8 /
    // 2.
    EXPECT_EQ(rootMeanOf(4.0, 0.0), 0.0f);
    EXPECT_EQ(rootMeanOf(8.0, 2.0), 2.0f);

    NormalEquations singular{};
    // A system with no data gives zero coefficients and not NaN.
    EXPECT_EQ(solveRidgeSystem(singular), (std::array<float, 6>{}));
    // y = 2 + 0.5 x at the centre feature; the ridge shrinks the slope only.
    NormalEquations matrix{};
    // The x values are symmetric around zero, so constant and slope do not influence each other.
    // Their squares sum to 5740 and the ridge adds 10, which shrinks the slope from 0.5 to about
    // 0.4991.
    for (int i = -20; i <= 20; ++i) {
        const float x = static_cast<float>(i);
        accumulateNormalEquations(matrix, {1.0f, 0.0f, 0.0f, x, 0.0f, 0.0f}, 2.0f + 0.5f * x, 1.0f);
    }
    const std::array<float, 6> c = solveRidgeSystem(matrix);
    EXPECT_NEAR(c[0], 2.0f, 1e-4f);
    EXPECT_NEAR(c[3], 0.5f * 5740.0f / 5750.0f, 1e-4f);
}

}  // namespace
}  // namespace zemb
