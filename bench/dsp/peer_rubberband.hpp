#pragma once
// Rubber Band's real-time pitch shifter as a black-box peer of the pitch benchmark; compiled
// only when its development package was found.

#include <cstdint>
#include <memory>

namespace zemb::bench {

class RubberBandPitchShifter {
public:
    // R2 is the faster engine, R3 the finer one, R3Short the finer one with its short window;
    // all run in real-time mode on one thread.
    enum class Engine { R2, R3, R3Short };

    static bool available();
    // Shifting by `cents`.
    RubberBandPitchShifter(std::uint32_t sampleRate, std::uint32_t channels, double cents, std::uint32_t maxBlock,
                           Engine engine = Engine::R2);
    ~RubberBandPitchShifter();
    // Shifts interleaved frames; writes as many output frames as it has ready (at most
    // `frames`) to `out` and returns their count.
    std::uint32_t process(const float* in, float* out, std::uint32_t frames);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zemb::bench
