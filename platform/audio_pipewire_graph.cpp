/*
 * Reads the daemon's nodes, ports, links and default devices into a plain PipeWireGraph, changes
 * links and defaults, and judges from such a graph whether sound runs through an endpoint's
 * virtual node and chain. A call to the daemon takes the process's loop lock, opens a
 * GraphConnection and waits in round trips, during which the listeners fill the graph. Reads share
 * the kept connection and may run a second time when it was broken off; changes connect on their
 * own. The judging functions work on a graph already read, though the search for streams that
 * bypass the chain also asks the daemon which of them are running.
 */
#include "platform/audio_pipewire_graph.hpp"

#include "platform/audio_pipewire.hpp"
#include "platform/audio_pipewire_connection.hpp"

#include <nlohmann/json.hpp>
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// A time-out, a lost connection and a missing session manager all carry this one error code, so
// only the text tells them apart.
Status graphUnavailable(const std::string& why) {
    return Status{ERROR_SERVICE_NOT_ACTIVE, "PipeWire is not available: " + why};
}

// Gives 0 when the dictionary or the key is absent, or when the text does not start with a number
// that fits. 0 is the core's own id, so a port without a node id matches no node.
std::uint32_t numberOf(const spa_dict* props, const char* key) {
    const char* text = props ? spa_dict_lookup(props, key) : nullptr;
    std::uint32_t value = 0;
    if (text) std::from_chars(text, text + std::strlen(text), value);
    return value;
}

// An absent key and an empty value look the same to the caller; ownerOf relies on this to read "no
// client.id" as an empty text.
std::string textOf(const spa_dict* props, const char* key) {
    const char* text = props ? spa_dict_lookup(props, key) : nullptr;
    return text ? text : "";
}

// How long a call waits on the daemon's answer, and on another call that holds the loop.
constexpr std::chrono::seconds kRoundTripLimit{3};

