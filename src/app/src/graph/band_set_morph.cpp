// Equalizer curve morph.
//   Supporting functions - matching, interpolation, linear-light colours
//   BandSetMorph          - update, startMorph, evaluate, reset

#include "graph/band_set_morph.hpp"

#include "autoeq/curve_math.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zemb {

namespace {

constexpr double kMorphSampleRate = 48000.0;

float lerp(float a, float b, float t) { return a + (b - a) * t; }

float enabledWeight(const EQBand& band, float weight) { return (band.enabled ? 1.0f : 0.0f) * weight; }

std::uint8_t channel(std::uint32_t color, int shift) { return static_cast<std::uint8_t>(color >> shift); }

}  // namespace

// ============================================================================
// Supporting functions
// ============================================================================

bool isGainBandType(EQFilterType type) { return static_cast<std::uint8_t>(type) < 3; }

bool sameBand(const EQBand& a, const EQBand& b) {
    return a.type == b.type && a.freqHz == b.freqHz && a.gainDb == b.gainDb && a.q == b.q && a.enabled == b.enabled;
}

bool sameBands(std::span<const EQBand> a, std::span<const EQBand> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameBand(a[i], b[i])) return false;
    return true;
}

bool sameColor(std::uint32_t a, std::uint32_t b) { return a == b; }

bool BandTransition::isSettled() const {
    return fromWeight == 1.0f && toWeight == 1.0f && from.type == to.type && from.enabled == to.enabled;
}

float interpolateGeometric(float a, float b, float t) {
    if (a > 0.0f && b > 0.0f && std::isfinite(a) && std::isfinite(b))
        return std::exp(std::log(a) + (std::log(b) - std::log(a)) * t);
    return a + (b - a) * t;
}

EQBand interpolateBand(const EQBand& from, const EQBand& to, float t) {
    if (t <= 0.0f) return from;
    if (t >= 1.0f || sameBand(from, to)) return to;
    EQBand b;
    b.freqHz = interpolateGeometric(from.freqHz, to.freqHz, t);
    b.q = interpolateGeometric(from.q, to.q, t);
    b.gainDb = lerp(from.gainDb, to.gainDb, t);
    const EQBand& side = t < 0.5f ? from : to;
    b.type = side.type;
    b.enabled = side.enabled;
    return b;
}

float octaveDistance(float a, float b) {
    if (a > 0.0f && b > 0.0f) return std::fabs(std::log2(a / b));
    return std::bit_cast<float>(0x7DFFFFFFu);
}

std::int32_t nearestBandByFrequency(std::span<const EQBand> bands, float hz) {
    std::int32_t best = -1;
    float bestDistance = 3.4028235e38f;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const float d = octaveDistance(bands[i].freqHz, hz);
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<std::int32_t>(i);
        }
    }
    return best;
}

float bandMatchCost(const EQBand& a, const EQBand& b) {
    if (sameBand(a, b)) return 0.0f;
    float cost = octaveDistance(a.freqHz, b.freqHz) + 0.25f * octaveDistance(a.q, b.q);
    if (a.type != b.type) cost += 0.5f;
    if (a.enabled != b.enabled) cost += 0.5f;
    if (isGainBandType(a.type) && isGainBandType(b.type)) cost += std::fabs(a.gainDb - b.gainDb) / 24.0f;
    return std::max(cost, 1e-6f);
}

BandMatching matchBandSets(std::span<const EQBand> fromBands, std::span<const EQBand> toBands, bool allowMoves) {
    std::vector<MatchCandidate> candidates;
    for (std::size_t i = 0; i < fromBands.size(); ++i)
        for (std::size_t j = 0; j < toBands.size(); ++j) {
            const float c = bandMatchCost(fromBands[i], toBands[j]);
            if (allowMoves || !(c > 0.0f))
                candidates.push_back({c, static_cast<std::int32_t>(i), static_cast<std::int32_t>(j)});
        }
    std::sort(candidates.begin(), candidates.end(), [](const MatchCandidate& a, const MatchCandidate& b) {
        if (a.cost != b.cost) return a.cost < b.cost;
        if (a.fromIndex != b.fromIndex) return a.fromIndex < b.fromIndex;
        return a.toIndex < b.toIndex;
    });
    BandMatching result;
    std::vector<bool> fromTaken(fromBands.size()), toTaken(toBands.size());
    for (const MatchCandidate& c : candidates) {
        if (fromTaken[c.fromIndex] || toTaken[c.toIndex]) continue;
        fromTaken[c.fromIndex] = toTaken[c.toIndex] = true;
        result.pairs.push_back(c);
    }
    for (std::size_t i = 0; i < fromTaken.size(); ++i)
        if (!fromTaken[i]) result.unmatchedFrom.push_back(static_cast<std::int32_t>(i));
    for (std::size_t j = 0; j < toTaken.size(); ++j)
        if (!toTaken[j]) result.unmatchedTo.push_back(static_cast<std::int32_t>(j));
    return result;
}

