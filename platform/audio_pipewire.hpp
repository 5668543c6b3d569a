#pragma once
// The PipeWire backing of audio endpoints: the machine's PipeWire sinks and sources become
// endpoints (ids derived from the node names, so they stay the same from run to run), and for a
// render endpoint the engine offers a virtual sink: an ordinary null sink "zemb-virtual-<key>"
// (input ports playback_FL/FR, monitors monitor_FL/FR) that applications play into and the
// session manager may make the default; its monitor feeds the chain node "zemb-chain-<key>"
// (input_*, output_*), whose result goes on to the real device. For a capture endpoint the
// device's capture feeds the chain node, whose result goes into a virtual source of the same
// name (input_FL/FR in, capture_FL/FR for applications to record). Beside them lingers the
// straight node "zemb-straight-<key>", a null node no application sees: it passes the sound
// straight from the virtual node to the device (or from the device to the virtual source) while
// no chain runs, and the chain also reads what it passes and gives only the difference, so the
// two are never heard summed however the engines hand the node over (see takeOver). The engine links its nodes
// to each other and to the device, passively: its links alone never keep a node running, so
// idle nodes stop, and a session manager that starts later (a new login, a restart) can set
// their formats, which it cannot do on a running node; what applications play runs them. The chain runs in PipeWire's real-time callback, without
// lock or allocation.
#include "platform/audio_endpoints.hpp"
#include "platform/audio_pipewire_graph.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct PipeWireNode {
    std::string name;         // node.name
    std::string description;  // node.description, else the name
    EDataFlow flow = eRender;
    std::string serial{};     // object.serial, which no other node gets while the daemon runs
};

// The value of an endpoint's key (DWORD 1) that says its node was made by the session manager: a
// device, never taken by another client's node that carries its name.
inline constexpr const char* kPipeWireSessionDeviceValue = "PipeWireSessionDevice";
// The values of an endpoint's key that name its node and the serial it had when it was registered.
inline constexpr const char* kPipeWireNodeValue = "PipeWireNode";
inline constexpr const char* kPipeWireSerialValue = "PipeWireSerial";
// The value that names who made the endpoint's node when it was registered ("daemon", or
// "program <path>" of the process that made it): a node of that name another maker makes is not
// the endpoint's device.
inline constexpr const char* kPipeWireOwnerValue = "PipeWireOwner";

// The endpoint flow of a node with this media class and name: sinks render; sources and other
// clients' virtual sources (a noise-suppressed microphone, a loopback) capture. Nothing for
// anything else and for our own virtual sources, which stand for an endpoint already listed.
std::optional<EDataFlow> pipeWireEndpointFlow(const char* mediaClass, const char* name);

// The sinks and sources of the running PipeWire (PIPEWIRE_RUNTIME_DIR / XDG_RUNTIME_DIR, as any
// client finds it); ERROR_SERVICE_NOT_ACTIVE with the reason when none can be reached.
Result<std::vector<PipeWireNode>> listPipeWireNodes();  // read by tests

// The endpoint guid of a node: "{…}" from the SHA-256 of its name.
std::string pipeWireEndpointGuid(const PipeWireNode& node);

// Adds every sink and source as an endpoint backed by PipeWire (those already there are kept)
// and returns their ids. Needs a token that may write the endpoint keys.
Result<std::vector<std::string>> registerPipeWireEndpoints();  // for tests

// The PipeWire node an endpoint stands for (empty when it has none) and the name of its virtual
// sink (render) or virtual source (capture).
std::string pipeWireNodeOf(const AudioEndpoint& endpoint);
// The node's object.serial as the endpoint's registration recorded it (empty when none).
std::string pipeWireSerialOf(const AudioEndpoint& endpoint);
// Who made the endpoint's node (kPipeWireOwnerValue), empty when not recorded.
std::string pipeWireOwnerOf(const AudioEndpoint& endpoint);
std::string pipeWireVirtualSinkName(const AudioEndpoint& endpoint);
// The node that runs the endpoint's chain between its virtual node and its device.
std::string pipeWireChainNodeName(const AudioEndpoint& endpoint);
// The node that passes the sound straight between the virtual node and the device.
std::string pipeWireStraightNodeName(const AudioEndpoint& endpoint);

