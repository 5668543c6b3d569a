#include "graph/measurement_average.hpp"

#include <algorithm>
#include <cmath>

namespace zemb {

std::shared_ptr<Measurement> averageMeasurements(std::span<const std::shared_ptr<Measurement>> members,
                                                 float referenceHz) {
    std::vector<const Measurement*> kept;
    float lo = 0.0f, hi = 25000.0f;
    for (const auto& member : members) {
        if (!member || !member->hasValidCurve()) continue;
        kept.push_back(member.get());
        lo = std::max(lo, member->frequencies.front());
        hi = std::min(hi, member->frequencies.back());
    }
    if (kept.empty() || !(lo < hi)) return nullptr;

    auto result = makeMeasurement();
    result->name = kept.size() == 1 ? kept.front()->name : std::to_string(kept.size()) + " measurements (average)";
    std::vector<float>& grid = result->frequencies;
    for (const Measurement* m : kept)
        for (float f : m->frequencies)
            if (f >= lo && f <= hi) grid.push_back(f);
    if (referenceHz >= lo && referenceHz <= hi) grid.push_back(referenceHz);
    std::sort(grid.begin(), grid.end());
    grid.erase(std::unique(grid.begin(), grid.end()), grid.end());
    result->levelsDb.assign(grid.size(), 0.0f);

    const float count = static_cast<float>(kept.size());
    std::vector<float> normalised;
    for (const Measurement* m : kept) {
        normalised = m->levelsDb;
        if (std::isfinite(referenceHz) && referenceHz > 0.0f) {
            const float at = curveValueAt(m->frequencies, m->levelsDb, referenceHz);
            for (float& v : normalised) v -= at;
        }
        for (std::size_t i = 0; i < grid.size(); ++i)
            result->levelsDb[i] += curveValueAt(m->frequencies, normalised, grid[i]) / count;
    }
    return result;
}

}  // namespace zemb
