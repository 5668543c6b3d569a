#pragma once
// Rubber Band's real-time pitch shifter as a black-box peer of the pitch benchmark; compiled
// only when its development package was found.

#include <cstdint>
#include <memory>

namespace zemb::bench {

class RubberBandPitchShifter {
public:
    static bool available();
    // The faster (R2) engine in real-time mode on one thread, shifting by `cents`.
    RubberBandPitchShifter(std::uint32_t sampleRate, std::uint32_t channels, double cents, std::uint32_t maxBlock);
    ~RubberBandPitchShifter();
    // Shifts interleaved frames; writes as many output frames as it has ready (at most
    // `frames`) to `out` and returns their count.
    std::uint32_t process(const float* in, float* out, std::uint32_t frames);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zemb::bench