// One call's connection to the daemon on the process's loop (held through `lock`): its registry
// and round trips. A read uses the kept connection; a change makes one of its own that ends with
// the call, as a client whose links and defaults outlive it.
class GraphConnection {
public:
    enum class Core { Kept, Own };
    // A failure leaves core_ null and the reason in why_, so callers ask connected() before
    // anything else. The lock is kept by reference and used again in the destructor, so it must be
    // declared before the connection and outlive it.
    GraphConnection(PipeWireLoopLock& lock, Core which) : lock_(lock) {
        if (!lock.held()) {
            why_ = "it did not answer in time";
            return;
        }
        loop_ = lock.loop();
        if (which == Core::Kept) {
            core_ = lock.keptCore();
        } else {
            core_ = lock.context() ? pw_context_connect(lock.context(), nullptr, 0) : nullptr;
            ownsCore_ = core_ != nullptr;
        }
        // errno is read right here, before another library call can overwrite it.
        if (!core_) {
            why_ = std::strerror(errno);
            return;
        }
        // The listener keeps a pointer to this table, so it has to outlive every connection; one
        // static table serves them all, and the object concerned comes in through the data
        // pointer.
        static const pw_core_events coreEvents = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.done = [](void* data, uint32_t id, int sequence) {
                auto& self = *static_cast<GraphConnection*>(data);
                // Only the answer to the latest sync ends the wait. With sequence_ at 7, a late
                // answer to 6 is passed over and the loop runs on.
                if (id == PW_ID_CORE && sequence == self.sequence_) pw_main_loop_quit(self.loop_);
            };
            e.error = [](void* data, uint32_t id, int, int, const char* message) {
                auto& self = *static_cast<GraphConnection*>(data);
                // An error about any object is remembered and makes the round trip fail, but only
                // one about the core ends the loop at once. After the others the loop still runs
                // until the sync is answered or the timer fires.
                self.error_ = message ? message : "error";
                if (id == PW_ID_CORE) {
                    self.brokenOff_ = true;
                    pw_main_loop_quit(self.loop_);
                }
            };
            return e;
        }();
        pw_core_add_listener(core_, &coreListener_, &coreEvents, this);
        // A registry made anew for each connection has the daemon announce all its globals again,
        // even on the kept core, so each read starts from nothing and sees the whole graph.
        registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    }
    // The hooks are members of this object, so each is unhooked before its proxy goes. The core's
    // hook must go even when the kept core lives on, or that core would later call into freed
    // memory. The timer belongs to the loop, which also outlives the connection, and has to be
    // taken off it here.
    ~GraphConnection() {
        if (metadata_) {
            spa_hook_remove(&metadataListener_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata_));
        }
        if (registry_) {
            spa_hook_remove(&registryListener_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        }
        if (core_) spa_hook_remove(&coreListener_);
        if (timer_) pw_loop_destroy_source(pw_main_loop_get_loop(loop_), timer_);
        if (ownsCore_)
            pw_core_disconnect(core_);
        else if (core_ && (brokenOff_ || timedOut_))
            lock_.dropKeptCore();  // a late answer must not reach the next call
        else if (core_)
            lock_.flush();
    }
    // The library links the hooks by address and the listeners hold `this`, so a copied or moved
    // connection would leave them pointing at the wrong object.
    GraphConnection(const GraphConnection&) = delete;
    GraphConnection& operator=(const GraphConnection&) = delete;

    // Must hold before read() or roundTrip(), which use the registry and the core without checking
    // them.
    bool connected() const { return core_ && registry_; }
    // What the daemon or the timer reported goes before the reason noted while connecting.
    Status failure() const { return graphUnavailable(error_.empty() ? why_ : error_); }
    // Whether the daemon broke the connection off (it ended, or refused this client).
    bool brokenOff() const { return brokenOff_; }

    // Collects the graph: every global the registry announces, then (with `defaults`) the default
    // metadata's properties, each complete once the daemon answers a sync.
    Status read(bool defaults = true) {
        static const pw_registry_events registryEvents = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
                static_cast<GraphConnection*>(data)->onGlobal(id, type, props);
            };
            // An object gone while the graph is read (a stream ending, a device unplugged) is no
            // longer there, and its id may come back as another object's.
            e.global_remove = [](void* data, uint32_t id) { static_cast<GraphConnection*>(data)->onGlobalRemove(id); };
            return e;
        }();
        // Announcements are delivered only while the loop runs, so a listener added here misses
        // none as long as this is the connection's first round trip. Call read() once per
        // connection: the same hook must not be added twice.
        pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
        if (!roundTrip()) return failure();
        // Any client may make a metadata object named "default": the session manager's is the one
        // read and written, whatever others come and go.
        metadataId_ = sessionDefaults();
        // The choice waits for the first round trip because it weighs the metadata against clients
        // and devices, which may be announced after it. The serial is noted even when the defaults
        // themselves are not asked for.
        if (metadataId_) graph_.defaultsSerial = defaultsObjects_.at(*metadataId_).first;
        // Having no such metadata is not an error: the read succeeds with empty defaults, and
        // setPipeWireDefault checks metadata() for itself.
        if (defaults && metadataId_) {
            static const pw_metadata_events metadataEvents = [] {
                pw_metadata_events e{};
                e.version = PW_VERSION_METADATA_EVENTS;
                e.property = [](void* data, uint32_t subject, const char* key, const char*, const char* value) {
                    auto& graph = static_cast<GraphConnection*>(data)->graph_;
                    // Properties set on other subjects belong to single objects, not to the
                    // defaults, and are passed over.
                    if (subject != PW_ID_CORE || !key) return 0;
                    // The old entry goes first, so each key has at most one value. A null value
                    // means the key was removed, and then nothing is put back.
                    std::erase_if(graph.defaults, [&](const auto& entry) { return entry.first == key; });
                    if (value) graph.defaults.emplace_back(key, value);
                    return 0;
                };
                return e;
            }();
            metadata_ = static_cast<pw_metadata*>(
                pw_registry_bind(registry_, *metadataId_, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            // Binding only sends a request; the properties arrive as events during the round trip
            // below, so the listener has to be in place before it.
            if (metadata_) pw_metadata_add_listener(metadata_, &metadataListener_, &metadataEvents, this);
            if (!roundTrip()) return failure();
        }
        return Status::success();
    }

    const PipeWireGraph& graph() const { return graph_; }
    pw_core* core() const { return core_; }
    pw_registry* registry() const { return registry_; }
    pw_metadata* metadata() const { return metadata_; }

    // Waits until the daemon has handled everything sent so far; false on an error or when it
    // has not answered within kRoundTripLimit (a stalled daemon must not stall its callers, which
    // may hold the engine's lock or draw the program's window).
    bool roundTrip() {
        // A recorded error stays for the life of the connection, so after a time-out every further
        // round trip fails at once instead of waiting three more seconds.
        if (!error_.empty()) return false;
        sequence_ = pw_core_sync(core_, PW_ID_CORE, sequence_);
        // Made at the first round trip and used again by the later ones; the destructor takes it
        // off the loop.
        if (!timer_) {
            timer_ = pw_loop_add_timer(
                pw_main_loop_get_loop(loop_),
                [](void* data, std::uint64_t) {
                    auto& self = *static_cast<GraphConnection*>(data);
                    self.error_ = "it did not answer in time";
                    self.timedOut_ = true;
                    pw_main_loop_quit(self.loop_);
                },
                this);
            if (!timer_) return false;
        }
        // Relative and without an interval, so it fires once, three seconds from now. Each round
        // trip gets the full limit, and a read with two of them can take up to twice that.
        timespec limit{static_cast<time_t>(kRoundTripLimit.count()), 0};
        pw_loop_update_timer(pw_main_loop_get_loop(loop_), timer_, &limit, nullptr, false);
        pw_main_loop_run(loop_);
        // A zero time disarms the timer but keeps it for the next round trip.
        timespec off{0, 0};
        pw_loop_update_timer(pw_main_loop_get_loop(loop_), timer_, &off, nullptr, false);
        // Also false when the sync was answered but an error about a single object came in before
        // it; this is how a refused link shows up.
        return error_.empty();
    }

private:
    // Runs inside roundTrip() for each announced object. Types not named here are ignored, and a
    // sound device's node is recorded twice: in the graph and, below, with its maker.
    void onGlobal(std::uint32_t id, const char* type, const spa_dict* props) {
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            graph_.add(PipeWireGraphNode{id, textOf(props, PW_KEY_NODE_NAME), textOf(props, PW_KEY_MEDIA_CLASS),
                                         textOf(props, PW_KEY_OBJECT_SERIAL), textOf(props, PW_KEY_NODE_DESCRIPTION)});
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
            // A port without a direction counts as an input, and one without the monitor mark as
            // an ordinary port.
            graph_.add(PipeWireGraphPort{id, numberOf(props, PW_KEY_NODE_ID),
                                         textOf(props, PW_KEY_PORT_DIRECTION) == "out",
                                         textOf(props, PW_KEY_PORT_MONITOR) == "true", textOf(props, PW_KEY_PORT_NAME),
                                         textOf(props, PW_KEY_AUDIO_CHANNEL)});
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
            graph_.add(
                PipeWireGraphLink{numberOf(props, PW_KEY_LINK_OUTPUT_PORT), numberOf(props, PW_KEY_LINK_INPUT_PORT), id});
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 &&
                   textOf(props, PW_KEY_METADATA_NAME) == "default") {
            // All objects of this name are kept, since which one is the session manager's can only
            // be told once everything has been announced.
            defaultsObjects_[id] = {textOf(props, PW_KEY_OBJECT_SERIAL), ownerOf(props)};
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && ownerOf(props).empty() &&
                   textOf(props, PW_KEY_METADATA_NAME) == "settings") {
            // Only a "settings" object without a client.id counts, so one that another client made
            // cannot shift the point in time that pipeWireOwnerProcess compares with.
            settingsSerial_ = textOf(props, PW_KEY_OBJECT_SERIAL);
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
            clients_[id] = {textOf(props, PW_KEY_SEC_PID), textOf(props, PW_KEY_OBJECT_SERIAL)};
        }
        // A separate test rather than another branch, because a node has already been taken by the
        // first branch above.
        if ((std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 || std::strcmp(type, PW_TYPE_INTERFACE_Device) == 0) &&
            pipeWireDeviceClass(textOf(props, PW_KEY_MEDIA_CLASS)))
            deviceMakers_[id] = {textOf(props, PW_KEY_OBJECT_SERIAL), ownerOf(props)};
    }

    // The removal names only an id and not a type, so every container is asked; erasing an id it
    // does not hold does nothing.
    void onGlobalRemove(std::uint32_t id) {
        graph_.remove(id);
        defaultsObjects_.erase(id);
        clients_.erase(id);
        deviceMakers_.erase(id);
    }

    // The client.id a global carries, as text (empty for the daemon's own).
    static std::string ownerOf(const spa_dict* props) { return textOf(props, PW_KEY_CLIENT_ID); }

    // The session manager's "default" metadata among those announced (see sessionManagerDefaults).
    std::optional<std::uint32_t> sessionDefaults() const {
        // The pair holds the serial first and the client.id second. An empty client.id is passed
        // as null, which pipeWireOwnerProcess takes as "made by no client".
        const auto process = [&](const std::pair<std::string, std::string>& object) {
            return pipeWireOwnerProcess(object.second.empty() ? nullptr : object.second.c_str(), object.first, clients_,
                                        settingsSerial_);
        };
        std::vector<PipeWireDefaultsCandidate> candidates;
        for (const auto& [id, object] : defaultsObjects_) {
            const std::string owner = process(object);
            // An owner that could not be told is empty and must not count: two unknown owners
            // would otherwise compare equal, and a stranger's metadata would pass as the device
            // maker's.
            const bool makesDevices =
                !owner.empty() && std::any_of(deviceMakers_.begin(), deviceMakers_.end(),
                                              [&](const auto& maker) { return process(maker.second) == owner; });
            candidates.push_back({id, object.first, makesDevices});
        }
        return sessionManagerDefaults(candidates);
    }

    PipeWireLoopLock& lock_;
    pw_main_loop* loop_ = nullptr;
    pw_core* core_ = nullptr;
    bool ownsCore_ = false;
    // Either flag makes the destructor drop the kept core, but only brokenOff_ lets
    // onKeptConnection try again.
    bool brokenOff_ = false, timedOut_ = false;
    pw_registry* registry_ = nullptr;
    pw_metadata* metadata_ = nullptr;
    spa_hook coreListener_{}, registryListener_{}, metadataListener_{};
    spa_source* timer_ = nullptr;
    int sequence_ = 0;
    std::optional<std::uint32_t> metadataId_;
    // By id: every "default" metadata, and every sound device and its nodes: serial, client.id.
    std::map<std::uint32_t, std::pair<std::string, std::string>> defaultsObjects_, deviceMakers_;
    std::map<std::uint32_t, PipeWireClient> clients_;
    std::string settingsSerial_;  // the daemon's own "settings" metadata, made as it started
    PipeWireGraph graph_;
    // This text remains when the core was reached but gave no registry, as no other reason is
    // noted then.
    std::string why_ = "no connection to the PipeWire daemon";
    std::string error_;
};

