// Pixel-exact comparison of a rendered RGBA picture with a stored PNG. With ZEMB_UPDATE_GOLDEN set
// the picture is written instead and the case fails, so that a regenerated picture is always
// looked at before it is committed.
#pragma once

#include <gtest/gtest.h>

#include <stb_image.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/ui_image.hpp"

namespace zemb::test {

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
    int w = 0, h = 0, n = 0;
    unsigned char* expected = stbi_load(golden.c_str(), &w, &h, &n, 4);
    ASSERT_NE(expected, nullptr) << "missing " << golden;
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    size_t differing = 0;
    for (size_t i = 0; i < rgba.size(); ++i) differing += rgba[i] != expected[i];
    stbi_image_free(expected);
    EXPECT_EQ(differing, 0u) << "the picture differs from " << golden;
}

}  // namespace zemb::test
