#include "graph/headroom.hpp"

#include <cmath>

namespace zemb {

namespace {

// The first of equal highest values; a NaN first element stays the maximum.
float highestValue(std::span<const float> curve) {
    float m = curve[0];
    for (std::size_t i = 1; i < curve.size(); ++i)
        if (curve[i] > m) m = curve[i];
    return m;
}

}  // namespace

float autoPreampDb(std::span<const float> curve, float limitDb) {
    if (curve.empty()) return 0.0f;
    float d = limitDb - highestValue(curve);
    d = std::fmin(d, 0.0f);
    if (std::isnan(d)) return 0.0f;
    // The small offset keeps a whole tenth that float error put just below it on that tenth.
    return std::floor(d * 10.0f + 0.0001f) / 10.0f;
}

HeadroomStatus headroomStatus(std::span<const float> curve, float preampDb, float limitDb, float marginDb) {
    HeadroomStatus r;
    r.autoPreampDb = autoPreampDb(curve, limitDb);
    r.peakDb = curve.empty() ? preampDb : preampDb + highestValue(curve);
    r.headroomDb = limitDb - r.peakDb;
    if (r.peakDb > limitDb + marginDb)
        r.status = 2;
    else if (r.autoPreampDb - marginDb > preampDb)
        r.status = 1;
    return r;
}

HeadroomStatus profileHeadroomStatus(std::span<const float> curve, float preampDb, std::span<const float> outputCurve,
                                     float limitDb) {
    HeadroomStatus r = headroomStatus(curve, preampDb, limitDb, kHeadroomMarginDb);
    if (outputCurve.empty()) return r;
    r.peakDb = highestValue(outputCurve);
    r.headroomDb = limitDb - r.peakDb;
    bool over = false;
    for (float v : outputCurve)
        if (v > limitDb + kHeadroomMarginDb) over = true;
    if (over)
        r.status = 2;
    else if (r.status == 2)
        r.status = 0;
    return r;
}

}  // namespace zemb
