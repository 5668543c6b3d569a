#pragma once
// The audio-engine stand-in (audiodg.exe). One engine runs in a process; audio clients of that
// process reach it (without one they fail with AUDCLNT_E_SERVICE_NOT_RUNNING).
//
// When the first stream of an endpoint opens, the engine reads the endpoint's effect slots
// (audio_effect_slots.hpp), creates each class through the COM surface, checks its registration
// properties, initialises it with the system-effects init record, negotiates the endpoint's
// float mix format, locks it for processing with a 10 ms period as the most frames and then
// calls the processing entry point every period. An effect that fails any step is released and
// dropped; audio passes without it. Stopping the engine, or an endpoint left idle (see
// `idleTeardownMs`), unlocks, releases and unloads. Every step and its HRESULT is a line of
// <root>/audio/engine.log.
//
// The file backing: render streams are mixed, run through the chain, scaled by the endpoint's
// volume and written to the ring file audio/sinks/<key>.f32; capture endpoints play
// audio/sources/<key>.wav in a loop (or silence) through their chain into their streams.
#include "platform/audio_endpoints.hpp"
#include "platform/audio_stream_channel.hpp"
#include "platform/errors.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct AudioEngineOptions {
    bool realTimeClock = false;      // a thread runs a period every 10 ms; else step() does
    std::uint32_t sinkSeconds = 10;  // how much audio a sink ring file keeps
    bool watchEndpoints = true;      // invalidate streams of endpoints that go away
    // Serve other processes over the control socket (audio_engine_server.hpp), as audiodg.exe
    // does; only one engine of a root may.
    bool serveOtherProcesses = false;
    // Idle teardown: an endpoint that has had a stream and then has none open for this long is
    // closed (its effects unlocked, released and unloaded) by a housekeeping thread, never by a
    // period; its next stream builds the chain again. audiodg.exe lingers 10 s; 0 never closes.
    std::uint32_t idleTeardownMs = 0;
    // Attached endpoints on PipeWire (audiodg.exe): every this many milliseconds the engine
    // opens the endpoints whose effect slots hold an effect and keeps their virtual sink or
    // source, whatever streams come and go (idle teardown passes them by), links each virtual
    // node to its device, and makes it the session manager's default where its device is
    // (audio_pipewire_defaults.hpp); an endpoint whose slots were emptied is closed and the old
    // default given back. 0 leaves all of it to the streams.
    std::uint32_t attachmentScanMs = 0;
};

class AudioEngine {
public:
    // Starts the process's engine: ERROR_ALREADY_EXISTS when one is running.
    static Result<std::unique_ptr<AudioEngine>> start(const AudioEngineOptions& options = {});
    virtual ~AudioEngine() = default;

    // The manual clock: runs `periods` periods of 10 ms on the calling thread.
    virtual void step(std::uint32_t periods) = 0;
    // Builds the endpoint's chain now, as its first stream would.
    virtual Status openEndpoint(const AudioEndpoint& endpoint) = 0;
    // The classes in an endpoint's chain (text form), in processing order.
    virtual std::vector<std::string> loadedEffects(const std::string& endpointId) const = 0;  // read by tests
    virtual std::uint64_t periodsProcessed() const = 0;  // read by tests

protected:
    AudioEngine() = default;
};

// The engine a stream attaches to (used by the audio client): this process's, else the one that
// serves the root over the control socket (audio_engine_control.hpp).
HRESULT attachAudioStream(const AudioEndpoint& endpoint, AudioStreamKind kind, std::uint32_t capacityFrames,
                          std::shared_ptr<AudioStreamChannel>& channel);
void detachAudioStream(const std::shared_ptr<AudioStreamChannel>& channel);

// For the control socket, in the engine's process: attaches a stream of process `processId`
// whose memory `make` provides once the endpoint's channels and rate are known (null: refused).
using AudioStreamMaker =
    std::function<std::shared_ptr<AudioStreamChannel>(std::uint32_t channels, std::uint32_t sampleRate)>;
HRESULT attachAudioStreamOf(const AudioEndpoint& endpoint, std::uint32_t processId, const AudioStreamMaker& make,
                            std::shared_ptr<AudioStreamChannel>& channel);
// A stream whose process ended without closing it: it leaves the periods, and its session stays
// listed as expired (the newest few of an endpoint).
void expireAudioStream(const std::shared_ptr<AudioStreamChannel>& channel);
// The open streams of an endpoint, oldest first (none when the endpoint has no pipeline yet);
// AUDCLNT_E_SERVICE_NOT_RUNNING without an engine.
HRESULT audioStreamsOf(const std::string& endpointId, std::vector<std::shared_ptr<AudioStreamChannel>>& streams);

// Whether an audio engine serves this process: S_OK when this process runs one or the root's
// engine answers on its control socket, else AUDCLNT_E_SERVICE_NOT_RUNNING (what the endpoint
// builder's calls give while the audio service is stopped).
HRESULT audioEngineStatus();  // read by tests

// The engine's log: one line "<UTC time> pid <pid> <endpoint> <step> <class> 0x<HRESULT>".
// A line repeated within a minute is written three times and then only counted; the count is
// written when the minute has passed and another line comes, or at flushEngineLog (engine stop).
void appendEngineLog(const std::string& endpointId, const std::string& step, const std::string& detail, HRESULT hr);
void flushEngineLog();

}  // namespace platform
