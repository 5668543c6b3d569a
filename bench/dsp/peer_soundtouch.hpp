#pragma once
// The SoundTouch library's pitch shifter as a black-box peer of the pitch benchmark; compiled
// only when its development package was found.

#include <cstdint>
#include <memory>

namespace zemb::bench {

class SoundTouchPitchShifter {
public:
    static bool available();
    // How it is set up: for the same job as ours (no anti-alias filter, the full overlap search up
    // to two channels and the quick one beyond), or as the library comes (its own defaults).
    enum class Setup { AsOurs, Defaults };
    // Shifting by `cents`.
    SoundTouchPitchShifter(std::uint32_t sampleRate, std::uint32_t channels, double cents, Setup setup = Setup::AsOurs);
    ~SoundTouchPitchShifter();
    // Shifts interleaved frames; writes as many output frames as it has ready (at most
    // `frames`) to `out` and returns their count.
    std::uint32_t process(const float* in, float* out, std::uint32_t frames);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zemb::bench
