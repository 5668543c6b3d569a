#include "audio_services/prepared_audio_wake.hpp"

#include <chrono>

namespace zemb {

PreparedAudioWake::PreparedAudioWake() : PreparedAudioWake(makeSharedModeNeutralStream, 5) {}

PreparedAudioWake::PreparedAudioWake(StreamFactory factory, std::uint32_t pumpIntervalMs)
    : factory_(std::move(factory)), pumpIntervalMs_(pumpIntervalMs == 0 ? 1 : pumpIntervalMs) {}

PreparedAudioWake::~PreparedAudioWake() { stop(); }

bool PreparedAudioWake::ensureRunning(const std::string& endpointId) {
    if (endpointId.empty() || !factory_) return false;
    std::lock_guard control(controlMutex_);
    std::unique_lock state(stateMutex_);
    if (running_ && endpointId_ == endpointId) return true;
    state.unlock();
    stopWorker();
    state.lock();
    stopRequested_ = reported_ = running_ = false;
    endpointId_ = endpointId;
    worker_ = std::thread([this, endpointId] { run(endpointId); });
    const bool result = changed_.wait_for(state, std::chrono::seconds(2), [&] { return reported_; }) && running_;
    state.unlock();
    // A worker still opening is joined all the same.
    if (!result) stopWorker();
    return result;
}

void PreparedAudioWake::stop() {
    std::lock_guard control(controlMutex_);
    stopWorker();
}

void PreparedAudioWake::stopWorker() {
    {
        std::lock_guard state(stateMutex_);
        stopRequested_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
    std::lock_guard state(stateMutex_);
    stopRequested_ = reported_ = running_ = false;
    endpointId_.clear();
}

std::string PreparedAudioWake::endpointId() const {
    std::lock_guard state(stateMutex_);
    return running_ ? endpointId_ : std::string();
}

bool PreparedAudioWake::isRunning() const {
    std::lock_guard state(stateMutex_);
    return running_;
}

void PreparedAudioWake::run(std::string endpointId) {
    std::unique_ptr<IRetainedNeutralStreamPlatform> stream;
    bool opened = false;
    try {
        stream = factory_();
        opened = stream && stream->open(endpointId);
    } catch (...) {
        opened = false;
    }
    {
        std::lock_guard state(stateMutex_);
        reported_ = true;
        running_ = opened;
        if (!opened) endpointId_.clear();
    }
    changed_.notify_all();
    if (!opened) {
        if (stream) stream->close();
        return;
    }
    bool stopped = false;
    for (;;) {
        {
            std::lock_guard state(stateMutex_);
            if (stopRequested_) {
                stopped = true;
                break;
            }
        }
        if (!stream->pump()) break;
        std::unique_lock state(stateMutex_);
        if (changed_.wait_for(state, std::chrono::milliseconds(pumpIntervalMs_), [&] { return stopRequested_; })) {
            stopped = true;
            break;
        }
    }
    stream->close();
    {
        std::lock_guard state(stateMutex_);
        running_ = false;
        if (!stopped) endpointId_.clear();
    }
    changed_.notify_all();
}

}  // namespace zemb
