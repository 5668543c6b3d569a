// The reference graph drawn by the software rasterizer must match the stored picture pixel for
// pixel. After an intended change of the look, regenerate it with
//   ZEMB_UPDATE_GOLDEN=1 ./build/test/tests/graph/test_graph --gtest_filter='ReferenceGraphPicture*'
// which writes tests/graph/data/reference_graph.png and fails the run, so that the new picture is
// looked at before it is committed.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "allocation_counter.hpp"
#include "graph_picture.hpp"
#include "ui/ui_image.hpp"

namespace zemb {
namespace {

constexpr int kWidth = 960, kHeight = 540;

TEST(ReferenceGraphPicture, MatchesGoldenPicture) {
    testing::GraphPicture picture(kWidth, kHeight);
    testing::ReferenceGraph reference;
    const auto rgba = picture.render([&](Scene2D& s) { reference.draw(s, kWidth, kHeight); });
    ASSERT_EQ(reference.frame.graph.legendEntries.size(), 4u);  // two measurements, the target, the EQ

    const std::filesystem::path golden = std::filesystem::path(ZEMB_TEST_DATA_DIR) / "reference_graph.png";
    if (std::getenv("ZEMB_UPDATE_GOLDEN")) {
        std::vector<uint8_t> png;
        std::string error;
        ASSERT_TRUE((UiImage{kWidth, kHeight, rgba}.encodePng(png, error))) << error;
        FILE* f = std::fopen(golden.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(png.data(), 1, png.size(), f);
        std::fclose(f);
        FAIL() << "wrote " << golden << "; look at it, then run again without ZEMB_UPDATE_GOLDEN";
    }
    int w = 0, h = 0, n = 0;
    unsigned char* expected = stbi_load(golden.c_str(), &w, &h, &n, 4);
    ASSERT_NE(expected, nullptr) << "missing " << golden;
    ASSERT_EQ(w, kWidth);
    ASSERT_EQ(h, kHeight);
    size_t differing = 0;
    for (size_t i = 0; i < rgba.size(); ++i) differing += rgba[i] != expected[i];
    stbi_image_free(expected);
    EXPECT_EQ(differing, 0u) << "the graph differs from " << golden;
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
