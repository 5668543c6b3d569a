#include "autoeq/autoeq_settings.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

void AutoEQSettings::setPrecise(bool precise) {
    algorithm = precise ? 1 : 0;
    enforceLimits = !precise;
    if (precise) {
        noRing = false;
    }
}

std::int32_t clampAutoEQBandCount(std::int32_t count) { return std::clamp(count, 1, 64); }

float sanitizeQ(float value) {
    if (!std::isfinite(value) || value <= 0.0f) {
        return 1.6f;
    }
    return std::clamp(value, 0.1f, 30.0f);
}

AutoEQSettings normalizeAutoEQSettings(AutoEQSettings s) {
    if (!std::isfinite(s.minQ)) {
        s.minQ = 0.5f;
    }
    s.minQ = std::clamp(s.minQ, 0.2f, 10.0f);
    if (!std::isfinite(s.maxQ)) {
        s.maxQ = 6.0f;
    }
    if (s.maxQ > 10.0f) {
        s.maxQ = 10.0f;
    } else if (s.maxQ < s.minQ) {
        s.maxQ = s.minQ;
    }
    if (!std::isfinite(s.minGainDb)) {
        s.minGainDb = -12.0f;
    }
    s.minGainDb = std::clamp(s.minGainDb, -30.0f, 0.0f);
    if (!std::isfinite(s.maxGainDb)) {
        s.maxGainDb = 6.0f;
    }
    s.maxGainDb = std::clamp(s.maxGainDb, 0.0f, 30.0f);
    if (!std::isfinite(s.maxPreampDb)) {
        s.maxPreampDb = 6.0f;
    }
    s.maxPreampDb = std::clamp(s.maxPreampDb, 0.0f, 30.0f);
    return s;
}

OptimizerOptions makeOptimizerOptions(const AutoEQSettings& settings) {
    OptimizerOptions o;
    o.outerIterations = std::clamp(settings.outerIters, 4, 40);
    o.irlsIterations = std::clamp(settings.irlsIters, 2, 32);
    o.peakWeighting = settings.objective != 1;
    o.noRing = settings.noRing;
    o.ringThreshold = settings.ringThreshold;
    o.relocations = 2;
    o.minImprovement = 1e-4f;
    o.minShapeGainDb = 0.1f;
    return o;
}

}  // namespace zemb
