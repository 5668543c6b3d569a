#pragma once
// The System EQ graph's morph between equalizer band sets: when the profile
// changes, the curve, the band handles and the curve colour move from what was
// visible to the new profile's bands over a short eased animation. Bands are
// paired by similarity; unpaired bands fade in or out (or split from / merge into
// their nearest neighbour). Owned by the tab; UI thread; one update per frame.

#include "dsp/eq_band.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zemb {

// One band that stays, comes in, goes out or moves during a morph.
struct BandTransition {
    EQBand from;
    EQBand to;
    float fromWeight = 0.0f;
    float toWeight = 0.0f;
    bool anchored = false;                // travels to/from a neighbour; handle stays opaque
    std::vector<float> cachedResponseDb;  // response of `from` alone, for fading non-gain bands

    bool isSettled() const;
};

// Per-frame motion settings.
struct MorphMotion {
    double now = 0.0;
    float duration = 0.18f;
    std::int32_t easing = 1;
    bool animate = true;
    bool allowMoves = true;
    bool splitMerge = false;
};

// The animation settings of the theme that the motion is made from.
struct MorphAnimationSettings {
    bool enabled = true;
    bool reducedAnimations = false;
    bool autoEQCompensationEnabled = true;
    float autoEQCompensationSeconds = 0.18f;
    std::int32_t autoEQCompensationEasing = 1;
    bool bandSplitMerge = false;
};

MorphMotion makeMorphMotion(const MorphAnimationSettings& animation, double now);

struct MatchCandidate {
    float cost = 0.0f;
    std::int32_t fromIndex = 0;
    std::int32_t toIndex = 0;
};

struct BandMatching {
    std::vector<MatchCandidate> pairs;        // in acceptance order
    std::vector<std::int32_t> unmatchedFrom;  // ascending
    std::vector<std::int32_t> unmatchedTo;    // ascending
};

class BandSetMorph {
public:
    // Advances the morph by one frame; returns whether it is still animating.
    bool update(std::uint64_t key, std::span<const EQBand> bands, std::uint32_t color, std::span<const float> grid,
                const MorphMotion& motion);
    float currentWeight(const BandTransition& transition) const;

    std::vector<BandTransition> transitions;
    std::vector<EQBand> targetBands;
    std::vector<float> grid;
    std::vector<EQBand> responseBands;  // output: their response plus extraCurveDb is the curve
    std::vector<EQBand> displayBands;   // output: the band handles
    std::vector<EQBand> scratchBand;
    std::vector<float> displayAlpha;  // output: opacity of each handle
    std::vector<float> extraCurveDb;  // output: added to the response of responseBands
    std::vector<float> scratchResponseDb;
    std::uint32_t fromColor = 0xFF000000u;
    std::uint32_t toColor = 0xFF000000u;
    std::uint32_t currentColor = 0xFF000000u;
    std::uint64_t key = 0;
    double lastTime = 0.0;
    float elapsed = 0.0f;
    float duration = 0.18f;
    float progress = 1.0f;
    std::int32_t easing = 1;
    bool initialized = false;
    bool animating = false;

private:
    void startMorph(std::span<const EQBand> bands, std::uint32_t color, const MorphMotion& motion);
    void evaluate();
    void reset(std::span<const EQBand> bands, std::uint32_t color);
    void addWeightedResponse(const EQBand& band, float weight);
};

// --- Supporting functions ------------------------------------------------------------

bool isGainBandType(EQFilterType type);
bool sameBand(const EQBand& a, const EQBand& b);
bool sameBands(std::span<const EQBand> a, std::span<const EQBand> b);
bool sameColor(std::uint32_t a, std::uint32_t b);
float interpolateGeometric(float a, float b, float t);
EQBand interpolateBand(const EQBand& from, const EQBand& to, float t);
float octaveDistance(float a, float b);
std::int32_t nearestBandByFrequency(std::span<const EQBand> bands, float hz);
float bandMatchCost(const EQBand& a, const EQBand& b);
BandMatching matchBandSets(std::span<const EQBand> fromBands, std::span<const EQBand> toBands, bool allowMoves);
float srgbByteToLinear(std::uint8_t value);
std::uint8_t linearToSrgbByte(float value);
std::uint32_t lerpColorLinearLight(std::uint32_t a, std::uint32_t b, float t);

}  // namespace zemb
