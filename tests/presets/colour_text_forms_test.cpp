// The text forms of a colour and the parser of typed and pasted colours.
#include "system_eq_presets/color_text.hpp"

#include <gtest/gtest.h>

using namespace zemb;

namespace {
constexpr std::uint32_t rgba(unsigned r, unsigned g, unsigned b, unsigned a = 255) {
    return r | (g << 8) | (b << 16) | (a << 24);
}
}  // namespace

TEST(ColourText, Formats) {
    EXPECT_EQ(formatColorHex(rgba(255, 128, 0), true), "#FF8000");
    EXPECT_EQ(formatColorHex(rgba(255, 128, 0), false), "#FF8000");
    EXPECT_EQ(formatColorHex(rgba(255, 128, 0, 128), true), "#FF800080");
    EXPECT_EQ(formatColorHex(rgba(255, 128, 0, 128), false), "#FF8000");
    EXPECT_EQ(formatColorDecimal(rgba(255, 128, 0), true), "255, 128, 0, 255");
    EXPECT_EQ(formatColorDecimal(rgba(255, 128, 0), false), "255, 128, 0");
}

TEST(ColourText, Parses) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> colour;
    };
    const Case cases[] = {
        {" #ff8000 ;; ", rgba(255, 128, 0)},
        {"#F808", rgba(255, 136, 0, 136)},
        {"F808", std::nullopt},
        {"0xFF000080", rgba(255, 0, 0, 128)},
        {"123", rgba(0x11, 0x22, 0x33)},
        {"F80", rgba(255, 136, 0)},
        {"RGB(10, 20, 30)", rgba(10, 20, 30)},
        {"color: rgb(10 20 30) !", rgba(10, 20, 30)},
        {"rgba(255, 0, 0, 0.5)", rgba(255, 0, 0, 128)},
        {"rgba(255 0 0 / 50%)", rgba(255, 0, 0, 128)},
        {"rgba(255, 0, 0, 128)", std::nullopt},
        {"rgb(1, 2)", std::nullopt},
        {"rgb 1 2 3", std::nullopt},
        {"255, 128, 0", rgba(255, 128, 0)},
        {"(255 128 0)", rgba(255, 128, 0)},
        {"255, 128, 0, 128", rgba(255, 128, 0, 128)},
        {"255 128 0 0.5", rgba(255, 128, 0, 128)},
        {"255 128 0 1", rgba(255, 128, 0, 1)},
        {"255 128 0 1.0", rgba(255, 128, 0, 255)},
        {"255 128 0 / 1", rgba(255, 128, 0, 255)},
        {"100% 50% 0%", rgba(255, 128, 0)},
        {"101% 0 0", std::nullopt},
        {"256 0 0", std::nullopt},
        {"-1 0 0", std::nullopt},
        {"1e2 0 0", std::nullopt},
        {"12 34", std::nullopt},
        {"255/0/0", std::nullopt},
        {"1 2 3 4 5", std::nullopt},
        {"", std::nullopt},
        {" ; ", std::nullopt},
        {";;", std::nullopt},
        {"#12345", std::nullopt},
        {"zzzzzz", std::nullopt},
        {"#GG0000", std::nullopt},
        {"ff8000", rgba(255, 128, 0)},
        {"ff80 00", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseColorText(c.text), c.colour) << '"' << c.text << '"';
    }
}
