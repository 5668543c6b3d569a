#pragma once
// The PipeWire graph as the engine stand-in needs to see and change it: which nodes, ports and
// links there are, which sink and source the session manager (WirePlumber) made the defaults,
// the links that carry a virtual sink's result to its device (or a device's capture into its
// virtual source), and the user's default as the session manager keeps it. The daemon is found
// as any client finds it. Reads share one connection kept between calls; a call that changes the
// graph is a client of its own that ends with the call (see audio_pipewire_connection.hpp). Calls
// from any thread are served one at a time; none runs on a real-time thread.
#include "platform/audio_endpoints.hpp"
#include "platform/errors.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct PipeWireGraphNode {
    std::uint32_t id = 0;
    std::string name;        // node.name
    std::string mediaClass;  // media.class, e.g. "Audio/Sink"
    std::string serial;      // object.serial: never given to another node while the daemon runs
    std::string description{};  // node.description, what sound menus show
};

struct PipeWireGraphPort {
    std::uint32_t id = 0;
    std::uint32_t node = 0;
    bool output = false;
    bool monitor = false;
    std::string name;     // port.name, e.g. "playback_FL"
    std::string channel;  // audio.channel, e.g. "FL"
};

struct PipeWireGraphLink {
    std::uint32_t outputPort = 0;
    std::uint32_t inputPort = 0;
    std::uint32_t id = 0;  // the link's own global id (0 for one still to be made)
};

// The "default" metadata keys the session manager reads and writes.
inline constexpr const char* kDefaultSinkKey = "default.audio.sink";
inline constexpr const char* kConfiguredDefaultSinkKey = "default.configured.audio.sink";
inline constexpr const char* kDefaultSourceKey = "default.audio.source";
inline constexpr const char* kConfiguredDefaultSourceKey = "default.configured.audio.source";

// The chain node's input that only makes the chain run with the device (see keepRunning): what
// reaches it is never processed nor heard.
inline constexpr const char* kChainSensePort = "sense";
// The chain node's inputs ("straight_<channel>") that bring it what the straight node passes to the
// device, so the chain can take it off what it gives (see PipeWireVirtualSink).
inline constexpr const char* kChainStraightPortPrefix = "straight_";

struct PipeWireGraph {
    std::vector<PipeWireGraphNode> nodes;
    std::vector<PipeWireGraphPort> ports;
    std::vector<PipeWireGraphLink> links;
    // The values of the "default" metadata (JSON texts such as {"name":"…"}), by key.
    std::vector<std::pair<std::string, std::string>> defaults;
    // The object serial of the session manager's "default" metadata (see sessionManagerDefaults),
    // a new one each time it starts (empty while no one keeps the defaults).
    std::string defaultsSerial;

    // The registry's view as its events change it: an object announced with an id replaces whatever
    // had that id (the daemon gives the ids of removed objects to new ones), and a removed object
    // goes with its id; nodes, ports and links share one space of ids.
    void add(PipeWireGraphNode node);
    void add(PipeWireGraphPort port);
    void add(PipeWireGraphLink link);
    void remove(std::uint32_t id);

    // The one node that carries `name`: nothing when none does, or when several do (any client may
    // name a node as it likes, so a name two nodes carry says nothing about which one is meant).
    const PipeWireGraphNode* nodeNamed(const std::string& name) const;
    const PipeWireGraphNode* nodeWithId(std::uint32_t id) const;
    // The port with id `id`, or nothing.
    const PipeWireGraphPort* portWithId(std::uint32_t id) const;
    // The node a port belongs to, or 0.
    std::uint32_t nodeOfPort(std::uint32_t port) const;
    // A device node: the one with the serial recorded when it was registered, else the one node
    // that carries its name.
    const PipeWireGraphNode* deviceNode(const std::string& name, const std::string& serial) const;
    // A default's value, or nothing when the key is not set.
    std::optional<std::string> defaultValue(const std::string& key) const;
};

// A "default" metadata object, as any client may make one (the daemon's metadata factory is open
// to all), and whether its owner is also the maker of sound devices.
struct PipeWireDefaultsCandidate {
    std::uint32_t id = 0;
    std::string serial;
    // The process that made it also made sinks, sources or sound devices (or, for one of the
    // daemon's own, the daemon did), as the session manager makes the machine's devices.
    bool ownerMakesDevices = false;
};

// Which "default" metadata is the session manager's: one whose owner made devices before one
// whose owner did not; among those alike the one already taken (`known`) while it lasts, else the
// oldest (a stranger's made later changes nothing). Nothing when there is none.
std::optional<std::uint32_t> sessionManagerDefaults(const std::vector<PipeWireDefaultsCandidate>& candidates,
                                                    std::optional<std::uint32_t> known = std::nullopt);

