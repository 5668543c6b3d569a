// The reference graph drawn by the software rasterizer must match the stored picture (as
// golden_picture.hpp compares them). After an intended change of the look, regenerate it with
//   ZEMB_UPDATE_GOLDEN=1 ./build/test/tests/graph/test_graph --gtest_filter='ReferenceGraphPicture*'
// which writes tests/graph/data/reference_graph.png and fails the run, so that the new picture is
// looked at before it is committed.
#include <gtest/gtest.h>

#include <filesystem>

#include "allocation_counter.hpp"
#include "golden_picture.hpp"
#include "graph_picture.hpp"

namespace zemb {
namespace {

constexpr int kWidth = 960, kHeight = 540;

TEST(ReferenceGraphPicture, MatchesGoldenPicture) {
    testing::GraphPicture picture(kWidth, kHeight);
    testing::ReferenceGraph reference;
    const auto rgba = picture.render([&](Scene2D& s) { reference.draw(s, kWidth, kHeight); });
    ASSERT_EQ(reference.frame.graph.legendEntries.size(), 4u);  // two measurements, the target, the EQ

    test::expectMatchesGoldenPicture(rgba, kWidth, kHeight,
                                     std::filesystem::path(ZEMB_TEST_DATA_DIR) / "reference_graph.png");
}

TEST(ReferenceGraphPicture, SteadyFramesAllocateNothingAndReprojectAfterABandChange) {
    testing::GraphPicture picture(kWidth, kHeight);
    testing::ReferenceGraph reference;
    reference.frequencyLabels = false;
    long allocations = -1;
    const auto frame = [&] {
        picture.buildFrame([&](Scene2D& s) {
            const long before = testing::allocationCount.load();
            reference.draw(s, kWidth, kHeight);
            allocations = testing::allocationCount.load() - before;
        });
    };
    frame();
    frame();
    frame();
    EXPECT_EQ(allocations, 0);
    const std::vector<float> resultBefore = reference.frame.result.resultDb;

    reference.bands[5].gainDb += 2.0f;
    frame();
    EXPECT_NE(reference.frame.result.resultDb, resultBefore);
    frame();
    EXPECT_EQ(allocations, 0);
}

}  // namespace
}  // namespace zemb
