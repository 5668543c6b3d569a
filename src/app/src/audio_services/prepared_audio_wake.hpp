#pragma once
// Keeps one output endpoint's audio engine (and the processing object it loaded) running while
// prepared audio is written: a worker holds a silent stream open on the endpoint and tops it up
// every interval until it is stopped or moved to another endpoint.
//
// The stream and its retention worker are the shared ones the configurator's endpoint probe uses
// too (tallomir/windows/retained_neutral_stream); this class chooses the endpoint, starts and
// stops the worker and waits for its first report.
//
// The audio backend owns one for its whole life and calls it from any thread; only the worker
// touches the stream. Lock order: the control mutex before the retention's lock; the worker takes
// only the retention's lock and never holds it while it calls the stream.
#include "tallomir/windows/retained_neutral_stream.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zemb {

using IRetainedNeutralStreamPlatform = tallomir::windows::IRetainedNeutralStreamPlatform;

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

    std::mutex controlMutex_;
    // Factory, period, flags and endpoint the worker shares; `started` is set once the worker has
    // reported its open, `open` while the stream plays.
    mutable tallomir::windows::NeutralStreamRetention retention_;
    std::thread worker_;
};

}  // namespace zemb