constexpr const char* kMonoChannel = "MONO";

// The channel a port carries: its audio.channel, else what its name ends with ("playback_FL").
std::string portChannel(const PipeWireGraphPort& port) {
    if (!port.channel.empty()) return port.channel;
    // The last underscore counts, so "monitor_out_FR" gives "FR"; a name without one is taken
    // whole.
    const auto at = port.name.rfind('_');
    return at == std::string::npos ? port.name : port.name.substr(at + 1);
}

bool linked(const PipeWireGraph& graph, std::uint32_t output, std::uint32_t input) {
    return std::any_of(graph.links.begin(), graph.links.end(),
                       [&](const auto& link) { return link.outputPort == output && link.inputPort == input; });
}

}  // namespace

// May be called any number of times and from several threads; the first call does the work and the
// others wait for it to end.
void initializePipeWireLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        pw_init(nullptr, nullptr);
        // A context loads its modules and plugins and its end unloads them: on this layer's short
        // connections (a status read several times a second) that loading and unloading cost tens
        // of milliseconds each time, and hundreds on a loaded machine. One context that is never
        // used keeps them loaded for the process's life, so every later context finds them there.
        if (pw_loop* loop = pw_loop_new(nullptr)) {
            static pw_context* const keptLoaded = pw_context_new(loop, nullptr, 0);
            // The context goes on using the loop, so the loop is freed only when no context came
            // about. Such a failure is not reported, as it costs speed and nothing else.
            if (!keptLoaded) pw_loop_destroy(loop);
        }
    });
}

