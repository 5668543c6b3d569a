#include "tabs/input_correction/microphone_status_read.hpp"

#include <chrono>
#include <memory>
#include <system_error>

namespace zemb::input_correction {

namespace {

bool sameStatus(const InputEndpointStatus& a, const InputEndpointStatus& b) {
    return a.text == b.text && a.active == b.active && a.attached == b.attached && a.awaitingAudio == b.awaitingAudio;
}

}  // namespace

MicrophoneStatusRead::~MicrophoneStatusRead() {
    if (task_.valid()) task_.wait();
}

bool MicrophoneStatusRead::start(AudioBackend& backend, const std::string& endpointId, double at,
                                 std::optional<InputEndpointStatus> shown) {
    if (running()) return false;
    discardRunning_ = rereadWanted_ = false;
    auto promise = std::make_shared<std::promise<Answer>>();
    try {
        task_ = std::async(std::launch::async, [&backend, endpointId, at, shown = std::move(shown), wake = wake_,
                                                promise] {
            bool changed = false;
            try {
                Answer answer{endpointId, at, backend.readInputStatus(endpointId)};
                changed = !shown || !sameStatus(answer.status, *shown);
                promise->set_value(std::move(answer));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
            if (changed && wake) wake();
        });
    } catch (const std::system_error&) {
        // No thread now: the status stays as shown and the next due refresh tries again.
        return false;
    }
    answer_ = promise->get_future();
    return true;
}

std::optional<MicrophoneStatusRead::Answer> MicrophoneStatusRead::take() {
    if (!running() || answer_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
    const bool dropped = discardRunning_;
    discardRunning_ = false;
    try {
        Answer answer = answer_.get();
        if (!dropped) return answer;
    } catch (...) {
        // A backend that failed to answer leaves the status as shown.
    }
    return std::nullopt;
}

}  // namespace zemb::input_correction
