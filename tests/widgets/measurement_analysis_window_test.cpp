// The measurement analysis window's model: what opening takes and ignores, the starting compare
// rig, the target choices, and that drawing an open window fills a frame without touching the
// measurement it was opened for.
#include <gtest/gtest.h>

#include <cmath>

#include "demo_frame.hpp"
#include "widgets/measurement_analysis_window.hpp"

namespace zemb {
namespace {

Measurement sampleMeasurement(const char* name) {
    Measurement m;
    m.name = name;
    m.rig = "IEC 711";
    m.category = "IEM";
    for (int i = 0; i < 64; ++i) {
        m.frequencies.push_back(20.0f * std::pow(1000.0f, float(i) / 63.0f));
        m.levelsDb.push_back(std::sin(float(i) * 0.2f) * 4.0f);
    }
    return m;
}

TEST(MeasurementAnalysisWindow, OpeningTakesCopiesAndIgnoresInvalidCurves) {
    MeasurementAnalysisWindow window;
    SourceRegistryState registry;
    window.openWith(sampleMeasurement("first"), registry, 7);
    ASSERT_TRUE(window.isOpen);
    EXPECT_TRUE(window.focusRequested);
    EXPECT_EQ(window.registryRevision, 7u);
    EXPECT_EQ(window.measurement.name, "first");
    ASSERT_FALSE(window.targetChoices.empty());
    EXPECT_EQ(window.targetChoices[0], "None (source uncertainty only)");
    EXPECT_EQ(window.selectedTargetIndex, 0);

    Measurement onePoint = sampleMeasurement("one point");
    onePoint.frequencies.resize(1);
    onePoint.levelsDb.resize(1);
    window.openWith(onePoint, registry, 8);
    EXPECT_EQ(window.measurement.name, "first") << "an invalid measurement leaves the window as it was";
    EXPECT_EQ(window.registryRevision, 7u);
}

TEST(MeasurementAnalysisWindow, CompareRigStartsFromTheRegistrysComparisonRig) {
    struct Case {
        RigFamily rig;
        int32_t index;
    } cases[] = {{RigFamily::Unknown, 0}, {RigFamily::Iec711, 1}, {RigFamily::Bk5128, 2}, {RigFamily::Clone5128, 0}};
    for (const Case& c : cases) {
        MeasurementAnalysisWindow window;
        SourceRegistryState registry;
        registry.comparisonRig = c.rig;
        window.openWith(sampleMeasurement("m"), registry, 1);
        EXPECT_EQ(window.compareRigIndex, c.index) << int(c.rig);
    }
}

TEST(MeasurementAnalysisWindow, ATargetThatNoLongerMatchesIsDropped) {
    MeasurementAnalysisWindow window;
    window.openWith(sampleMeasurement("m"), SourceRegistryState{}, 1);
    window.selectedTargetId = "gone";
    window.selectedTargetIndex = 1;
    window.recompute();
    EXPECT_EQ(window.selectedTargetIndex, 0);
    EXPECT_TRUE(window.selectedTargetId.empty());
}

TEST(MeasurementAnalysisWindow, DrawsAnOpenWindowIntoAFrame) {
    testing::DemoUi ui(1280, 900);
    MeasurementAnalysisWindow window;
    Measurement m = sampleMeasurement("drawn");
    window.openFor(m);
    ASSERT_TRUE(window.isOpen);
    for (int frame = 0; frame < 2; ++frame) {
        ImGui::NewFrame();
        window.draw(Theme{});
        ImGui::Render();
    }
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 1000);
    EXPECT_TRUE(window.isOpen);
    EXPECT_FALSE(window.focusRequested);

    MeasurementAnalysisWindow closed;
    ImGui::NewFrame();
    closed.draw(Theme{});
    ImGui::Render();
    EXPECT_EQ(ImGui::GetDrawData()->TotalVtxCount, 0) << "a closed window draws nothing";
}

}  // namespace
}  // namespace zemb