// PipeWire gives nodes, ports and links their ids from one range, so a new object drops whatever
// held its id, of any kind. If node 40 ends and a port is announced as 40, the node leaves the
// graph.
void PipeWireGraph::add(PipeWireGraphNode node) {
    remove(node.id);
    nodes.push_back(std::move(node));
}

void PipeWireGraph::add(PipeWireGraphPort port) {
    remove(port.id);
    ports.push_back(std::move(port));
}

void PipeWireGraph::add(PipeWireGraphLink link) {
    remove(link.id);
    links.push_back(link);
}

// The lookups below return pointers into these vectors, so no such pointer may be used after an
// add or a remove. A removed node's ports and links stay until their own ids are removed.
void PipeWireGraph::remove(std::uint32_t id) {
    std::erase_if(nodes, [&](const auto& node) { return node.id == id; });
    std::erase_if(ports, [&](const auto& port) { return port.id == id; });
    std::erase_if(links, [&](const auto& link) { return link.id == id; });
}

// Null means either that no node has the name or that several have it. Names are not unique in
// PipeWire, and picking one of two could reach another client's node.
const PipeWireGraphNode* PipeWireGraph::nodeNamed(const std::string& name) const {
    const auto named = [&](const auto& node) { return node.name == name; };
    const auto found = std::find_if(nodes.begin(), nodes.end(), named);
    if (found == nodes.end() || std::find_if(std::next(found), nodes.end(), named) != nodes.end()) return nullptr;
    return &*found;
}

const PipeWireGraphNode* PipeWireGraph::nodeWithId(std::uint32_t id) const {
    const auto found = std::find_if(nodes.begin(), nodes.end(), [&](const auto& node) { return node.id == id; });
    return found == nodes.end() ? nullptr : &*found;
}

const PipeWireGraphPort* PipeWireGraph::portWithId(std::uint32_t id) const {
    const auto found = std::find_if(ports.begin(), ports.end(), [&](const auto& p) { return p.id == id; });
    return found == ports.end() ? nullptr : &*found;
}

// 0 stands for a port that is not in the graph; no node has that id, so comparing the result with
// a node's id fails as it should.
std::uint32_t PipeWireGraph::nodeOfPort(std::uint32_t port) const {
    const PipeWireGraphPort* found = portWithId(port);
    return found ? found->node : 0u;
}

// The serial tells apart nodes that share a name, but the name must match too. With two nodes "a"
// of serials 51 and 80, "80" finds the second, while an outdated "60" falls back to the name and
// gives null because it is doubled. With a single "a", the outdated serial still finds it.
const PipeWireGraphNode* PipeWireGraph::deviceNode(const std::string& name, const std::string& serial) const {
    if (!serial.empty())
        for (const auto& node : nodes)
            if (node.serial == serial && node.name == name) return &node;
    return nodeNamed(name);
}

namespace {

// An object serial as a number; one that cannot be read counts as the newest.
std::uint64_t serialNumber(const std::string& text) {
    // The whole text must be a number: an empty text, "12x" and one too large all become the
    // highest value. A missing serial therefore loses wherever the older object is preferred.
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : UINT64_MAX;
}

}  // namespace

// An owner that makes devices outranks everything, then comes the already known object, then the
// lowest serial. Take id 30 (serial 90, no devices), 31 (serial 70, devices) and 32 (serial 60,
// devices): 31 replaces 30, then 32 replaces 31. With 31 known, 31 stays; with 30 known, the
// result is still 32. Without candidates there is no choice.
std::optional<std::uint32_t> sessionManagerDefaults(const std::vector<PipeWireDefaultsCandidate>& candidates,
                                                    std::optional<std::uint32_t> known) {
    const auto serial = serialNumber;
    const PipeWireDefaultsCandidate* chosen = nullptr;
    for (const auto& candidate : candidates) {
        // When the two differ in making devices, serials and the known id are not looked at: the
        // candidate wins only if it is the one that does.
        if (!chosen || candidate.ownerMakesDevices != chosen->ownerMakesDevices) {
            if (!chosen || candidate.ownerMakesDevices) chosen = &candidate;
            continue;
        }
        const bool keep = known && chosen->id == *known;
        if (!keep && ((known && candidate.id == *known) || serial(candidate.serial) < serial(chosen->serial)))
            chosen = &candidate;
    }
    return chosen ? std::optional<std::uint32_t>(chosen->id) : std::nullopt;
}

