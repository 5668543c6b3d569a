#include "graph/gradient_curve.hpp"
#include "graph/graph_capture_validation.hpp"
#include "graph/headroom.hpp"
#include "graph/measurement_average.hpp"
#include "graph/microphone_presets.hpp"
#include "graph/over_level_regions.hpp"
#include "measurements/measurement_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace zemb {
namespace {

TEST(Headroom, AutoPreampAndStatusCases) {
    const std::vector<float> empty;
    EXPECT_EQ(autoPreampDb(empty, 0.0f), 0.0f);
    const HeadroomStatus e = headroomStatus(empty, -3.0f, 0.0f, 0.05f);
    EXPECT_FLOAT_EQ(e.peakDb, -3.0f);
    EXPECT_FLOAT_EQ(e.headroomDb, 3.0f);
    EXPECT_EQ(e.autoPreampDb, 0.0f);
    EXPECT_EQ(e.status, 1);

    struct Case {
        float peak;
        float preamp;
        float expectedAuto;
        int expectedStatus;
    } cases[] = {
        {-2.0f, 0.0f, 0.0f, 0},  // under the limit: never a boost
        {3.04f, -3.1f, -3.1f, 0},      {3.0f, -3.0f, -3.0f, 0},
        {2.9999998f, -3.0f, -3.0f, 0}, {0.05f, 0.0f, -0.1f, 0},  // not strictly over limit + margin
        {0.06f, 0.0f, -0.1f, 2},       {2.9f, -3.0f, -2.9f, 1},  // -2.9 - 0.05 > -3.0: wasted headroom
        {2.9f, -2.94f, -2.9f, 0},
    };
    for (const Case& c : cases) {
        const std::vector<float> curve{-5.0f, c.peak, c.peak - 1.0f};
        EXPECT_FLOAT_EQ(autoPreampDb(curve, 0.0f), c.expectedAuto) << c.peak;
        EXPECT_EQ(headroomStatus(curve, c.preamp, 0.0f, 0.05f).status, c.expectedStatus) << c.peak << " " << c.preamp;
    }

    const std::vector<float> nanFirst{NAN, 10.0f};
    EXPECT_EQ(autoPreampDb(nanFirst, 0.0f), 0.0f);
    const HeadroomStatus n = headroomStatus(nanFirst, 0.0f, 0.0f, 0.05f);
    EXPECT_TRUE(std::isnan(n.peakDb));
    EXPECT_NE(n.status, 2);
}

TEST(Headroom, ProfileStatusUsesTheOutputCurve) {
    const std::vector<float> band{1.0f, 2.0f};
    const std::vector<float> quiet{-1.0f, 0.04f};
    const HeadroomStatus r = profileHeadroomStatus(band, 0.0f, quiet, 0.0f);
    EXPECT_EQ(r.status, 0);  // the band curve alone would clip
    EXPECT_FLOAT_EQ(r.peakDb, 0.04f);
    EXPECT_FLOAT_EQ(r.autoPreampDb, -2.0f);
    EXPECT_EQ(profileHeadroomStatus(band, -5.0f, quiet, 0.0f).status, 1);
    const std::vector<float> loud{0.2f};
    EXPECT_EQ(profileHeadroomStatus(std::vector<float>{}, 0.0f, loud, 0.0f).status, 2);
    EXPECT_EQ(profileHeadroomStatus(std::vector<float>{}, 0.0f, loud, 0.0f).autoPreampDb, 0.0f);
}

TEST(OverLevelRegions, CrossingsAndEdges) {
    std::vector<FrequencyRange> out;
    const std::vector<float> f{100.0f, 400.0f, 1600.0f};
    findOverLevelRegions(f, std::vector<float>{-1, -1, -1}, out, 0.0f);
    EXPECT_TRUE(out.empty());
    findOverLevelRegions(f, std::vector<float>{1, 1, 1}, out, 0.0f);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FLOAT_EQ(out[0].lowHz, 100.0f);
    EXPECT_FLOAT_EQ(out[0].highHz, 1600.0f);
    findOverLevelRegions(f, std::vector<float>{0.05f, 0.05f, 0.05f}, out, 0.0f);
    EXPECT_TRUE(out.empty());

    // t = 0.5 between 100 and 400 Hz: 200 Hz on the log axis.
    findOverLevelRegions(std::vector<float>{100.0f, 400.0f}, std::vector<float>{-0.95f, 1.05f}, out, 0.0f);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].lowHz, 200.0f, 1e-3);
    EXPECT_FLOAT_EQ(out[0].highHz, 400.0f);

    // Nearly equal levels around the limit cross halfway.
    findOverLevelRegions(std::vector<float>{100.0f, 400.0f}, std::vector<float>{-1e-12f, 1e-12f}, out, -0.05f);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].lowHz, 200.0f, 1e-3);

    // The same crossing placed linearly in Hz for the segment runs: 250 Hz.
    CurvePieces runs;
    findOverLevelRuns(std::vector<float>{100.0f, 400.0f}, std::vector<float>{5.0f, 9.0f},
                      std::vector<float>{-0.95f, 1.05f}, 0.0f, runs);
    ASSERT_EQ(runs.count(), 1u);
    ASSERT_EQ(runs.piece(0).size(), 2u);
    EXPECT_NEAR(runs.piece(0)[0].hz, 250.0f, 1e-3);
    EXPECT_NEAR(runs.piece(0)[0].db, 7.0f, 1e-5);

    // One over-level sample between two crossings: crossing, sample, crossing.
    findOverLevelRuns(std::vector<float>{100, 200, 300}, std::vector<float>{0, 1, 0}, std::vector<float>{-1, 1, -1},
                      0.0f, runs);
    ASSERT_EQ(runs.count(), 1u);
    EXPECT_EQ(runs.piece(0).size(), 3u);
    EXPECT_FLOAT_EQ(runs.piece(0)[1].hz, 200.0f);
}

