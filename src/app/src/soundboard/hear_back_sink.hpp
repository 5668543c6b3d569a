#pragma once
// Where the soundboard lets the user hear the pads: a render stream on the user's own output,
// fed by polling from the engine thread.

#include <cstdint>

namespace soundboard {

class HearBackSink {
public:
    virtual ~HearBackSink() = default;
    // The rate the sink takes frames at (non-zero).
    virtual std::uint32_t sampleRate() const = 0;
    virtual void start() = 0;
    // Interleaved stereo frames, any count.
    virtual void write(const float* frames, std::uint32_t count) = 0;
    virtual void stop() = 0;
};

}  // namespace soundboard
