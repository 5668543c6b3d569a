#pragma once
// The selected microphone's status is read on a task of its own: each read of an endpoint's state
// asks the audio system (on PipeWire a connection of its own), which the UI thread must never wait
// for. One read at a time; the frame takes the last answer. A read wakes the page only when its
// answer differs from what the page shows, so an idle page stays idle; an unchanged answer is taken
// on the next frame the page draws anyway.
#include <functional>
#include <optional>
#include <string>

#include "audio_backend/audio_backend.hpp"
#include "ui/background_result.hpp"

namespace zemb::input_correction {

class MicrophoneStatusRead {
public:
    struct Answer {
        std::string endpointId;
        double startedAt = 0.0;  // the UI clock when the read began
        InputEndpointStatus status;
        bool answered = true;  // false: the backend failed to answer, and `status` says nothing
    };

    explicit MicrophoneStatusRead(std::function<void()> wake) : wake_(std::move(wake)) {}

    // A read was started and its answer not yet taken.
    bool running() const { return read_.running(); }
    // The read started has ended: its answer waits to be taken.
    bool ended() const { return read_.ready(); }
    // Reads `endpointId` through `backend` on a task; `shown` is what the page shows of it now
    // (none: the page shows another microphone's). False when a read already runs or no thread
    // could be made.
    bool start(AudioBackend& backend, const std::string& endpointId, double at,
               std::optional<InputEndpointStatus> shown);
    // The finished read's answer, once (also when the backend failed to answer); nothing while it
    // runs. A read started before `discard()` answers nothing.
    std::optional<Answer> take();
    // The running read's answer is older than something the page learned since: it is dropped,
    // and a new read is wanted once it ends.
    void discard() { discardRunning_ = rereadWanted_ = running(); }
    bool rereadWanted() const { return rereadWanted_; }
    // True once when a dropped read has ended and no new read was started since.
    bool takeRereadDue() {
        if (!rereadWanted_ || running()) return false;
        rereadWanted_ = false;
        return true;
    }

private:
    std::function<void()> wake_;
    // A read still running is waited for when the role goes: the backend it reads must outlive it.
    BackgroundResult<Answer> read_;
    bool discardRunning_ = false;
    bool rereadWanted_ = false;
};

}  // namespace zemb::input_correction