TEST(OverLevelRegions, RangePolylinesOnTheProjectedCurve) {
    const PlotColumns plot{0.0f, 300.0f, 10.0f, 10000.0f};  // 100 px per decade
    EXPECT_FLOAT_EQ(plot.columnOf(100.0f), 100.0f);
    const std::vector<float> xs{0, 100, 200, 300}, ys{10, 20, 30, 40};
    CurvePieces lines;
    const std::vector<FrequencyRange> ranges{{1.0f, 5.0f},          // wholly below the viewport: skipped
                                             {50.0f, 500.0f},       // cut inside the curve
                                             {1000.0f, 1000.5f},    // narrower than a pixel
                                             {5000.0f, 50000.0f}};  // cut at the viewport's edge
    buildRangePolylines(xs, ys, ranges, plot, lines);
    ASSERT_EQ(lines.count(), 3u);
    ASSERT_EQ(lines.piece(0).size(), 3u);  // 50 Hz edge, the point at 100 px, 500 Hz edge
    EXPECT_NEAR(lines.piece(0)[0].hz, 69.897f, 1e-3);
    EXPECT_NEAR(lines.piece(0)[0].db, 16.9897f, 1e-3);
    EXPECT_FLOAT_EQ(lines.piece(0)[1].hz, 100.0f);
    ASSERT_EQ(lines.piece(1).size(), 3u);  // one pixel around 200 px, with the point at 200 px
    EXPECT_NEAR(lines.piece(1).back().hz - lines.piece(1).front().hz, 1.0f, 1e-3);
    EXPECT_FLOAT_EQ(lines.piece(2).back().hz, 300.0f);
}

