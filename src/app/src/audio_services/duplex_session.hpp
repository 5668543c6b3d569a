#pragma once
// Play-and-record on an output and input endpoint pair in shared mode (100 ms buffers, serviced
// by polling): listing the active endpoints, probing a pair's formats, a measurement pass that
// plays a mono signal while it records, and a continuous duplex stream on a thread of its own.
//
// The program side is mono: one chosen capture channel is read as mono floats, and a mono render
// signal goes to one chosen output channel or to all of them. Each direction runs at its own
// mix-format rate, without resampling.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zemb::audioio {

struct AudioDeviceInfo {
    std::string id;     // the endpoint identifier
    std::string name;   // friendly name; empty when it could not be read
    bool isInput = false;
};

struct DuplexConfig {
    std::string outputDeviceId;
    std::string inputDeviceId;
    std::int32_t outputChannel = -1;  // -1: every output channel; else that one only
    std::int32_t inputChannel = 0;    // the capture channel to extract
};

struct DuplexFormat {
    std::uint32_t outputSampleRate = 0;
    std::uint32_t inputSampleRate = 0;
    std::uint32_t outputChannels = 0;
    std::uint32_t inputChannels = 0;
    std::uint32_t rawCaptureUnavailable = 1;  // 1: the capture effects stay in the signal path
};

struct PlayRecordResult {
    bool ok = false;
    std::string error;  // empty on success
    DuplexFormat format;
    std::vector<float> recording;  // mono, at the input rate
};

// A running duplex stream. Its callbacks run on its thread; stop() joins it, so it is never
// called from a callback.
class DuplexStream {
public:
    virtual ~DuplexStream() = default;
    // True until the stream thread ends (after stop or a failure).
    virtual bool isRunning() const = 0;
    // The failure text; empty while running and after a normal stop.
    virtual std::string lastError() const = 0;
    // The stream's format once both directions have started; the default value before.
    virtual DuplexFormat format() const = 0;
    virtual void stop() = 0;
};

using RenderCallback = std::function<void(std::span<float>)>;
using CaptureCallback = std::function<void(std::span<const float>)>;

class DuplexSession {
public:
    virtual ~DuplexSession() = default;
    // Active render endpoints, then active capture endpoints, in the system's order.
    virtual std::vector<AudioDeviceInfo> listDevices() = 0;
    virtual std::optional<DuplexFormat> probeFormat(const DuplexConfig& config) = 0;
    // Plays 0.5 s of silence, the signal and 0.5 s of silence while recording, and goes on until
    // 0.5 s of input after the output ran empty. Blocks; `cancel` ends it within one pass.
    virtual PlayRecordResult playAndRecord(const DuplexConfig& config, std::span<const float> signal,
                                           const std::atomic<bool>& cancel) = 0;
    // Returns at once; the devices are opened on the stream's thread. The render callback gets a
    // zero-filled mono buffer to fill; the capture callback each captured packet; either may be
    // empty.
    virtual std::unique_ptr<DuplexStream> openStream(const DuplexConfig& config, RenderCallback render,
                                                     CaptureCallback capture) = 0;
};

std::unique_ptr<DuplexSession> makeDuplexSession();

}  // namespace zemb::audioio