// Names the maker by process rather than by client, so two connections of one process count as one
// owner. An empty result means the maker cannot be told, and callers must not take two empty
// results for the same maker.
std::string pipeWireOwnerProcess(const char* clientId, const std::string& serial,
                                 const std::map<std::uint32_t, PipeWireClient>& clients,
                                 const std::string& settingsSerial) {
    if (!clientId) {
        // A missing client.id alone does not prove that the daemon made the object; it must also
        // be older than every present client and than the daemon's settings. With settings at 9
        // and clients at 20 and 31, serial 5 gives "daemon" and serial 25 gives an empty text. An
        // unreadable serial counts as newest and fails as soon as there is one client.
        const std::uint64_t made = serialNumber(serial);
        const bool beforeEveryClient = std::all_of(clients.begin(), clients.end(), [&](const auto& client) {
            return serialNumber(client.second.serial) > made;
        });
        const bool asTheDaemonStarted = settingsSerial.empty() || serialNumber(settingsSerial) > made;
        return beforeEveryClient && asTheDaemonStarted ? "daemon" : std::string();
    }
    std::uint32_t id = 0;
    const char* end = clientId + std::strlen(clientId);
    // Text after the number makes the id unusable, so "34x" is not taken for client 34.
    if (std::from_chars(clientId, end, id).ptr != end) return {};
    const auto client = clients.find(id);
    if (client == clients.end()) return {};
    // A client without a known process still gets a name of its own, such as "client 34", so its
    // objects match each other and nobody else's.
    return client->second.process.empty() ? "client " + std::to_string(id) : client->second.process;
}

bool pipeWireDeviceClass(const std::string& mediaClass) {
    // Sinks and sources match by prefix, which takes in classes such as "Audio/Sink/Virtual"; an
    // application's "Stream/Output/Audio" does not match.
    return mediaClass == "Audio/Device" || mediaClass.starts_with("Audio/Sink") ||
           mediaClass.starts_with("Audio/Source") || mediaClass == "Audio/Duplex";
}

// Gives the value as the metadata holds it, a JSON text; defaultNodeName takes the node's name out
// of it.
std::optional<std::string> PipeWireGraph::defaultValue(const std::string& key) const {
    for (const auto& [name, value] : defaults)
        if (name == key) return value;
    return std::nullopt;
}

namespace {

// Runs `use` on the kept connection; when the daemon broke that one off (it ended or restarted
// since the last call), once more on a fresh one before the failure is told. A daemon that did not
// answer in time is not asked again: the caller would wait twice as long.
template <typename Use>
auto onKeptConnection(const Use& use) {
    // The lock is held over both attempts. `use` can run twice, so it must build its result anew
    // each time and keep nothing from the first run.
    PipeWireLoopLock lock(kRoundTripLimit);
    for (int attempt = 0;; ++attempt) {
        GraphConnection connection(lock, GraphConnection::Core::Kept);
        auto result = use(connection);
        // A second attempt needs a broken connection that was left from an earlier call; one made
        // just now and refused would only be refused again. The connection's destructor drops the
        // broken core at the end of the pass, so the next pass gets a new one.
        if (attempt > 0 || !connection.brokenOff() || !lock.keptCoreReused()) return result;
    }
}

}  // namespace

Result<PipeWireGraph> readPipeWireGraph() {
    return onKeptConnection([](GraphConnection& connection) -> Result<PipeWireGraph> {
        if (!connection.connected()) return connection.failure();
        if (auto status = connection.read(); !status) return status;
        // The graph is copied out, since the connection that holds it ends with this call.
        return connection.graph();
    });
}

Status linkPipeWirePorts(const std::vector<PipeWireGraphLink>& links, bool passive) {
    if (links.empty()) return Status::success();
    return linkPipeWirePorts([&](const PipeWireGraph&) { return links; }, passive);
}

Status linkPipeWirePorts(const std::function<std::vector<PipeWireGraphLink>(const PipeWireGraph&)>& choose,
                         bool passive) {
    // `choose` sees a graph read on this very connection and runs while the loop lock is held, so
    // it should be quick. An empty choice ends the call as a success.
    PipeWireLoopLock lock(kRoundTripLimit);
    GraphConnection connection(lock, GraphConnection::Core::Own);
    if (!connection.connected()) return connection.failure();
    if (auto status = connection.read(false); !status) return status;
    const auto links = choose(connection.graph());
    if (links.empty()) return Status::success();
    std::vector<pw_proxy*> made;
    for (const auto& link : links) {
        const auto output = std::find_if(connection.graph().ports.begin(), connection.graph().ports.end(),
                                         [&](const auto& port) { return port.id == link.outputPort; });
        const auto input = std::find_if(connection.graph().ports.begin(), connection.graph().ports.end(),
                                        [&](const auto& port) { return port.id == link.inputPort; });
        // A link whose port is not in the graph is skipped without an error, so success does not
        // prove that every wanted link was made.
        if (output == connection.graph().ports.end() || input == connection.graph().ports.end()) continue;
        // Lingering lets the link outlive the client that made it; without it the link would
        // vanish when this connection closes. A passive link does not by itself keep the nodes at
        // its ends running.
        pw_properties* props =
            pw_properties_new(PW_KEY_OBJECT_LINGER, "true", PW_KEY_LINK_PASSIVE, passive ? "true" : "false", nullptr);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", output->node);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", output->id);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", input->node);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", input->id);
        auto* proxy = static_cast<pw_proxy*>(pw_core_create_object(
            connection.core(), "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
        pw_properties_free(props);
        if (proxy) made.push_back(proxy);
    }
    // Creating a link only sends a request, and a refusal comes back as an error event during this
    // round trip. One refused link fails the whole call, though others may have been made.
    const bool ok = connection.roundTrip();
    // This gives up only our handles on the links; the links themselves linger in the daemon.
    for (pw_proxy* proxy : made) pw_proxy_destroy(proxy);
    return ok ? Status::success() : connection.failure();
}

