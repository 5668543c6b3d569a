#pragma once
// Keeps one output endpoint's audio engine (and the processing object it loaded) running while
// prepared audio is written: a worker holds a silent stream open on the endpoint and tops it up
// every interval until it is stopped or moved to another endpoint.
//
// The audio backend owns one for its whole life and calls it from any thread; only the worker
// touches the stream. Lock order: the control mutex before the state mutex; the worker takes only
// the state mutex and never holds it while it calls the stream.
#include "audio_services/retained_neutral_stream.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zemb {

class PreparedAudioWake {
public:
    using StreamFactory = std::function<std::unique_ptr<IRetainedNeutralStreamPlatform>()>;

    // The shared-mode stream, topped up every 5 ms.
    PreparedAudioWake();
    // An empty factory disables the keep-alive; an interval of 0 counts as 1 ms.
    PreparedAudioWake(StreamFactory factory, std::uint32_t pumpIntervalMs);
    ~PreparedAudioWake();
    PreparedAudioWake(const PreparedAudioWake&) = delete;
    PreparedAudioWake& operator=(const PreparedAudioWake&) = delete;

    // True when a stream is open on that endpoint when the call returns (waits up to 2 s).
    bool ensureRunning(const std::string& endpointId);
    // Ends any worker and clears the endpoint; returns when the worker has ended.
    void stop();
    // The endpoint kept awake while the stream runs, else empty.
    std::string endpointId() const;
    bool isRunning() const;

private:
    void stopWorker();
    void run(std::string endpointId);

    StreamFactory factory_;
    std::uint32_t pumpIntervalMs_;
    std::mutex controlMutex_;
    mutable std::mutex stateMutex_;
    std::condition_variable changed_;
    std::thread worker_;
    bool stopRequested_ = false;
    bool reported_ = false;
    bool running_ = false;
    std::string endpointId_;
};

}  // namespace zemb
