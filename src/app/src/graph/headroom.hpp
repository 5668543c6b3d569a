#pragma once
// How an equalizer curve plus a preamp stands against a level limit: the peak,
// the headroom left, the automatic preamp that keeps the peak at the limit, and a
// three-way status. Every caller passes a limit of 0 dB and a margin of 0.05 dB,
// which the over-level regions share so that a curve is drawn as clipping exactly
// where the status says so. Pure, 32-bit arithmetic, no allocation.

#include <cstdint>
#include <span>

namespace zemb {

inline constexpr float kHeadroomLimitDb = 0.0f;
inline constexpr float kHeadroomMarginDb = 0.05f;

struct HeadroomStatus {
    float peakDb = 0.0f;      // preamp + highest curve value (the preamp alone for an empty curve)
    float headroomDb = 0.0f;  // limit - peak
    float autoPreampDb = 0.0f;
    std::int32_t status = 0;  // 0 within limits, 1 more attenuation than needed, 2 over the limit
};

// The preamp (a whole multiple of 0.1 dB, never above 0) that keeps the peak at the limit.
float autoPreampDb(std::span<const float> curve, float limitDb);
HeadroomStatus headroomStatus(std::span<const float> curve, float preampDb, float limitDb, float marginDb);
// The System EQ form: peak and over-limit status come from the combined output curve when there is one.
HeadroomStatus profileHeadroomStatus(std::span<const float> curve, float preampDb, std::span<const float> outputCurve,
                                     float limitDb);

}  // namespace zemb