TEST(GradientCurve, ColoursTableAndPairAlphas) {
    const GradientSettings s;
    EXPECT_EQ(gradientColorAt(s, 0.0f), s.lowColor);
    EXPECT_EQ(gradientColorAt(s, 0.47f), s.lowColor);
    EXPECT_EQ(gradientColorAt(s, 6.0f), s.midColor);
    EXPECT_EQ(gradientColorAt(s, 11.52f), s.highColor);
    EXPECT_EQ(gradientColorAt(s, 50.0f), s.highColor);

    GradientSettings outside = s;
    outside.midValue = 20.0f;
    EXPECT_EQ(gradientColorAt(outside, 11.9999f), s.midColor);
    GradientSettings half = s;
    half.opacity = 0.5f;
    EXPECT_EQ(gradientColorAt(half, 3.0f).a, 127);
    half.opacity = 2.0f;
    EXPECT_EQ(gradientColorAt(half, 3.0f).a, 255);
    half.opacity = NAN;
    EXPECT_EQ(gradientColorAt(half, 3.0f).a, 255);

    GradientTable table;
    EXPECT_TRUE(table.prepare(s));
    EXPECT_FALSE(table.prepare(s));
    GradientSettings hotter = s;
    hotter.highColor = Color{255, 0, 0, 255};
    EXPECT_TRUE(table.prepare(hotter));
    EXPECT_EQ(table.entries[255], (Color{255, 0, 0, 255}));
    EXPECT_EQ(GradientTable::indexOf(s, 99.0f), 255u);
    EXPECT_EQ(GradientTable::indexOf(s, -99.0f), 0u);

    std::vector<std::uint32_t> colors;
    table.prepare(s);
    const std::vector<float> columns{0.0f, 100.0f}, values{0.0f, 12.0f}, points{0.0f, 50.0f, 100.0f};
    gradientPointColors(points, columns, values, s, table, colors);
    ASSERT_EQ(colors.size(), 3u);
    EXPECT_EQ(colors[0], s.lowColor.packed());
    EXPECT_EQ(colors[1], table.entries[128].packed());
    EXPECT_EQ(colors[2], s.highColor.packed());

    const ResponsePairAlphas mid = responsePairAlphas(0.5f);
    EXPECT_EQ(mid.secondaryFill, 31);
    EXPECT_EQ(mid.primaryFill, 33);
    EXPECT_EQ(mid.secondaryLine, 141);
    EXPECT_EQ(mid.primaryLine, 147);
    EXPECT_EQ(responsePairAlphas(-1.0f).secondaryLine, 210);
    EXPECT_EQ(responsePairAlphas(3.0f).primaryLine, 222);
    EXPECT_EQ(Color{}.packed(), 0xFF000000u);
}

