// The picture comparison of golden_picture.hpp: pictures drawn on another processor maker's chip
// count as the same picture; a stored picture changed in any way a reader would notice does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "golden_picture.hpp"

namespace zemb {
namespace {

namespace fs = std::filesystem;

struct Picture {
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;

    uint8_t* at(int x, int y) { return rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
    const uint8_t* at(int x, int y) const { return rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
};

// Each file decoded once for all cases.
const Picture& load(const fs::path& file) {
    static std::map<fs::path, Picture> loaded;
    auto [at, fresh] = loaded.try_emplace(file);
    if (fresh) at->second.rgba = test::loadPicture(file, at->second.width, at->second.height);
    return at->second;
}

const fs::path kUiData = ZEMB_TEST_DATA_DIR;
const fs::path kWidgetsData = kUiData / ".." / ".." / "widgets" / "data";

struct Box {
    int x0, y0, x1, y1;  // inclusive
};

// The box's contents drawn one pixel further right or down; what they uncover keeps its colour.
void shift(Picture& p, Box b, int dx, int dy) {
    const Picture before = p;
    for (int y = b.y0; y <= b.y1; ++y)
        for (int x = b.x0; x <= b.x1; ++x) {
            const int sx = std::max(x - dx, b.x0), sy = std::max(y - dy, b.y0);
            std::copy_n(before.at(sx, sy), 4, p.at(x, y));
        }
}

void paint(Picture& p, Box b, const std::function<void(uint8_t*)>& change) {
    for (int y = b.y0; y <= b.y1; ++y)
        for (int x = b.x0; x <= b.x1; ++x) change(p.at(x, y));
}

test::PictureDifference compare(const Picture& actual, const Picture& expected) {
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.height, expected.height);
    return test::comparePictures(actual.rgba.data(), expected.rgba.data(), expected.width, expected.height);
}

TEST(PictureComparison, ThePicturesAnIntelXeonDrawsAreTheStoredOnes) {
    // Drawn there by the same tests; they differ from the stored ones in edge shades and in three
    // edge pixels, never bit for bit the same.
    for (auto [drawn, stored] : {std::pair{kUiData / "drawn-on-intel-xeon" / "demo_frame.png", kUiData / "demo_frame.png"},
                                 // The screenshot as stored when the Xeon drew it: the one stored
                                 // now has other plot margins.
                                 std::pair{kUiData / "drawn-on-intel-xeon" / "graph_screenshot.png",
                                           kUiData / "drawn-on-intel-xeon" / "graph_screenshot_as_stored_here.png"}}) {
        SCOPED_TRACE(drawn);
        const Picture &actual = load(drawn), &expected = load(stored);
        ASSERT_FALSE(actual.rgba.empty());
        ASSERT_FALSE(expected.rgba.empty());
        const test::PictureDifference d = compare(actual, expected);
        EXPECT_GT(d.shaded + d.coverageChanged, 0u);
        EXPECT_TRUE(d.samePicture()) << d.describe();
    }
    const Picture& same = load(kUiData / "demo_frame.png");
    const test::PictureDifference d = compare(same, same);
    EXPECT_EQ(d.shaded + d.coverageChanged + d.different, 0u);
}

TEST(PictureComparison, EveryChangeAReaderWouldSeeIsADifferentPicture) {
    struct Change {
        const char* what;
        fs::path stored;
        std::function<void(Picture&)> apply;
    };
    const Change changes[] = {
        {"the Apply button one pixel to the right", kUiData / "demo_frame.png",
         [](Picture& p) { shift(p, {266, 238, 354, 268}, 1, 0); }},
        {"the legend one pixel to the right", kWidgetsData / "graph_screenshot.png",
         [](Picture& p) { shift(p, {1058, 555, 1230, 655}, 1, 0); }},
        {"a stretch of the curves one pixel lower", kWidgetsData / "graph_screenshot.png",
         [](Picture& p) { shift(p, {60, 370, 400, 400}, 0, 1); }},
        {"the curve of the second measurement gone", kWidgetsData / "graph_screenshot.png",
         [](Picture& p) {
             paint(p, {50, 45, 1249, 670}, [](uint8_t* c) {
                 if (c[1] > c[0] + 60 && c[1] > c[2] + 60) c[0] = c[1] = c[2] = 255;
             });
         }},
        {"the first legend label in another colour", kWidgetsData / "graph_screenshot.png",
         [](Picture& p) { paint(p, {1062, 559, 1125, 570}, [](uint8_t* c) { std::swap(c[0], c[2]); }); }},
        {"the frequency label 500 gone", kWidgetsData / "graph_screenshot.png",
         [](Picture& p) { paint(p, {599, 685, 619, 696}, [](uint8_t* c) { c[0] = c[1] = c[2] = 255; }); }},
        {"the highlight's label gone", kWidgetsData / "graph_screenshot.png",
         [](Picture& p) {
             const Picture before = p;
             paint(p, {852, 49, 918, 67}, [&](uint8_t* c) {
                 std::copy_n(before.at(930, 58), 4, c);
             });
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const Picture& expected = load(change.stored);
        ASSERT_FALSE(expected.rgba.empty());
        Picture actual = expected;
        change.apply(actual);
        const test::PictureDifference d = compare(actual, expected);
        EXPECT_FALSE(d.samePicture()) << d.describe();
    }
}

}  // namespace
}  // namespace zemb
