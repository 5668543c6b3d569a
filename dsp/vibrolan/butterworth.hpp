#pragma once
// Q values of the four second-order sections of an eighth-order Butterworth cascade, as float32
// (the followers, the band modulator's high-pass and the pulse tracker's input filter share them).

namespace zemb {
inline constexpr float kButterworthEighthQ[4] = {0.5097956f, 0.6013449f, 0.8999762f, 2.5629156f};
}  // namespace zemb
