#pragma once
// Hear-back on the default output: a shared-mode render stream filled by polling from the
// player's thread, without an event or a thread of its own. Frames that do not fit the stream's
// free space are dropped; the stream is made anew on every start, so a new default output takes
// effect at the next start.
//
// Threads: the player's thread only.

#include "soundboard/hear_back_sink.hpp"

#include <memory>

namespace soundboard {

class WasapiHearBack final : public HearBackSink {
public:
    WasapiHearBack();
    ~WasapiHearBack() override;

    // While closed, the default output's mix rate (48000 when it cannot be read and was never
    // learnt).
    std::uint32_t sampleRate() const override;
    void start() override;
    void write(const float* frames, std::uint32_t count) override;
    void stop() override;
    bool isRunning() const;

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
};

}  // namespace soundboard
