#pragma once
// The object's prepared-audio side as the object sees it: the graphs the main program hands over
// through the endpoint's prepared-audio channel, built and admitted by the light-update worker,
// adopted and played by the real-time thread. The prepared graphs sit a layer above this runtime
// (they are built from its listener scenes), so the object reaches them through this interface
// and the library that carries the object installs the one implementation at load.
//
// Threads: workerPass and retireGraphs on the light-update worker; adoptPacket, hasGraph,
// currentGain, runStage and tailFrames on the real-time thread only (no lock, no allocation, no
// system call but the clock).

#include <cstdint>
#include <memory>
#include <string>

namespace tallomir::windows {

// The format the object locked, which every graph is built for.
struct PreparedAudioFormat {
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t sampleFormat = 0;  // the object's sample-format code
    std::uint32_t maxFrames = 0;
};

class PreparedAudioSide {
public:
    virtual ~PreparedAudioSide() = default;

    // ---- Light-update worker ----
    // One pass: refresh, prewarm service, memory report. True while work is pending (a build in
    // flight or a packet not yet reclaimed), so the worker keeps polling fast.
    virtual bool workerPass() = 0;
    // After the worker's loop: every graph released, the channel unmapped, a last report.
    virtual void retireGraphs() = 0;

    // ---- Real-time thread ----
    // Takes a published packet when no graph change runs.
    virtual void adoptPacket() = 0;
    // A current or an incoming graph exists, or a removal waits to be played out.
    virtual bool hasGraph() const = 0;
    // The playing graph's gain (1.0 without a graph).
    virtual float currentGain() const = 0;
    // The prepared-graph stage on interleaved frames of the locked channel count.
    virtual void runStage(float* samples, std::uint32_t frames) = 0;
    // Frames the graphs still emit after the input turned silent.
    virtual std::uint32_t tailFrames() const = 0;
};

using PreparedAudioSideFactory = std::unique_ptr<PreparedAudioSide> (*)(const std::string& endpointId,
                                                                        const PreparedAudioFormat& format);

// Installed once by the library that carries the object; until then there is no prepared audio.
void installPreparedAudioSideFactory(PreparedAudioSideFactory factory);
// A side for the endpoint and format, or null (no factory, no endpoint, or a capture endpoint).
std::unique_ptr<PreparedAudioSide> createPreparedAudioSide(const std::string& endpointId,
                                                           const PreparedAudioFormat& format);

}  // namespace tallomir::windows
