#include "scene_builders.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tallomir::windows {
namespace {

TEST(ListenerSceneAnalysis, UnitImpulseWithHalfWeight) {
    ListenerScene scene = test::makeMatrixScene(3, 1, 8);
    scene.earNames = {"Only"};
    scene.sources[0].inputWeights = {0.5};
    scene.sources[0].responses = {std::vector<double>(8, 0.0)};
    scene.sources[0].responses[0][0] = 1.0;
    const auto a = analyzeListenerScene(scene);
    ASSERT_TRUE(a.present);
    EXPECT_EQ(0.5, a.peak);
    EXPECT_EQ(0u, a.peakBin);
    EXPECT_EQ(0.5, a.l1Bound);

    scene.scale = 0.5;
    scene.peakGain = 0.5;
    scene.gainBound = 0.5;
    scene.unscaledPeakGain = 1;
    scene.unscaledGainBound = 1;
    scene.peakFrequencyHz = 0;
    EXPECT_TRUE(scene.validate());
}

TEST(ListenerSceneAnalysis, PeakBinFoldsOntoTheLowerHalf) {
    // A cosine at bin 2 of 8 peaks in bins 2 and 6; the first wins, frequency 2 x rate / 8.
    ListenerScene scene = test::makeMatrixScene(3, 1, 8);
    scene.earNames = {"Only"};
    scene.sources[0].inputWeights = {1.0};
    std::vector<double> cosine(8);
    for (int t = 0; t < 8; ++t) cosine[t] = 0.1 * std::cos(2 * M_PI * 2 * t / 8);
    scene.sources[0].responses = {cosine};
    test::fillMatrixSummary(scene, 1.0);
    EXPECT_DOUBLE_EQ(2 * 48000.0 / 8, scene.peakFrequencyHz);
    EXPECT_TRUE(scene.validate());
}

TEST(ListenerSceneAnalysis, SceneRulesRefuseInconsistentScenes) {
    ListenerScene zeroWeights = test::makeMatrixScene(3);
    zeroWeights.sources[0].inputWeights = {0.0, 0.0};
    EXPECT_FALSE(zeroWeights.validate());

    ListenerScene rangeInV4 = test::makeMatrixScene(4);
    rangeInV4.sources[0].tapRange = std::make_pair(std::uint64_t{0}, std::uint64_t{1});
    EXPECT_FALSE(rangeInV4.validate());

    ListenerScene latency = test::makeMatrixScene(7);
    latency.latencySamples = latency.tapCount;
    EXPECT_FALSE(latency.validate());
    latency.latencySamples = latency.tapCount - 1;
    EXPECT_TRUE(latency.validate());
}

TEST(ListenerSceneAnalysis, SmallFunctions) {
    EXPECT_TRUE(summaryValueMatches(1.0, 1.0 + std::ldexp(1.0, -45)));
    EXPECT_FALSE(summaryValueMatches(0.0, 1e-13));
    EXPECT_FALSE(summaryValueMatches(std::nan(""), std::nan("")));

    std::vector<std::complex<double>> six(6, {1.0, 0.0});
    EXPECT_FALSE(fftInPlace(six));
    EXPECT_EQ(std::complex<double>(1.0, 0.0), six[5]);
    std::vector<std::complex<double>> one = {{3.0, -1.0}};
    EXPECT_TRUE(fftInPlace(one));
    EXPECT_EQ(std::complex<double>(3.0, -1.0), one[0]);
    std::vector<std::complex<double>> impulse(4);
    impulse[1] = 1.0;
    ASSERT_TRUE(fftInPlace(impulse));
    EXPECT_NEAR(-1.0, impulse[1].imag(), 1e-15);  // e^(-i pi/2)

    Id32 id{};
    id[0] = 0xab;
    id[31] = 0x0f;
    EXPECT_EQ("ab" + std::string(60, '0') + "0f", formatIdHex(id));
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
              formatIdHex(sha256(std::span<const std::uint8_t>{})));

