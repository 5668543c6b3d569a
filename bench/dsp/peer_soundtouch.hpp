#pragma once
// The SoundTouch library's pitch shifter as a black-box peer of the pitch benchmark; compiled
// only when its development package was found.

#include <cstdint>
#include <memory>

namespace zemb::bench {

class SoundTouchPitchShifter {
public:
    static bool available();
    // Shifting by `cents`, set up for the same job as ours: no anti-alias filter, the full
    // overlap search up to two channels and the quick one beyond.
    SoundTouchPitchShifter(std::uint32_t sampleRate, std::uint32_t channels, double cents);
    ~SoundTouchPitchShifter();
    // Shifts interleaved frames; writes as many output frames as it has ready (at most
    // `frames`) to `out` and returns their count.
    std::uint32_t process(const float* in, float* out, std::uint32_t frames);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zemb::bench