// Asks again until all the links are active, reading the graph anew each time because links may
// still be appearing. The limit is checked after a pass, so even a limit of zero gets one look,
// and a slow daemon can stretch the wait beyond it. An empty list is true once the daemon has
// answered.
bool pipeWireLinksActive(const std::vector<PipeWireGraphLink>& links, std::chrono::milliseconds limit) {
    struct Watched {
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
        pw_link_state state = PW_LINK_STATE_INIT;
    };
    static const pw_link_events linkEvents = [] {
        pw_link_events e{};
        e.version = PW_VERSION_LINK_EVENTS;
        e.info = [](void* data, const pw_link_info* info) { static_cast<Watched*>(data)->state = info->state; };
        return e;
    }();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    enum class Seen { Failed, Inactive, Active };
    for (;;) {
        const Seen seen = onKeptConnection([&](GraphConnection& connection) {
            if (!connection.connected() || !connection.read()) return Seen::Failed;
            std::vector<std::unique_ptr<Watched>> watched;
            for (const auto& wanted : links)
                for (const auto& link : connection.graph().links)
                    if (link.outputPort == wanted.outputPort && link.inputPort == wanted.inputPort) {
                        // Each entry is allocated on its own because the listener holds its
                        // address, which a growing vector would otherwise change.
                        auto entry = std::make_unique<Watched>();
                        entry->proxy = static_cast<pw_proxy*>(pw_registry_bind(
                            connection.registry(), link.id, PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, 0));
                        if (entry->proxy)
                            pw_link_add_listener(reinterpret_cast<pw_link*>(entry->proxy), &entry->listener,
                                                 &linkEvents, entry.get());
                        // An entry that could not be bound is kept as well; its state stays at the
                        // initial one, so this pass counts as inactive.
                        watched.push_back(std::move(entry));
                    }
            const bool answered = connection.roundTrip();
            // The sizes differ when a wanted link does not exist yet, which all_of alone would not
            // notice.
            const bool active = answered && watched.size() == links.size() &&
                                std::all_of(watched.begin(), watched.end(),
                                            [](const auto& entry) { return entry->state == PW_LINK_STATE_ACTIVE; });
            // The hooks lie inside the entries, so they are removed before `watched` frees them.
            for (auto& entry : watched)
                if (entry->proxy) {
                    spa_hook_remove(&entry->listener);
                    pw_proxy_destroy(entry->proxy);
                }
            return active ? Seen::Active : Seen::Inactive;
        });
        // A daemon that cannot be reached or read ends the wait at once; only links that are not
        // active yet are worth another pass.
        if (seen == Seen::Failed) return false;
        if (seen == Seen::Active) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        // The loop lock is free during this pause, so other calls get their turn between two
        // passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Binds the id directly without reading the graph, so it costs one round trip. An id that is gone
// gives Unknown, as no state arrives for it.
PipeWireNodeActivity pipeWireNodeActivity(std::uint32_t id) {
    struct Watched {
        spa_hook listener{};
        std::optional<pw_node_state> state;
    };
    static const pw_node_events nodeEvents = [] {
        pw_node_events e{};
        e.version = PW_VERSION_NODE_EVENTS;
        e.info = [](void* data, const pw_node_info* info) { static_cast<Watched*>(data)->state = info->state; };
        return e;
    }();
    return onKeptConnection([&](GraphConnection& connection) {
        if (!connection.connected()) return PipeWireNodeActivity::Unknown;
        auto* proxy = static_cast<pw_proxy*>(
            pw_registry_bind(connection.registry(), id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
        if (!proxy) return PipeWireNodeActivity::Unknown;
        Watched watched;
        pw_proxy_add_object_listener(proxy, &watched.listener, &nodeEvents, &watched);
        const bool answered = connection.roundTrip();
        spa_hook_remove(&watched.listener);
        pw_proxy_destroy(proxy);
        if (!answered || !watched.state) return PipeWireNodeActivity::Unknown;
        if (*watched.state == PW_NODE_STATE_ERROR) return PipeWireNodeActivity::Failed;
        // Suspended, idle and still being created all count as Idle.
        return *watched.state == PW_NODE_STATE_RUNNING ? PipeWireNodeActivity::Running : PipeWireNodeActivity::Idle;
    });
}

// Ids are given out again after an object ends, so they should come from a graph read just before.
// All requests go out together and share one round trip; an error about one fails the call without
// undoing the others.
Status destroyPipeWireObjects(const std::vector<std::uint32_t>& ids) {
    if (ids.empty()) return Status::success();
    PipeWireLoopLock lock(kRoundTripLimit);
    GraphConnection connection(lock, GraphConnection::Core::Own);
    if (!connection.connected()) return connection.failure();
    for (const std::uint32_t id : ids) pw_registry_destroy(connection.registry(), id);
    return connection.roundTrip() ? Status::success() : connection.failure();
}

Status setPipeWireDefault(const std::string& key, const std::optional<std::string>& value) {
    PipeWireLoopLock lock(kRoundTripLimit);
    GraphConnection connection(lock, GraphConnection::Core::Own);
    if (!connection.connected()) return connection.failure();
    // Read with the defaults, because that is what binds the metadata object the property is set
    // on.
    if (auto status = connection.read(); !status) return status;
    if (!connection.metadata()) return graphUnavailable("no session manager keeps the default devices");
    // An absent value sends a null type and a null value, which removes the key. A given value
    // must already be JSON text, as defaultValueFor makes it.
    pw_metadata_set_property(connection.metadata(), PW_ID_CORE, key.c_str(), value ? "Spa:String:JSON" : nullptr,
                             value ? value->c_str() : nullptr);
    // The request has to be handled before the connection closes at the end of this call.
    return connection.roundTrip() ? Status::success() : connection.failure();
}

// Only lists the links that are lacking and makes none; on a graph where they all exist the result
// is empty, so it can be asked again and again. An unknown node at either end also gives an empty
// list.
std::vector<PipeWireGraphLink> missingChainLinks(const PipeWireGraph& graph, std::uint32_t from, std::uint32_t to,
                                                 ChainInput into) {
    const PipeWireGraphNode* source = graph.nodeWithId(from);
    const PipeWireGraphNode* destination = graph.nodeWithId(to);
    if (!source || !destination) return {};
    // A node with ordinary outputs gives those; a sink has only its monitors to give.
    const bool ordinary = std::any_of(graph.ports.begin(), graph.ports.end(), [&](const auto& port) {
        return port.node == source->id && port.output && !port.monitor;
    });
    // The chain's sense port is left out in every case, and its straight ports are taken only when
    // asked for, so the two kinds of input are not mixed in one result.
    const auto soundInput = [&](const PipeWireGraphPort& port) {
        const bool straight = port.name.starts_with(kChainStraightPortPrefix);
        return port.node == destination->id && !port.output && port.name != kChainSensePort &&
               straight == (into == ChainInput::Straight);
    };
    const bool monoInput = std::any_of(graph.ports.begin(), graph.ports.end(), [&](const auto& port) {
        return soundInput(port) && portChannel(port) == kMonoChannel;
    });
    std::vector<PipeWireGraphLink> missing;
    for (const auto& output : graph.ports) {
        if (output.node != source->id || !output.output || (ordinary && output.monitor)) continue;
        // A mono output feeds every channel unless the destination has a mono input: MONO into FL
        // and FR gives two links, MONO into MONO just one. Other outputs go only to an input of
        // their own channel and get no link where there is none.
        const bool everyChannel = portChannel(output) == kMonoChannel && !monoInput;
        for (const auto& input : graph.ports)
            if (soundInput(input) && (everyChannel || portChannel(input) == portChannel(output)) &&
                !linked(graph, output.id, input.id))
                missing.push_back({output.id, input.id});
    }
    return missing;
}

// Missing means that no node carries one of the two names. A doubled virtual node, an absent
// device or a gap in the path is Unlinked.
VirtualNodeState virtualNodeState(const PipeWireGraph& graph, const std::string& virtualNode,
                                  const std::string& chainNode, const std::string& target, const std::string& serial,
                                  bool capture) {
    const auto carried = [&](const std::string& name) {
        return std::any_of(graph.nodes.begin(), graph.nodes.end(), [&](const auto& node) { return node.name == name; });
    };
    if (!carried(virtualNode) || !carried(chainNode)) return VirtualNodeState::Missing;
    // Applications reach the virtual node by its name: it must be the only one to carry it. The
    // chain is any node of its name between the virtual node and the device (the engine links its
    // own only, another client's of that name stays aside).
    const PipeWireGraphNode* ours = graph.nodeNamed(virtualNode);
    if (!ours) return VirtualNodeState::Unlinked;
    const PipeWireGraphNode* device = graph.deviceNode(target, serial);
    if (!device) return VirtualNodeState::Unlinked;
    // A link into the chain's sense port runs the chain but brings it nothing to process.
    const auto joined = [&](const PipeWireGraphNode* from, const PipeWireGraphNode* to) {
        // One link is enough to join two nodes; whether every channel is linked is not checked
        // here.
        return std::any_of(graph.links.begin(), graph.links.end(), [&](const auto& link) {
            const PipeWireGraphPort* input = graph.portWithId(link.inputPort);
            return graph.nodeOfPort(link.outputPort) == from->id && input && input->node == to->id &&
                   input->name != kChainSensePort;
        });
    };
    // Both halves must pass through the same chain node. Playback runs virtual node, chain,
    // device; capture runs device, chain, virtual node.
    const bool heard = std::any_of(graph.nodes.begin(), graph.nodes.end(), [&](const auto& node) {
        const auto* chain = &node;
        return node.name == chainNode && (capture ? joined(device, chain) && joined(chain, ours)
                                                  : joined(ours, chain) && joined(chain, device));
    });
    return heard ? VirtualNodeState::Linked : VirtualNodeState::Unlinked;
}

namespace {

// Whether an application's output stream plays straight into the device past the chain, as one
// its application (or the user) pinned to the device does: the session manager does not move it
// with the default onto the virtual sink, and what it plays is heard unprocessed. One also linked
// into the chain is heard through the chain; a paused one plays nothing.
bool streamBypassesChain(const PipeWireGraph& graph, const std::string& chainNode, const std::string& target,
                         const std::string& serial) {
    const PipeWireGraphNode* device = graph.deviceNode(target, serial);
    if (!device) return false;
    const auto intoChain = [&](std::uint32_t stream) {
        return std::any_of(graph.links.begin(), graph.links.end(), [&](const auto& link) {
            const PipeWireGraphNode* to = graph.nodeWithId(graph.nodeOfPort(link.inputPort));
            return graph.nodeOfPort(link.outputPort) == stream && to && to->name == chainNode;
        });
    };
    const auto streams = streamsPlayingInto(graph, device->id);
    return std::any_of(streams.begin(), streams.end(), [&](std::uint32_t stream) {
        // The links are checked first because they are already in the graph, while the activity
        // costs a round trip for each stream. A stream that ended meanwhile gives Unknown and does
        // not count.
        return !intoChain(stream) && pipeWireNodeActivity(stream) == PipeWireNodeActivity::Running;
    });
}

}  // namespace

// A stereo stream has a link for each channel but is listed once.
std::vector<std::uint32_t> streamsPlayingInto(const PipeWireGraph& graph, std::uint32_t device) {
    std::vector<std::uint32_t> streams;
    for (const auto& link : graph.links) {
        const PipeWireGraphNode* from = graph.nodeWithId(graph.nodeOfPort(link.outputPort));
        if (from && from->mediaClass == "Stream/Output/Audio" && graph.nodeOfPort(link.inputPort) == device &&
            std::find(streams.begin(), streams.end(), from->id) == streams.end())
            streams.push_back(from->id);
    }
    return streams;
}

// Looks for an output stream that has ports but no link at all while the virtual sink is the
// default, active or configured. When neither default names the sink, new streams are not expected
// to go there and the answer is false.
bool streamMissesVirtualSink(const PipeWireGraph& graph, const std::string& virtualSink) {
    const auto names = [&](const char* key) {
        const auto value = graph.defaultValue(key);
        return value && defaultNodeName(*value) == virtualSink;
    };
    if (!names(kDefaultSinkKey) && !names(kConfiguredDefaultSinkKey)) return false;
    return std::any_of(graph.nodes.begin(), graph.nodes.end(), [&](const auto& stream) {
        if (stream.mediaClass != "Stream/Output/Audio") return false;
        // Until the session manager has given a new stream its ports, nothing can be linked yet.
        const bool ported = std::any_of(graph.ports.begin(), graph.ports.end(),
                                        [&](const auto& port) { return port.node == stream.id && port.output; });
        // Linked anywhere, it plays where it was sent: into another device, a virtual microphone
        // or another application's recorder, none of which the virtual sink stands before.
        const bool linked = std::any_of(graph.links.begin(), graph.links.end(), [&](const auto& link) {
            return graph.nodeOfPort(link.outputPort) == stream.id;
        });
        return ported && !linked;
    });
}

// No value means the endpoint is not backed by PipeWire; a daemon that cannot be reached gives
// Missing instead.
std::optional<VirtualNodeState> endpointVirtualNodeState(const AudioEndpoint& endpoint) {
    if (endpointPolicy(endpoint.id()).backing != "pipewire") return std::nullopt;
    auto graph = readPipeWireGraph();
    if (!graph) return VirtualNodeState::Missing;
    const bool capture = endpoint.flow() == eCapture;
    const std::string virtualNode = pipeWireVirtualSinkName(endpoint);
    const std::string chainNode = pipeWireChainNodeName(endpoint), target = pipeWireNodeOf(endpoint),
                      serial = pipeWireSerialOf(endpoint);
    const auto state = virtualNodeState(*graph, virtualNode, chainNode, target, serial, capture);
    // Streams matter only for playback and only once the path itself is complete. The test that
    // needs just the graph comes first, as the second may ask the daemon about single streams.
    if (state == VirtualNodeState::Linked && !capture &&
        (streamMissesVirtualSink(*graph, virtualNode) || streamBypassesChain(*graph, chainNode, target, serial)))
        return VirtualNodeState::StreamUnlinked;
    return state;
}

// Parsing is told not to throw, so broken JSON, a value that is no object and a name that is no
// text all give an empty name. {"name":"x"} gives "x".
std::string defaultNodeName(const std::string& value) {
    const auto parsed = nlohmann::json::parse(value, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("name") || !parsed["name"].is_string()) return {};
    return parsed["name"].get<std::string>();
}

// The reverse of defaultNodeName; going through the JSON library escapes quotes and backslashes in
// the node's name.
std::string defaultValueFor(const std::string& node) { return nlohmann::json{{"name", node}}.dump(); }

}  // namespace platform
