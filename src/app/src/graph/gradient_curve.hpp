#pragma once
// The colour maths of two special curves on the tab graphs: a result curve whose
// colour follows the equalizer gain at each frequency (a 256-entry gradient
// table), and a pair of responses faded into each other by a mix amount. The
// drawing comes with the graph widgets.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zemb {

// 8-bit RGBA, packed little-endian as 0xAABBGGRR; default opaque black.
struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;

    std::uint32_t packed() const {
        return static_cast<std::uint32_t>(r) | (static_cast<std::uint32_t>(g) << 8) |
               (static_cast<std::uint32_t>(b) << 16) | (static_cast<std::uint32_t>(a) << 24);
    }
    static Color fromPacked(std::uint32_t value) {
        return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    }
    friend bool operator==(const Color&, const Color&) = default;
};

struct GradientSettings {
    float lowValue = 0.0f;
    float midValue = 6.0f;
    float highValue = 12.0f;
    float opacity = 1.0f;
    float lowHold = 0.08f;    // share of the lower half held at lowColor (0..0.49)
    float highReach = 0.92f;  // share of the upper half where highColor is reached (0.51..1)
    Color lowColor{35, 180, 70, 255};
    Color midColor{230, 205, 40, 255};
    Color highColor{230, 45, 45, 255};
};

// Colour of one value on the gradient.
Color gradientColorAt(const GradientSettings& settings, float value);

// The per-thread gradient table, rebuilt only when its settings change.
struct GradientTable {
    std::array<Color, 256> entries{};
    GradientSettings settings;
    bool built = false;

    // Rebuilds when not built or any setting differs (a NaN never equals); true when rebuilt.
    bool prepare(const GradientSettings& wanted);
    // Table index of a colour value.
    static std::size_t indexOf(const GradientSettings& settings, float value);
};

// Colour of every projected point of a curve: each point's pixel column is placed
// between the input samples' columns (`sampleColumns`, -1e30 for a frequency <= 0),
// its colour value read between theirs, and looked up in the table. `out` is
// resized to the points.
void gradientPointColors(std::span<const float> pointColumns, std::span<const float> sampleColumns,
                         std::span<const float> colorValues, const GradientSettings& settings,
                         const GradientTable& table, std::vector<std::uint32_t>& out);

// Alphas of the two curves of a response pair at a mix amount (clamped to 0..1).
struct ResponsePairAlphas {
    std::uint8_t secondaryFill = 0, primaryFill = 0, secondaryLine = 0, primaryLine = 0;
};
ResponsePairAlphas responsePairAlphas(float amount);

}  // namespace zemb
