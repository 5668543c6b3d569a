#include "tabs/input_correction/microphone_status_read.hpp"

#include <system_error>

namespace zemb::input_correction {

namespace {

bool sameStatus(const InputEndpointStatus& a, const InputEndpointStatus& b) {
    return a.text == b.text && a.active == b.active && a.attached == b.attached && a.awaitingAudio == b.awaitingAudio;
}

}  // namespace

bool MicrophoneStatusRead::start(AudioBackend& backend, const std::string& endpointId, double at,
                                 std::optional<InputEndpointStatus> shown) {
    if (running()) return false;
    discardRunning_ = rereadWanted_ = false;
    try {
        // A changed answer wakes the page once it is in place, so the frame it brings shows it.
        read_.start(
            [&backend, endpointId, at] {
                try {
                    return Answer{endpointId, at, backend.readInputStatus(endpointId)};
                } catch (...) {
                    // A backend that failed to answer leaves the status as shown, and wakes nobody.
                    return Answer{endpointId, at, {}, false};
                }
            },
            wake_,
            [shown = std::move(shown)](const Answer& answer) {
                return answer.answered && (!shown || !sameStatus(answer.status, *shown));
            });
    } catch (const std::system_error&) {
        // No thread now: the status stays as shown and the next due refresh tries again.
        return false;
    }
    return true;
}

std::optional<MicrophoneStatusRead::Answer> MicrophoneStatusRead::take() {
    if (!read_.ready()) return std::nullopt;
    const bool dropped = discardRunning_;
    discardRunning_ = false;
    std::optional<Answer> answer = read_.take();
    if (dropped) return std::nullopt;
    return answer;
}

}  // namespace zemb::input_correction
