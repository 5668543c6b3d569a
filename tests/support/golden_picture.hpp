// Comparison of a rendered RGBA picture with a stored PNG. With ZEMB_UPDATE_GOLDEN set the picture
// is written instead and the case fails, so that a regenerated picture is always looked at before
// it is committed.
//
// Pictures drawn through the UI library cannot be promised bit for bit on every processor: the
// library takes the normals of anti-aliased lines and rounded shapes from the processor's
// approximate reciprocal square root (`rsqrtss`), whose low bits differ between processor makers.
// Such edges then move by a few thousandths of a pixel: an edge pixel's shade changes by a step or
// two, and an edge that passes almost exactly through a pixel centre may cover the pixel or not.
// The comparison allows exactly that and nothing a reader would see: every channel within
// kShadeSteps, and a few pixels beyond it, each of whose colours its neighbours have in the other
// picture, alone or as a mix of two of them (an edge covering a pixel partly). A moved widget or a shifted curve changes far more edge pixels than that; a lost label,
// a missing curve or a wrong colour leaves colours with no counterpart nearby.
#pragma once

#include <gtest/gtest.h>

#include <stb_image.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ui/ui_image.hpp"

namespace zemb::test {

inline constexpr int kShadeSteps = 3;
inline constexpr std::size_t kMaxCoverageChanges = 24;

struct PictureDifference {
    std::size_t shaded = 0;           // pixels off by at most kShadeSteps in every channel
    std::size_t coverageChanged = 0;  // further off, but both colours are there in the other picture nearby
    std::size_t different = 0;        // further off, and a colour has no counterpart nearby
    int firstX = -1, firstY = -1;     // the first pixel beyond a shade, row by row
    int left = 0, top = 0, right = -1, bottom = -1;  // the box around the pixels beyond a shade

    bool samePicture() const { return different == 0 && coverageChanged <= kMaxCoverageChanges; }

    std::string describe() const {
        std::ostringstream out;
        out << shaded << " pixels shaded differently, " << coverageChanged << " edge pixels covered differently (at most "
            << kMaxCoverageChanges << "), " << different << " pixels of a colour not found nearby";
        if (firstX >= 0)
            out << "; first at (" << firstX << ", " << firstY << "), all within (" << left << ", " << top << ")-("
                << right << ", " << bottom << ")";
        return out.str();
    }
};

// Both pictures RGBA, width * height * 4 bytes.
inline PictureDifference comparePictures(const uint8_t* actual, const uint8_t* expected, int width, int height) {
    auto pixel = [width](const uint8_t* p, int x, int y) { return p + (std::size_t(y) * std::size_t(width) + x) * 4; };
    auto steps = [](const uint8_t* a, const uint8_t* b) {
        int d = 0;
        for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(a[c]) - int(b[c])));
        return d;
    };
    // Whether `colour` is within a shade of a mix of `a` and `b`, as an edge pixel partly covered
    // by one side is.
    auto between = [](const uint8_t* colour, const uint8_t* a, const uint8_t* b) {
        int widest = 0;
        for (int c = 1; c < 4; ++c)
            if (std::abs(int(b[c]) - int(a[c])) > std::abs(int(b[widest]) - int(a[widest]))) widest = c;
        const int span = int(b[widest]) - int(a[widest]);
        if (span == 0) return false;
        const double t = std::clamp(double(int(colour[widest]) - int(a[widest])) / span, 0.0, 1.0);
        for (int c = 0; c < 4; ++c)
            if (std::abs(int(colour[c]) - (a[c] + t * (int(b[c]) - int(a[c])))) > kShadeSteps + 0.5) return false;
        return true;
    };
    // Some pixel of `in` within one pixel of (x, y) is within a shade of `colour`, or two of them
    // mix to it: an edge that covers a pixel a little more or less on another processor gives it a
    // shade between the colours on either side of the edge.
    auto nearby = [&](const uint8_t* colour, const uint8_t* in, int x, int y) {
        const uint8_t* around[9];
        int count = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                around[count] = pixel(in, nx, ny);
                if (steps(colour, around[count]) <= kShadeSteps) return true;
                ++count;
            }
        for (int i = 0; i < count; ++i)
            for (int j = i + 1; j < count; ++j)
                if (between(colour, around[i], around[j])) return true;
        return false;
    };
    PictureDifference d;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* a = pixel(actual, x, y);
            const uint8_t* e = pixel(expected, x, y);
            const int off = steps(a, e);
            if (off == 0) continue;
            if (off <= kShadeSteps) {
                ++d.shaded;
                continue;
            }
            if (nearby(a, expected, x, y) && nearby(e, actual, x, y))
                ++d.coverageChanged;
            else
                ++d.different;
            if (d.firstX < 0) {
                d.firstX = d.left = d.right = x;
                d.firstY = d.top = d.bottom = y;
            }
            d.left = std::min(d.left, x);
            d.right = std::max(d.right, x);
            d.bottom = y;
        }
    return d;
}

// A picture as RGBA from a PNG file; empty when it cannot be read.
inline std::vector<uint8_t> loadPicture(const std::filesystem::path& file, int& width, int& height) {
    int n = 0;
    unsigned char* data = stbi_load(file.c_str(), &width, &height, &n, 4);
    if (!data) return {};
    std::vector<uint8_t> rgba(data, data + std::size_t(width) * std::size_t(height) * 4);
    stbi_image_free(data);
    return rgba;
}

inline void expectMatchesGoldenPicture(const std::vector<uint8_t>& rgba, int width, int height,
                                       const std::filesystem::path& golden) {
    if (std::getenv("ZEMB_UPDATE_GOLDEN")) {
        std::vector<uint8_t> png;
        std::string error;
        ASSERT_TRUE((UiImage{width, height, rgba}.encodePng(png, error))) << error;
        FILE* f = std::fopen(golden.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(png.data(), 1, png.size(), f);
        std::fclose(f);
        FAIL() << "wrote " << golden << "; look at it, then run again without ZEMB_UPDATE_GOLDEN";
    }
    int w = 0, h = 0;
    const std::vector<uint8_t> expected = loadPicture(golden, w, h);
    ASSERT_FALSE(expected.empty()) << "missing " << golden;
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    ASSERT_EQ(rgba.size(), expected.size());
    const PictureDifference d = comparePictures(rgba.data(), expected.data(), width, height);
    EXPECT_TRUE(d.samePicture()) << "the picture differs from " << golden << ": " << d.describe();
}

}  // namespace zemb::test