TEST(GraphCaptureValidation, GroupsInOrder) {
    std::string message;
    GraphCaptureSettings s;
    EXPECT_TRUE(validateGraphCaptureSettings(s, message));
    EXPECT_TRUE(message.empty());

    const std::string size = "Image must fit the 256 MiB RGBA image budget and 16384-pixel renderer extent.";
    const std::string viewport =
        "Enter increasing, finite frequency and level bounds (1\u2013100000 Hz, \u2212200\u2013200 dB).";
    const std::string presentation = "Invalid padding, text/line size, background or normalization frequency.";
    const std::string highlight = "Highlighted regions need increasing Hz bounds and opacity from 0 to 1.";
    struct Case {
        const char* name;
        void (*change)(GraphCaptureSettings&);
        std::string expected;
    } cases[] = {
        {"exactly 256 MiB",
         [](GraphCaptureSettings& c) {
             c.width = 16384;
             c.height = 4096;
         },
         ""},
        {"over budget",
         [](GraphCaptureSettings& c) {
             c.width = 16384;
             c.height = 4097;
         },
         size},
        {"too wide",
         [](GraphCaptureSettings& c) {
             c.width = 16385;
             c.height = 1;
         },
         size},
        {"largest values a file can hold",
         [](GraphCaptureSettings& c) { c.width = c.height = std::numeric_limits<std::int32_t>::max(); }, size},
        {"smallest values a file can hold",
         [](GraphCaptureSettings& c) { c.width = c.height = std::numeric_limits<std::int32_t>::min(); }, size},
        {"widest viewport",
         [](GraphCaptureSettings& c) {
             c.viewport.viewport = {1, 100000, -200, 200};
         },
         ""},
        {"half hertz", [](GraphCaptureSettings& c) { c.viewport.viewport.minHz = 0.5f; }, viewport},
        {"empty range", [](GraphCaptureSettings& c) { c.viewport.viewport.maxHz = c.viewport.viewport.minHz; },
         viewport},
        {"nan padding", [](GraphCaptureSettings& c) { c.padding = NAN; }, presentation},
        {"size reported first",
         [](GraphCaptureSettings& c) {
             c.padding = NAN;
             c.width = 0;
         },
         size},
        {"background 3", [](GraphCaptureSettings& c) { c.background = 3; }, presentation},
        {"negative background", [](GraphCaptureSettings& c) { c.background = -1; }, presentation},
        {"normalisation off at 0 Hz", [](GraphCaptureSettings& c) { c.normalize.hz = 0.0f; }, presentation},
        {"flat highlight",
         [](GraphCaptureSettings& c) {
             c.highlights = {{"Region", 100, 100, 1}};
         },
         highlight},
        {"good highlight",
         [](GraphCaptureSettings& c) {
             c.highlights = {{"Region", 100, 101, 1}};
         },
         ""},
    };
    for (const auto& c : cases) {
        GraphCaptureSettings changed;
        c.change(changed);
        EXPECT_EQ(validateGraphCaptureSettings(changed, message), c.expected.empty()) << c.name;
        EXPECT_EQ(message, c.expected) << c.name;
    }

    auto withIds = [](std::vector<std::string> ids) {
        GraphCaptureSource source;
        for (auto& id : ids) {
            GraphCaptureCurve curve;
            curve.id = std::move(id);
            source.curves.push_back(std::move(curve));
        }
        return source;
    };
    EXPECT_TRUE(validateCaptureSelection(GraphCaptureSource{}, message));
    EXPECT_TRUE(validateCaptureSelection(withIds({"a", "b"}), message));
    EXPECT_FALSE(validateCaptureSelection(withIds({"a", "a"}), message));
    EXPECT_FALSE(validateCaptureSelection(withIds({""}), message));
}

std::shared_ptr<Measurement> member(std::vector<float> f, std::vector<float> l, std::string name = "m") {
    auto m = makeMeasurement();
    m->name = std::move(name);
    m->frequencies = std::move(f);
    m->levelsDb = std::move(l);
    return m;
}

TEST(MeasurementAverage, MembersRangeAndGrid) {
    // One member: points above 25 kHz dropped, the reference point added at 0 dB.
    std::vector<std::shared_ptr<Measurement>> one{member({20, 500, 2000, 30000}, {1, 2, 4, 9}, "solo")};
    const auto a = averageMeasurements(one, 1000.0f);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->name, "solo");
    EXPECT_EQ(a->frequencies, (std::vector<float>{20, 500, 1000, 2000}));
    EXPECT_NEAR(a->levelsDb[2], 0.0f, 1e-6);
    EXPECT_TRUE(a->id.empty());

    // Overlap only; a shared frequency once; invalid members left out of the count.
    std::vector<std::shared_ptr<Measurement>> several{member({20, 1000, 20000}, {0, 0, 0}),
                                                      member({10, 1000, 25000}, {2, 2, 2}), member({10}, {0}),
                                                      member({10, 20}, {NAN, 0}), nullptr};
    several[1]->rightLevelsDb = {9, 9, 9};
    const auto b = averageMeasurements(several, 1000.0f);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->name, "2 measurements (average)");
    EXPECT_EQ(b->frequencies.front(), 20.0f);
    EXPECT_EQ(b->frequencies.back(), 20000.0f);
    EXPECT_EQ(std::count(b->frequencies.begin(), b->frequencies.end(), 1000.0f), 1);
    EXPECT_TRUE(b->rightLevelsDb.empty());

    std::vector<std::shared_ptr<Measurement>> apart{member({20, 100}, {0, 0}), member({200, 400}, {0, 0})};
    EXPECT_FALSE(averageMeasurements(apart, 1000.0f));
}

