#pragma once
// The ring of filter types that opens around a band handle while Shift is held: which band it
// belongs to, which slice the pointer is on and which one a click chooses, and the small response
// shapes of its icons. Drawing the ring belongs to the graph that hosts it.

#include "dsp/eq_band.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zemb {

struct RingMenuSpec {
    float centerX = 0.0f;
    float centerY = 0.0f;
    float innerRadius = 30.0f;
    float outerRadius = 92.0f;
    std::int32_t currentType = 0;
    std::span<const EQFilterType> sliceTypes;
    std::span<const char* const> sliceLabels;
};

struct RingMenuResult {
    std::int32_t hoveredSlot = -1;
    std::int32_t chosenSlot = -1;
    bool pointerInRing = false;
};

// The seven slices clockwise from the top: PK, LS, HS, LP, HP, NO, BP (all-pass is not offered).
std::span<const EQFilterType> bandTypeRingTypes();
std::span<const char* const> bandTypeRingLabels();

// The band-type ring of `band` centred at (centerX, centerY): the seven slices, the band's type current.
RingMenuSpec bandTypeRingSpec(const EQBand& band, float centerX, float centerY);

// Radii as drawn: inner at least 4, outer at least inner + 8.
float ringInnerRadius(const RingMenuSpec& ring);
float ringOuterRadius(const RingMenuSpec& ring);

// The slice under the pointer (slice 0 centred straight above the centre, the others clockwise)
// and, when clicked, the chosen one.
RingMenuResult ringMenuHitTest(const RingMenuSpec& ring, bool clicked, float pointerX, float pointerY);

// The open band after this frame's input: Shift held (and opening allowed) opens or keeps it on the
// hovered band, otherwise it closes; a band that no longer exists closes it. -1 when closed.
std::int32_t ringMenuOpenBand(std::int32_t openBandIndex, std::int32_t hoveredBand, bool allowOpen, bool shiftDown,
                              std::size_t bandCount);

// Applies a chosen slice to the band: only its type changes, and the ring closes.
void applyRingMenuChoice(const RingMenuResult& result, std::span<EQBand> bands, std::int32_t& openBandIndex);

// The icon shape of a filter type: count samples from left to right, about -1..0.65.
std::vector<float> filterShapeSamples(EQFilterType type, std::int32_t count);

// 0xAABBGGRR with the alpha multiplied by factor, clamped to 0..255 and truncated.
std::uint32_t scaleAlpha(std::uint32_t color, float factor);

}  // namespace zemb