// The virtual sink of a render endpoint, or virtual source of a capture endpoint, while it
// lives. `process` gets interleaved frames in place, at most `maxFrames` at a time, on
// PipeWire's real-time thread.
class PipeWireVirtualSink {
public:
    using Process = std::function<void(float* frames, std::uint32_t count)>;
    static Result<std::unique_ptr<PipeWireVirtualSink>> start(const AudioEndpoint& endpoint, std::uint32_t channels,
                                                              std::uint32_t sampleRate, std::uint32_t maxFrames,
                                                              Process process);
    virtual ~PipeWireVirtualSink() = default;

    // Whether the connection to PipeWire was lost (the daemon ended or restarted); the nodes and
    // their links went with it. Any thread may ask.
    virtual bool lost() const = 0;
    // Connects again and makes the nodes and their links again, with the same chain. Not on the
    // real-time thread; nothing else may use the sink meanwhile.
    virtual Status reconnect() = 0;
    // Whether the nodes must run although nothing else runs them (the engine's own streams play
    // through the chain). Not on the real-time thread.
    virtual void keepRunning(bool on) = 0;
    // The global ids of the virtual node, the chain node and the straight node this connection
    // made or took over (0 while there are none): other clients may give their nodes the same
    // names, the ids are ours alone. While a take-over is under way, the take-over alone links
    // the chain's output on (see takeOver).
    struct NodeIds {
        std::uint32_t node = 0, chain = 0, straight = 0;
        bool takingOver = false;
    };
    virtual NodeIds nodeIds() const = 0;
    // The virtual node stays in PipeWire when the sink goes, with what plays into it passed
    // straight to the device (through the straight node, the chain fading itself out in its
    // cycle as the straight sound comes in): until the next engine takes the node over with its chain (the
    // engine stops while the endpoint stays attached, as Apply restarts it), or until the streams
    // have moved away after a detach (removeLingeringNode). Without this the node goes with the sink.
    virtual void outliveEngine() = 0;
    // The session manager moves a stream onto the virtual sink once the sink is the default: it
    // takes the stream's link to the device down and links the stream into the sink at once, so
    // the stream is heard once throughout, provided the chain behind the sink already runs (one
    // that must start first leaves the device a cycle or more of silence). So before the sink
    // becomes the default output while application streams play into the device, the chain is
    // made to run with the device (as keepRunning does, before anything plays into the sink), and
    // once the session manager has moved those streams and their new links carry (or after a few
    // seconds: a stream it leaves on the device, one the user keeps there, stays there), the chain
    // runs again only as keepRunning asks. No stream is ever linked into the chain while it still
    // plays into the device, which would be heard twice. The first returns the streams that play
    // into the device (nothing for a source, or when none does); the second takes them.
    virtual std::vector<std::uint32_t> runChainWhileStreamsMove() = 0;
    virtual void streamsMoved(const std::vector<std::uint32_t>& streams) = 0;
    // A node taken over from an earlier engine passes what plays straight to the device until
    // this: once the links that feed the chain carry and the chain has run steadily in the
    // device's cycles (the engine has started), it is linked to the device silent; once the
    // daemon carries the sound through all of the chain's links, it fades from
    // the straight sound to its own within its cycle (5 ms, the two gains adding up to one, so the
    // level never rises above the louder of the two), and then the straight path is unlinked.
    // Links not carrying yet (a loaded machine) leave the straight path alone until a later call.
    // Nothing for a node this sink made. An engine that is `stopping` (asked while the
    // chain has not yet run steadily) leaves the node as it is to the next engine. True when the
    // chain took the node over now.
    virtual bool takeOver(const std::function<bool()>& stopping) = 0;
    // The session manager started (again) since the nodes were made: they are made anew, with their
    // links, as after a lost connection. WirePlumber 0.4 sets up the ports of every sink and source
    // it finds as it starts, and cannot for a node that has run since they were last set up: it
    // then waits for them for good and links no stream anywhere. True when the nodes were made anew
    // now; after a failure lost() says so and reconnect() tries again.
    virtual bool renewForNewSessionManager() = 0;

protected:
    PipeWireVirtualSink() = default;
};

}  // namespace platform
