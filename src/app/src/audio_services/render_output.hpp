#pragma once
// A pull-fed playback stream on the default render endpoint: 32-bit float, 2 channels, 48 kHz,
// converted by the audio engine to the endpoint's mix format. A thread of its own waits on the
// stream's event and asks the pull function for every frame the buffer has room for.
//
// Owned by one control thread (open, resume, pause, destroy); the pull function runs on the
// stream's thread and must be real-time safe.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace zemb {

class RenderOutput {
public:
    // Fills `frames` interleaved stereo frames.
    using Pull = void (*)(void* context, float* stereo, std::uint32_t frames);

    // Opens the stream paused; null with the reason in `error`.
    static std::unique_ptr<RenderOutput> open(Pull pull, void* context, std::string& error);
    virtual ~RenderOutput() = default;

    // Starts or stops the device's playing; false with the reason in `error`.
    virtual bool resume(std::string& error) = 0;
    virtual bool pause(std::string& error) = 0;
    virtual bool playing() const = 0;

protected:
    RenderOutput() = default;
};

}  // namespace zemb
