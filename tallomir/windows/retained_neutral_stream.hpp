#pragma once
// The retained neutral stream: a silent shared-mode stream held open on one endpoint, so that the
// audio engine keeps the endpoint's processing graph, and the processing object in it, loaded
// while nothing else plays. The main program keeps render streams through the interface; the
// configurator's endpoint probe drives the operations below directly, also on capture endpoints.
//
// Threads: every operation of one stream runs on one thread. `openEndpoint` enters that thread's
// COM apartment (unless it has another one) and `release` leaves it, so a stream is closed on its
// own thread before another thread destroys it.

#include "platform/audio_client.hpp"
#include "platform/audio_endpoints.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tallomir::windows {

class IRetainedNeutralStreamPlatform {
public:
    virtual ~IRetainedNeutralStreamPlatform() = default;
    // Opens a render stream on the endpoint and starts it with a buffer of silence; true when it plays.
    virtual bool open(std::string_view endpointId) = 0;
    // Tops the buffer up with silence; true while the stream keeps playing.
    virtual bool service() = 0;
    // Stops and releases everything.
    virtual void close() = 0;
};

enum class NeutralStreamStatus : std::uint8_t {
    Ok = 0,
    EndpointNotFound = 1,   // empty or malformed identifier, or no such endpoint
    Unsupported = 2,        // a direction other than render or capture, or the format refused
    DeviceInvalidated = 3,  // the endpoint went away
    AccessDenied = 4,
    Failed = 5,             // anything else, or an operation in the wrong state
};

inline constexpr std::uint32_t kNeutralRender = 0;
inline constexpr std::uint32_t kNeutralCapture = 1;
// The buffer the interface asks for: 100 ms in 100-ns units.
inline constexpr std::int64_t kNeutralBufferDuration = 1'000'000;

// The audio API's failure codes as the stream reports them.
NeutralStreamStatus neutralStreamStatusOf(platform::HRESULT hr);

class Win32SharedModeNeutralStream final : public IRetainedNeutralStreamPlatform {
public:
    Win32SharedModeNeutralStream() = default;
    ~Win32SharedModeNeutralStream() override;
    Win32SharedModeNeutralStream(const Win32SharedModeNeutralStream&) = delete;
    Win32SharedModeNeutralStream& operator=(const Win32SharedModeNeutralStream&) = delete;

    bool open(std::string_view endpointId) override;
    bool service() override;
    void close() override;

    NeutralStreamStatus openEndpoint(std::string_view endpointId, std::uint32_t direction);
    NeutralStreamStatus initializeShared(std::int64_t bufferDuration);
    NeutralStreamStatus startStream(std::uint32_t direction);
    NeutralStreamStatus serviceStream(std::uint32_t direction);
    void release();

    bool started() const { return started_; }
    std::uint32_t bufferFrames() const { return bufferFrames_; }

private:
    std::optional<platform::AudioEndpoint> device_;
    std::unique_ptr<platform::AudioClient> audioClient_;
    std::optional<platform::com::WAVEFORMATEXTENSIBLE> mixFormat_;
    bool renderService_ = false;   // the render service was taken
    bool captureService_ = false;  // the capture service was taken
    std::uint32_t bufferFrames_ = 0;
    bool started_ = false;
    bool comInitialized_ = false;
};


// What the retention worker shares with the stream's owner, guarded by `lock`: the owner sets the
// factory, the service period and the endpoint, asks for a stop through `stopRequested` (and the
// condition), and learns the outcome of the open from `started` and `open`.
struct NeutralStreamRetention {
    std::function<std::unique_ptr<IRetainedNeutralStreamPlatform>()> factory;
    std::uint32_t periodMs = 5;  // at least 1
    std::mutex lock;
    std::condition_variable changed;
    bool stopRequested = false;
    bool started = false;
    bool open = false;
    std::string endpointId;

    // Whether the stream is open.
    bool isOpen();
};

// The worker's thread body: opens a stream on `endpointId` and tops it up every period until a
// stop is asked for or the stream fails. A failed open, or a stream that failed by itself, clears
// the owner's endpoint; a stop leaves it to the owner. Never throws.
void runNeutralStreamRetention(NeutralStreamRetention& owner, std::string endpointId);

}  // namespace tallomir::windows