    EXPECT_TRUE(isUnitVector(0.6f, 0.8f, 0.0f));
    EXPECT_FALSE(isUnitVector(1.0f, 0.0f, 0.0105f));
    EXPECT_TRUE(nearlyEqualRelative(0.0, 0.0));
    EXPECT_FALSE(allFinite({1.0f, std::nanf("")}));
    EXPECT_TRUE(allFinite({}));
}

TEST(ListenerSceneTableAnalysis, WorkedExample) {
    ListenerScene scene = test::makeTableScene(1);
    auto& table = *scene.table;
    scene.sources.resize(1);
    table.sourceFilters.resize(1);
    scene.sources[0].inputWeights = {0.5};
    table.layerLength = 1;
    for (int l = 0; l < 4; ++l) table.layers[l] = {{0.0f}, {0.0f}};
    table.layers[0] = {{1.0f}, {0.5f}};
    auto& filters = table.sourceFilters[0];
    filters.feedOffset = 0;
    filters.feeds = {std::vector<float>{1.0f}, {0.0f}, {0.0f}, {0.0f}};
    filters.segments.clear();
    const auto a = analyzeListenerSceneTable(scene);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(0.5, a.peak);
    EXPECT_EQ(0.0, a.peakFrequency);
    EXPECT_EQ(0.5, a.l1Bound);
}

TEST(ListenerSceneTableAnalysis, SegmentsOnlyUseTheDirectionBound) {
    ListenerScene scene = test::makeTableScene(1);
    for (auto& filters : scene.table->sourceFilters) filters.feeds = {};
    scene.table->alignmentDelay = -1;
    const auto a = analyzeListenerSceneTable(scene);
    ASSERT_TRUE(a.ok);
    // Largest direction L1 (left, last direction) times |weight| x segment L1 of both sources.
    const double left = (0.12 + 0.15 + 0.075) * (0.75 * 0.75 * 2);
    EXPECT_NEAR(left, a.peak, 1e-6);
    EXPECT_EQ(a.peak, a.l1Bound);
    EXPECT_EQ(0.0, a.peakFrequency);
}

}  // namespace
}  // namespace tallomir::windows

namespace tallomir::windows {
namespace {

TEST(ListenerSceneTableAnalysis, FeedsBeyondTheAnalysisBudgetAreRefused) {
    // A few bytes of record can declare a feed far out; its transform would need 2^24 points.
    ListenerScene scene = test::makeTableScene();
    scene.table->sourceFilters[1].feedOffset = 8388600;
    EXPECT_FALSE(analyzeListenerSceneTable(scene).ok);
    scene.table->sourceFilters[1].feedOffset = 60000;
    EXPECT_TRUE(analyzeListenerSceneTable(scene).ok);
}

}  // namespace
}  // namespace tallomir::windows

namespace tallomir::windows {
namespace {

// A record of under a kilobyte can carry 64 weight indices and a feed a million samples out: its
// analysis took 264 transforms of 2^20 points, seconds of processor time, within the memory
// budget. Such a scene is refused for its work, saying why; a smaller one is still analysed.
TEST(ListenerSceneTableAnalysis, WorkBeyondTheAnalysisBudgetIsRefusedWithItsReason) {
    ListenerScene scene = test::makeTableScene(64);
    for (auto& source : scene.sources) source.inputWeights.assign(64, 0.25);
    scene.table->sourceFilters[1].feedOffset = 1000000;
    const TableAnalysis refused = analyzeListenerSceneTable(scene);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.refusal.find("needs 264 transforms of 1048576 points"), std::string::npos) << refused.refusal;
    EXPECT_FALSE(validateListenerSceneTable(scene));

    ListenerScene smaller = test::makeTableScene(16);
    for (auto& source : smaller.sources) source.inputWeights.assign(16, 0.25);
    smaller.table->sourceFilters[1].feedOffset = 60000;
    const TableAnalysis analysed = analyzeListenerSceneTable(smaller);
    EXPECT_TRUE(analysed.ok);
    EXPECT_EQ(analysed.refusal, "");

    scene.table->sourceFilters[1].feedOffset = 8388600;
    EXPECT_NE(analyzeListenerSceneTable(scene).refusal.find("more than the 64 MiB allowed"), std::string::npos);
}

}  // namespace
}  // namespace tallomir::windows