float srgbByteToLinear(std::uint8_t v) {
    const float x = static_cast<float>(v) / 255.0f;
    return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}

std::uint8_t linearToSrgbByte(float x) {
    x = std::clamp(x, 0.0f, 1.0f);
    float s = x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
    s = std::clamp(s, 0.0f, 1.0f);
    return static_cast<std::uint8_t>(std::lround(s * 255.0f));
}

std::uint32_t lerpColorLinearLight(std::uint32_t a, std::uint32_t b, float t) {
    if (t <= 0.0f) return a;
    if (t >= 1.0f) return b;
    std::uint32_t out = 0;
    for (int shift : {0, 8, 16}) {
        const float mixed = lerp(srgbByteToLinear(channel(a, shift)), srgbByteToLinear(channel(b, shift)), t);
        out |= static_cast<std::uint32_t>(linearToSrgbByte(mixed)) << shift;
    }
    const float alpha = lerp(channel(a, 24), channel(b, 24), t);
    out |= static_cast<std::uint32_t>(std::lround(alpha)) << 24;
    return out;
}

MorphMotion makeMorphMotion(const MorphAnimationSettings& s, double now) {
    MorphMotion m;
    m.now = now;
    m.duration = std::clamp(s.autoEQCompensationSeconds, 0.01f, 3.0f);
    m.easing = s.autoEQCompensationEasing;
    m.animate = s.enabled && s.autoEQCompensationEnabled;
    m.allowMoves = s.enabled && !s.reducedAnimations;
    m.splitMerge = s.enabled && !s.reducedAnimations && s.bandSplitMerge;
    return m;
}

// ============================================================================
// BandSetMorph
// ============================================================================

float BandSetMorph::currentWeight(const BandTransition& t) const { return lerp(t.fromWeight, t.toWeight, progress); }

bool BandSetMorph::update(std::uint64_t newKey, std::span<const EQBand> bands, std::uint32_t color,
                          std::span<const float> newGrid, const MorphMotion& motion) {
    const bool gridUnchanged =
        newGrid.size() == grid.size() && std::equal(newGrid.begin(), newGrid.end(), grid.begin());
    if (!gridUnchanged) grid.assign(newGrid.begin(), newGrid.end());
    bool started = false;
    if (!initialized) {
        reset(bands, color);
    } else if (newKey != key) {
        if (motion.animate && !grid.empty() && gridUnchanged) {
            duration = std::max(motion.duration, 0.0f);
            easing = motion.easing;
            startMorph(bands, color, motion);
            started = true;
        } else {
            reset(bands, color);
        }
    } else if (animating) {
        if (motion.animate && gridUnchanged && sameBands(bands, targetBands))
            toColor = color;
        else
            reset(bands, color);
    } else {
        if (!sameBands(bands, targetBands)) targetBands.assign(bands.begin(), bands.end());
        fromColor = toColor = currentColor = color;
    }

    if (animating && !started) {
        elapsed += static_cast<float>(std::max(motion.now - lastTime, 0.0));
        if (duration <= 0.0f || elapsed >= duration) {
            reset(targetBands, toColor);  // reset copies the bands before replacing them
        } else {
            const float x = std::clamp(elapsed / duration, 0.0f, 1.0f);
            switch (std::clamp(easing, 0, 2)) {
                case 0: progress = x; break;
                case 1: progress = x * x * (3.0f - 2.0f * x); break;
                default: progress = 1.0f - (1.0f - x) * (1.0f - x); break;
            }
            evaluate();
        }
    }
    key = newKey;
    lastTime = motion.now;
    initialized = true;
    return animating;
}