// A client as the daemon announces it: the process it saw connect (which a client cannot choose;
// empty when it knows none) and its object serial.
struct PipeWireClient {
    std::string process;
    std::string serial;
};
// The process that owns a global with object serial `serial`, from the client.id it carries
// (`clientId`, null for none) and the clients known by id: the pid's text, or "client <id>" for a
// client the daemon knows no process of; empty while the client is not known. A global without a
// client was made by the daemon ("daemon") when it is older than every client and than the
// daemon's own "settings" metadata (`settingsSerial`, empty when there is none), as the objects of
// its configuration are: no client connects before they are made. Else it was made by a client
// that has left since (an object may linger after its maker, and then no longer names it), whose
// process is not known: empty.
std::string pipeWireOwnerProcess(const char* clientId, const std::string& serial,
                                 const std::map<std::uint32_t, PipeWireClient>& clients,
                                 const std::string& settingsSerial = {});
// Whether a media class is that of a sound device's node or of the device itself.
bool pipeWireDeviceClass(const std::string& mediaClass);

// How far a virtual node is from being heard. StreamUnlinked: the virtual sink is linked, but an
// application's stream that should play into it (the sink is the default output) is linked
// nowhere, or one plays straight into the device, past the chain (pinned to the device).
enum class VirtualNodeState { Missing, Unlinked, StreamUnlinked, Linked };

// Initialises PipeWire's client library, once per process; every PipeWire caller of the layer
// calls it first.
void initializePipeWireLibrary();

// Reading and changing the graph.
Result<PipeWireGraph> readPipeWireGraph();
// Links output port → input port for each pair; the links stay after this connection closes
// and go with either node. Passive ones carry sound while something else runs the nodes but
// never make them run; active ones run them, as the session manager's links do.
Status linkPipeWirePorts(const std::vector<PipeWireGraphLink>& links, bool passive = true);
// The same for the links `choose` picks from the graph as this connection reads it (its nodes,
// ports and links; not the defaults): one connection where a read and then the links take two.
Status linkPipeWirePorts(const std::function<std::vector<PipeWireGraphLink>(const PipeWireGraph&)>& choose,
                         bool passive = true);
// Waits until a link joins each pair of ports and all are active (formats and buffers agreed:
// they carry sound from the next cycle on); false when they are not within `limit`.
bool pipeWireLinksActive(const std::vector<PipeWireGraphLink>& links, std::chrono::milliseconds limit);
// What the daemon says node `id` does now: it runs (something plays or records through it), it
// failed to start (a device that cannot), or neither; Unknown when the daemon does not say.
enum class PipeWireNodeActivity { Unknown, Idle, Running, Failed };
PipeWireNodeActivity pipeWireNodeActivity(std::uint32_t id);
// Asks the daemon to destroy these globals (nodes, links), whoever made them.
Status destroyPipeWireObjects(const std::vector<std::uint32_t>& ids);
// Sets a key of the "default" metadata to a JSON value, or removes it (nothing).
Status setPipeWireDefault(const std::string& key, const std::optional<std::string>& value);

// What a graph says about a virtual node (pure).
// The links still missing from node `from`'s output ports to node `to`'s input ports (by id),
// channel by channel. A sink's monitors count as its outputs; a source's ordinary outputs do.
// A mono output feeds every channel of a node that has no mono input, as a mono microphone is
// heard on both sides of a stereo chain. Into the chain node's sound inputs, or with
// `ChainInput::Straight` into its straight inputs alone.
enum class ChainInput { Sound, Straight };
std::vector<PipeWireGraphLink> missingChainLinks(const PipeWireGraph& graph, std::uint32_t from, std::uint32_t to,
                                                 ChainInput into = ChainInput::Sound);
// The application streams (Stream/Output/Audio) linked into node `device`.
std::vector<std::uint32_t> streamsPlayingInto(const PipeWireGraph& graph, std::uint32_t device);
// Whether an application's output stream with ports is linked nowhere while `virtualSink` is the
// default output (configured or in effect), as when the session manager did not find the target
// it wanted and left the stream waiting: what it plays is heard nowhere. One linked into any node
// plays there (another device, a virtual source, another application's node), as it was sent.
bool streamMissesVirtualSink(const PipeWireGraph& graph, const std::string& virtualSink);
// Missing while the virtual node or its chain node is not there; linked once audio can flow
// from the virtual sink through the chain to the device (or from the device through the chain
// into the virtual source). A virtual node's name that two nodes carry counts as unlinked: what
// applications play may reach the other one.
VirtualNodeState virtualNodeState(const PipeWireGraph& graph, const std::string& virtualNode,
                                  const std::string& chainNode, const std::string& target, const std::string& serial,
                                  bool capture);
// Whether what an endpoint's chain gives is heard: for an endpoint on PipeWire, the state of
// its virtual sink or source (Missing when PipeWire cannot be reached), StreamUnlinked when a
// stream that should play into its virtual sink is linked nowhere or one plays past its chain into
// its device; nothing for an endpoint without a virtual node.
std::optional<VirtualNodeState> endpointVirtualNodeState(const AudioEndpoint& endpoint);

// The node name in a default's value ({"name":"…"}); empty when it names none.
std::string defaultNodeName(const std::string& value);
// The value that makes `node` a default.
std::string defaultValueFor(const std::string& node);

}  // namespace platform
