// The window icon: its size for the window's pixel density, and the mark's shape.
#include <gtest/gtest.h>

#include "native_ui/window_icons.hpp"

namespace native_ui {
namespace {

TEST(WindowIcons, SizeFollowsTheDensity) {
    struct Case {
        int base;
        double dpi;
        int pixels;
    };
    // Pixels are base * dpi / 96, rounded, so 16 at 120 gives 20; a dpi of 0 counts as 96.
    for (const Case& c : {Case{24, 96, 24}, Case{24, 0, 24}, Case{16, 120, 20}, Case{24, 144, 36},
                          Case{18, 136, 26} /* 25.5 rounds away from zero */, Case{24, 192, 48}, Case{16, 288, 48}}) {
        EXPECT_EQ(iconSizeForDpi(c.base, c.dpi), c.pixels) << c.base << " at " << c.dpi;
    }
    // A size in the set stays, one between two sizes goes up (25 to 30), and one past the largest
    // is capped at 256.
    EXPECT_EQ(iconSetSize(24), 24);
    EXPECT_EQ(iconSetSize(25), 30);
    EXPECT_EQ(iconSetSize(1), 16);
    EXPECT_EQ(iconSetSize(600), 256);
}

TEST(WindowIcons, TheMarkIsOpaqueInsideAndClearAtTheCorners) {
    for (int size : kWindowIconSizes) {
        const std::vector<std::uint8_t> pixels = drawWindowIcon(size);
        // ASSERT stops the test here because alpha() indexes the buffer unchecked.
        ASSERT_EQ(pixels.size(), std::size_t(size) * size * 4);
        // Row by row, four bytes a pixel, alpha last: at size 16, (1, 2) reads byte 33 * 4 + 3 =
        // 135.
        const auto alpha = [&](int x, int y) { return pixels[(std::size_t(y) * size + x) * 4 + 3]; };
        EXPECT_EQ(alpha(0, 0), 0) << size;
        EXPECT_EQ(alpha(size - 1, size - 1), 0) << size;
        EXPECT_EQ(alpha(size / 2, size / 2), 255) << size;
    }
    // The curve crosses the tile in its own colour.
    const std::vector<std::uint8_t> big = drawWindowIcon(256);
    bool curve = false;
    // Both loops stop on a hit, since the next pixel's assignment would overwrite it.
    for (int x = 0; x < 256 && !curve; ++x) {
        for (int y = 0; y < 256 && !curve; ++y) {
            const std::uint8_t* p = &big[(std::size_t(y) * 256 + x) * 4];
            curve = p[2] > 200 && p[1] > 180 && p[0] < 60;
        }
    }
    EXPECT_TRUE(curve);
}

}  // namespace
}  // namespace native_ui