void BandSetMorph::reset(std::span<const EQBand> bands, std::uint32_t color) {
    std::vector<EQBand> copy(bands.begin(), bands.end());
    targetBands = std::move(copy);
    transitions.clear();
    responseBands.clear();
    displayBands.clear();
    displayAlpha.clear();
    extraCurveDb.clear();
    fromColor = toColor = currentColor = color;
    elapsed = 0.0f;
    progress = 1.0f;
    animating = false;
}

void BandSetMorph::startMorph(std::span<const EQBand> newSpan, std::uint32_t color, const MorphMotion& motion) {
    const std::vector<EQBand> newBands(newSpan.begin(), newSpan.end());

    // 1. What is visible now, as (band, weight).
    struct StartEntry {
        EQBand band;
        float weight;
    };
    std::vector<StartEntry> start;
    if (!animating) {
        for (const EQBand& b : targetBands) start.push_back({b, 1.0f});
    } else {
        const float p = progress;
        for (const BandTransition& t : transitions) {
            EQBand b = interpolateBand(t.from, t.to, p);
            if (!t.from.enabled && !t.to.enabled) {
                const float w = currentWeight(t);
                if (w > 0.0f) start.push_back({b, std::min(w, 1.0f)});
                continue;
            }
            const float d =
                std::min(lerp(enabledWeight(t.from, t.fromWeight), enabledWeight(t.to, t.toWeight), p), 1.0f);
            b.enabled = true;
            if (t.from.type == t.to.type) {
                if (d > 0.0f) start.push_back({b, d});
            } else {
                EQBand fromType = b, toType = b;
                fromType.type = t.from.type;
                toType.type = t.to.type;
                if ((1.0f - p) * d > 0.0f) start.push_back({fromType, (1.0f - p) * d});
                if (d * p > 0.0f) start.push_back({toType, d * p});
            }
        }
    }

    // 2.
    fromColor = currentColor;
    toColor = color;
    transitions.clear();
    targetBands = newBands;
    std::vector<bool> startTaken(start.size()), newTaken(newBands.size());

    // 3. Fading bands that come back are picked up by exact equality.
    for (std::size_t i = 0; i < start.size(); ++i) {
        if (!(start[i].weight < 0.999f)) continue;
        for (std::size_t j = 0; j < newBands.size(); ++j) {
            if (newTaken[j] || !sameBand(newBands[j], start[i].band)) continue;
            startTaken[i] = newTaken[j] = true;
            transitions.push_back({newBands[j], newBands[j], start[i].weight, 1.0f, false, {}});
            break;
        }
    }

    // 4. Pairing of the fully visible bands with the rest of the new set.
    std::vector<std::size_t> fromIndex, toIndex;
    std::vector<EQBand> fromList, toList;
    for (std::size_t i = 0; i < start.size(); ++i)
        if (!startTaken[i] && start[i].weight >= 0.999f) {
            fromIndex.push_back(i);
            fromList.push_back(start[i].band);
        }
    for (std::size_t j = 0; j < newBands.size(); ++j)
        if (!newTaken[j]) {
            toIndex.push_back(j);
            toList.push_back(newBands[j]);
        }
    for (const MatchCandidate& pair : matchBandSets(fromList, toList, motion.allowMoves).pairs) {
        const std::size_t i = fromIndex[static_cast<std::size_t>(pair.fromIndex)];
        const std::size_t j = toIndex[static_cast<std::size_t>(pair.toIndex)];
        transitions.push_back({start[i].band, newBands[j], 1.0f, 1.0f, false, {}});
        startTaken[i] = newTaken[j] = true;
    }

    // 5. Fade-outs (merging into the nearest new band with split/merge on).
    for (std::size_t i = 0; i < start.size(); ++i) {
        if (startTaken[i]) continue;
        const std::int32_t k = motion.splitMerge ? nearestBandByFrequency(newBands, start[i].band.freqHz) : -1;
        if (k >= 0)
            transitions.push_back(
                {start[i].band, newBands[static_cast<std::size_t>(k)], start[i].weight, 0.0f, true, {}});
        else
            transitions.push_back({start[i].band, start[i].band, start[i].weight, 0.0f, false, {}});
    }

    // 6. Fade-ins (splitting off the nearest visible band with split/merge on).
    std::vector<EQBand> startBands;
    for (const StartEntry& e : start) startBands.push_back(e.band);
    for (std::size_t j = 0; j < newBands.size(); ++j) {
        if (newTaken[j]) continue;
        const std::int32_t k = motion.splitMerge ? nearestBandByFrequency(startBands, newBands[j].freqHz) : -1;
        if (k >= 0)
            transitions.push_back({startBands[static_cast<std::size_t>(k)], newBands[j], 0.0f, 1.0f, true, {}});
        else
            transitions.push_back({newBands[j], newBands[j], 0.0f, 1.0f, false, {}});
    }

    // 7. Non-gain bands that only fade keep one response for the whole morph.
    for (BandTransition& t : transitions)
        if (!t.isSettled() && sameBand(t.from, t.to) && t.from.enabled && !isGainBandType(t.from.type))
            t.cachedResponseDb = bandsResponseDb(std::span<const EQBand>(&t.from, 1), grid, kMorphSampleRate);

    // 8.
    const bool nothingMoves = sameColor(fromColor, toColor) &&
                              std::all_of(transitions.begin(), transitions.end(), [](const BandTransition& t) {
                                  return sameBand(t.from, t.to) && t.fromWeight == t.toWeight;
                              });
    if (nothingMoves) {
        reset(newBands, color);
        return;
    }
    animating = true;
    elapsed = 0.0f;
    progress = 0.0f;
    evaluate();
}

