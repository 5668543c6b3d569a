#pragma once
// How far a shelf at either end of the fitting range may boost or cut: only as
// far as the correction beyond that end asks for.

#include "autoeq/autoeq_settings.hpp"
#include "dsp/eq_band.hpp"

#include <span>

namespace zemb {

// One end of the fitting range.
struct ShelfSideBound {
    bool present = false;     // the grid reaches beyond this end
    float maxCutDb = 0.0f;    // deepest cut (0 or negative)
    float maxBoostDb = 0.0f;  // largest boost (0 or positive)
};

// low belongs to low shelves, high to high shelves.
struct ShelfBounds {
    ShelfSideBound low;
    ShelfSideBound high;
};

enum class ShelfSide { Low, High };

// Bounds at minFreqHz and maxFreqHz, capped at preciseGainLimitDb.
ShelfBounds computeShelfBounds(std::span<const float> curve, std::span<const float> grid,
                               const AutoEQSettings& settings, std::span<const EQBand> bands, bool useEdgeLevel);
ShelfSideBound shelfSideBound(std::span<const float> curve, std::span<const float> grid, float edgeHz, ShelfSide side,
                              float capDb, std::span<const EQBand> bands, bool useEdgeLevel);
// A shelf's gain clamped into its end's bound; other types pass unchanged.
float clampShelfGain(float gainDb, EQFilterType type, const ShelfBounds& bounds);
// The new set's shelves stay within bounds and do not overshoot beyond the range.
bool shelvesWithinBounds(std::span<const float> curve, std::span<const float> grid, std::span<const EQBand> bands,
                         std::span<const EQBand> referenceBands, const AutoEQSettings& settings);

}  // namespace zemb