TEST(MeasurementAverage, RealFixturesOnACommonGridNormalisedAt1k) {
    std::vector<std::shared_ptr<Measurement>> members;
    const std::filesystem::path folder = std::filesystem::path(ZEMB_FIXTURES_DIR);
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".csv" && entry.path().filename().string().rfind("target-", 0) != 0)
            members.push_back(loadMeasurementFileDefaults(entry.path()));
    ASSERT_GE(members.size(), 6u);
    const auto average = averageMeasurements(members, 1000.0f);
    ASSERT_TRUE(average);
    EXPECT_TRUE(average->hasValidCurve());
    EXPECT_EQ(average->name, std::to_string(members.size()) + " measurements (average)");
    const auto at1k = std::find(average->frequencies.begin(), average->frequencies.end(), 1000.0f);
    ASSERT_NE(at1k, average->frequencies.end());
    EXPECT_NEAR(average->levelsDb[static_cast<std::size_t>(at1k - average->frequencies.begin())], 0.0f, 1e-4);
    // At a frequency every member has, the average is the mean of the normalised members.
    const float f = members[0]->frequencies[100];
    float sum = 0.0f;
    for (const auto& m : members)
        sum += curveValueAt(m->frequencies, m->levelsDb, f) - curveValueAt(m->frequencies, m->levelsDb, 1000.0f);
    EXPECT_NEAR(curveValueAt(average->frequencies, average->levelsDb, f), sum / members.size(), 1e-3);
}

TEST(MicrophonePresets, MatchingAndTiming) {
    const std::vector<std::string> devices{"A", "", "B", "A"};
    const std::vector<std::string> presets{"B", "A", "A"};
    auto result = matchMicrophonePresets(devices, presets, {{"A", 2}});
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].deviceId, "A");
    EXPECT_EQ(result[0].presetIndex, 2);
    EXPECT_EQ(result[1].deviceId, "B");
    EXPECT_EQ(result[1].presetIndex, 0);
    for (const std::int32_t stale : {0, -1, 9})
        EXPECT_EQ(matchMicrophonePresets(devices, presets, {{"A", stale}})[0].presetIndex, 1) << stale;
    EXPECT_TRUE(matchMicrophonePresets(devices, {}, {}).empty());
    EXPECT_TRUE(matchMicrophonePresets({"a"}, {"A"}, {}).empty());

    EXPECT_TRUE(isAwaitingAudioRecently(true, 10.0, 14.999));
    EXPECT_FALSE(isAwaitingAudioRecently(true, 10.0, 15.0));
    EXPECT_FALSE(isAwaitingAudioRecently(true, -1000000000.0, 0.0));
    EXPECT_FALSE(isAwaitingAudioRecently(false, 10.0, 11.0));
    EXPECT_FALSE(isStatusRefreshDue("x", "x", 3.0, 3.2, 0.25));
    EXPECT_TRUE(isStatusRefreshDue("x", "x", 3.0, 3.25, 0.25));
    EXPECT_TRUE(isStatusRefreshDue("x", "x", -1000000000.0, 0.0, 1.0));
    EXPECT_TRUE(isStatusRefreshDue("x", "y", 3.0, 3.0, 1.0));
    EXPECT_FALSE(hasEnabledStage(false, false, false));
    EXPECT_TRUE(hasEnabledStage(false, false, true));
}

}  // namespace
}  // namespace zemb