void BandSetMorph::addWeightedResponse(const EQBand& band, float weight) {
    if (weight == 0.0f) return;
    scratchBand.assign(1, band);
    scratchBand[0].enabled = true;
    bandsResponseDbInto(scratchBand, grid, scratchResponseDb, kMorphSampleRate);
    if (scratchResponseDb.size() != grid.size()) return;
    if (extraCurveDb.empty()) extraCurveDb.assign(grid.size(), 0.0f);
    for (std::size_t i = 0; i < grid.size(); ++i) extraCurveDb[i] += weight * scratchResponseDb[i];
}

void BandSetMorph::evaluate() {
    responseBands.clear();
    displayBands.clear();
    displayAlpha.clear();
    extraCurveDb.clear();
    const float p = progress;
    for (const BandTransition& t : transitions) {
        const EQBand b = interpolateBand(t.from, t.to, p);
        if (t.isSettled()) {
            responseBands.push_back(b);
        } else {
            const bool moving = t.cachedResponseDb.empty() && !sameBand(t.from, t.to);
            if (moving || (isGainBandType(t.from.type) && t.from.enabled)) {
                const float f = moving && !t.from.enabled ? 0.0f : 1.0f;
                const float e = lerp(f * t.fromWeight, enabledWeight(t.to, t.toWeight), p);
                EQBand fromType = b, toType = b;
                fromType.type = t.from.type;
                toType.type = t.to.type;
                if (isGainBandType(t.from.type) && isGainBandType(t.to.type)) {
                    fromType.enabled = toType.enabled = true;
                    if (t.from.type == t.to.type) {
                        toType.gainDb = b.gainDb * e;
                        responseBands.push_back(toType);
                    } else {
                        fromType.gainDb = b.gainDb * (1.0f - p) * e;
                        toType.gainDb = b.gainDb * p * e;
                        responseBands.push_back(fromType);
                        responseBands.push_back(toType);
                    }
                } else if (t.from.type == t.to.type) {
                    addWeightedResponse(toType, e);
                } else {
                    addWeightedResponse(fromType, (1.0f - p) * e);
                    addWeightedResponse(toType, p * e);
                }
            } else {
                const float w = currentWeight(t);
                if (w != 0.0f && t.cachedResponseDb.size() == grid.size()) {
                    if (extraCurveDb.empty()) extraCurveDb.assign(grid.size(), 0.0f);
                    for (std::size_t i = 0; i < grid.size(); ++i) extraCurveDb[i] += w * t.cachedResponseDb[i];
                }
            }
        }
        displayBands.push_back(b);
        displayAlpha.push_back(t.anchored ? 1.0f : std::clamp(currentWeight(t), 0.0f, 1.0f));
    }
    currentColor = lerpColorLinearLight(fromColor, toColor, progress);
}

}  // namespace zemb
