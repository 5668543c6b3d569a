#include "platform/audio_pipewire.hpp"

#include "platform/audio_chain_cycle.hpp"
#include "platform/audio_pipewire_devices.hpp"
#include "platform/audio_pipewire_graph.hpp"
#include "platform/audio_pipewire_lingering.hpp"
#include "platform/crypto.hpp"
#include "platform/registry.hpp"
#include "platform/text.hpp"

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

namespace platform {
namespace {

Status unavailable(const std::string& why) {
    return Status{ERROR_SERVICE_NOT_ACTIVE, "PipeWire is not available: " + why};
}

const char* channelName(std::uint32_t channel, std::uint32_t channels) {
    static const char* const stereo[] = {"FL", "FR"};
    static const char* const aux[] = {"AUX0", "AUX1", "AUX2", "AUX3", "AUX4", "AUX5", "AUX6", "AUX7"};
    if (channels == 1) return "MONO";
    if (channels == 2) return stereo[channel];
    return aux[channel % 8];
}

// Collects the audio nodes the registry announces until the core's sync comes back.
struct NodeListing {
    pw_main_loop* loop = nullptr;
    pw_core* core = nullptr;
    int syncSequence = 0;
    std::vector<PipeWireNode> nodes;
    std::string error;
};

void onGlobal(void* data, uint32_t, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    auto& listing = *static_cast<NodeListing*>(data);
    if (!props || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
    const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
    if (!mediaClass || !name || std::strncmp(name, "zemb-virtual-", 13) == 0) return;
    const auto flow = pipeWireEndpointFlow(mediaClass, name);
    if (!flow) return;
    const char* description = spa_dict_lookup(props, PW_KEY_NODE_DESCRIPTION);
    listing.nodes.push_back(PipeWireNode{name, description ? description : name, *flow});
}

void onCoreDone(void* data, uint32_t id, int sequence) {
    auto& listing = *static_cast<NodeListing*>(data);
    if (id == PW_ID_CORE && sequence == listing.syncSequence) pw_main_loop_quit(listing.loop);
}

void onCoreError(void* data, uint32_t id, int, int, const char* message) {
    auto& listing = *static_cast<NodeListing*>(data);
    if (id != PW_ID_CORE) return;
    listing.error = message ? message : "error";
    pw_main_loop_quit(listing.loop);
}

// What sound menus show for an endpoint's virtual node: the device's name and ours.
std::string nodeDescription(const AudioEndpoint& endpoint) {
    auto store = endpoint.openPropertyStore();
    std::string device = store ? store->text(PKEY_Device_FriendlyName) : std::string();
    if (device.empty()) device = pipeWireNodeOf(endpoint);
    return device + " (Zembroline EQ)";
}

// The virtual node and the chain behind it. The node applications see is an ordinary null
// audio node made through PipeWire's adapter, as the session manager expects of a sink or source
// it may link applications to and make the default; the chain runs in a filter node of its own
// ("zemb-chain-<key>"). A virtual sink's monitor feeds the chain, whose result goes to the
// device; a device's capture feeds the chain, whose result goes into the virtual source.
// The chain belongs to this connection and ends with it, with its links. The virtual node
// lingers: it is removed when the sink goes, unless it is to outlive the engine (outliveEngine),
// and the next engine's sink takes it over by its name and recorded serial. So does the straight
// node beside it ("zemb-straight-<key>"): linked to the device (or the virtual source) at all
// times and fed only while no chain carries the sound. The chain reads what it passes and gives
// its own result less that, times a gain it moves within its cycle: the device hears the
// straight sound plus the gain times the difference, one path or a crossfade of the two, never
// both summed, whichever cycle the daemon's link changes come in.
class FilterSink final : public PipeWireVirtualSink {
public:
    ~FilterSink() override { disconnect(); }

    Status begin(const AudioEndpoint& endpoint, std::uint32_t channels, std::uint32_t sampleRate,
                 std::uint32_t maxFrames, Process process) {
        source_ = endpoint.flow() == eCapture;
        name_ = pipeWireVirtualSinkName(endpoint);
        chain_ = pipeWireChainNodeName(endpoint);
        target_ = pipeWireNodeOf(endpoint);
        straightName_ = pipeWireStraightNodeName(endpoint);
        endpoint_ = endpoint.id();
        description_ = nodeDescription(endpoint);
        channels_ = channels;
        sampleRate_ = sampleRate;
        cycle_.configure(channels, sampleRate, maxFrames, !source_, std::move(process));
        return connect();
    }

    bool lost() const override { return lost_.load(); }

    // The engine's links are passive; while the engine's own streams play through the chain (or
    // application streams move onto the sink, see runChainWhileStreamsMove), one ordinary link from
    // the device to the chain's sense port makes them run. It belongs to this connection and goes
    // with it.
    void keepRunning(bool on) override {
        engineStreams_ = on;
        wakeChain();
    }

    NodeIds nodeIds() const override {
        return {nodeId_.load(), chainId_.load(), straightId_.load(), takeOverPending_};
    }

    void outliveEngine() override { outlive_ = true; }

    bool takeOver(const std::function<bool()>& stopping) override {
        if (!takeOverPending_ || lost_.load()) return false;
        const auto stops = [&] { return stopping && stopping(); };
        // The chain's cycles are waited for only where they can come and carry sound the move
        // could break: not for a node nothing plays or records through (nothing runs its chain),
        // nor for a device that failed to start; either would only wait out the limit.
        const auto seen = readPipeWireGraph();
        const PipeWireGraphNode* device = seen ? seen->deviceNode(target_, targetSerial()) : nullptr;
        if (pipeWireNodeActivity(nodeId_.load()) != PipeWireNodeActivity::Idle &&
            !(device && pipeWireNodeActivity(device->id) == PipeWireNodeActivity::Failed)) {
            // The chain joins the device's cycles one change at a time, while the straight node
            // carries alone: first through the links that feed it (until they carry, it runs in
            // none of the device's cycles), then it runs steadily on the device's clock, and only
            // then is its output linked to the device. A chain whose links come alive all at once,
            // or that is linked to the device while another driver still runs it, has the daemon
            // plan the device's graph anew in one cycle while only the straight path carries.
            auto fed = readPipeWireGraph();
            if (!fed || !carried(chainLinks(*fed))) return false;
            waitUntilSteady(stops, device ? std::optional<std::uint32_t>(device->id) : std::nullopt);
        }
        // Handing the sound to the chain now would only hand it back at the stop: the node goes
        // on playing straight to the device until the next engine takes it over.
        if (stops()) return false;
        // Linked silent; then, once the daemon carries the sound through every link of the chain
        // (those that bring it the straight sound to take off included), from the straight sound
        // to the chain's, and the straight path goes. Until then the straight node carries alone
        // and the next look tries again: the chain's sound beside a straight sound it does not
        // take off yet would be heard summed, and the straight path gone before the chain's
        // output carries would leave a gap.
        if (!linkVirtualNode(true)) return false;
        auto graph = readPipeWireGraph();
        if (!graph || !carried(chainLinks(*graph))) return false;
        // The straight path goes only once the chain's cycles have faded to its own sound. A chain
        // a loaded machine wakes late while the sound plays is left silent as it was, the straight
        // path carrying alone, and a later look takes the node over: both paths linked with the
        // chain heard would let any cycle one of them misses be heard twice or not at all.
        if (!fadeTo(1.0f)) {
            cycle_.aimGain(0.0f);
            return false;
        }
        takeOverPending_ = false;
        dropPassThrough();
        return true;
    }

    std::vector<std::uint32_t> runChainWhileStreamsMove() override {
        if (source_ || lost_.load()) return {};
        auto graph = readPipeWireGraph();
        const PipeWireGraphNode* device = graph ? graph->deviceNode(target_, targetSerial()) : nullptr;
        if (!device || chainId_.load() == 0) return {};
        auto streams = streamsPlayingInto(*graph, device->id);
        if (streams.empty()) return {};
        streamsMoving_ = true;
        wakeChain();
        // Running once its cycles come (the device runs: the streams play into it); a device that
        // does not run moves nothing it could break.
        const auto seen = cycles_.load();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (cycles_.load() < seen + 3 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return streams;
    }

    void streamsMoved(const std::vector<std::uint32_t>& streams) override {
        if (streams.empty()) return;
        const std::uint32_t node = nodeId_.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (;;) {
            auto graph = readPipeWireGraph();
            if (!graph) break;
            // Every stream still there plays into the sink from each of its outputs, and those links carry.
            std::vector<PipeWireGraphLink> moved;
            bool all = true;
            for (const std::uint32_t stream : streams) {
                if (!graph->nodeWithId(stream)) continue;  // it ended
                const auto before = moved.size();
                for (const auto& link : graph->links)
                    if (graph->nodeOfPort(link.outputPort) == stream && graph->nodeOfPort(link.inputPort) == node)
                        moved.push_back(link);
                const auto outputs = std::count_if(graph->ports.begin(), graph->ports.end(), [&](const auto& port) {
                    return port.node == stream && port.output;
                });
                const auto links = static_cast<std::ptrdiff_t>(moved.size() - before);
                all = all && links > 0 && links >= outputs;
            }
            const auto now = std::chrono::steady_clock::now();
            const auto left = std::max(deadline - now, std::chrono::steady_clock::duration{});
            if (all && pipeWireLinksActive(moved, std::chrono::duration_cast<std::chrono::milliseconds>(left))) {
                waitForCycles();
                break;
            }
            if (now > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the session manager moves them
        }
        streamsMoving_ = false;
        wakeChain();
    }

    bool renewForNewSessionManager() override {
        if (lost_.load()) return false;
        auto graph = readPipeWireGraph();
        const PipeWireGraphNode* node = graph ? graph->nodeWithId(nodeId_.load()) : nullptr;
        // The daemon numbers its objects in the order they come: a session manager whose metadata
        // came after the node started after it (a node an earlier engine left counts too).
        const auto serial = [](const std::string& text) {
            std::uint64_t value = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            return error == std::errc() && end == text.data() + text.size() ? value : 0;
        };
        if (!node || serial(graph->defaultsSerial) <= serial(node->serial)) return false;
        // What plays into the node goes with it; the session manager links it to the new one,
        // which takes the old one's name and so stays the default.
        disconnect();
        if (!connect()) lost_.store(true);
        return true;
    }

    // The old connection's threads end before the new one's start, so the chain never runs twice.
    Status reconnect() override {
        disconnect();
        auto status = connect();
        if (!status) lost_.store(true);  // tried again later
        return status;
    }

private:
    static constexpr std::uint32_t kMaxChannels = 8;
    static constexpr const char* kStraightMediaClass = "Zembroline/Straight";

    // Makes the chain run with the device, or lets it stop, as keepRunning and the streams that
    // move onto the sink ask.
    void wakeChain() {
        const bool on = engineStreams_ || streamsMoving_;
        if (!loop_ || lost_.load() || on == (wakeLink_ != nullptr)) return;
        if (!on) {
            pw_thread_loop_lock(loop_);
            pw_proxy_destroy(wakeLink_);
            wakeLink_ = nullptr;
            pw_thread_loop_unlock(loop_);
            return;
        }
        auto graph = readPipeWireGraph();
        if (!graph) return;
        const PipeWireGraphNode* device = graph->deviceNode(target_, targetSerial());
        const PipeWireGraphNode* chain = graph->nodeWithId(chainId_.load());
        if (!device || !chain) return;
        const PipeWireGraphPort *from = nullptr, *to = nullptr;
        for (const auto& port : graph->ports) {
            if (port.node == device->id && port.output && (!from || (from->monitor && !port.monitor))) from = &port;
            if (port.node == chain->id && !port.output && port.name == kChainSensePort) to = &port;
        }
        if (!from || !to) return;
        pw_properties* props = pw_properties_new(PW_KEY_OBJECT_LINGER, "false", PW_KEY_LINK_PASSIVE, "false", nullptr);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", from->node);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", from->id);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", to->node);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", to->id);
        pw_thread_loop_lock(loop_);
        wakeLink_ = static_cast<pw_proxy*>(
            pw_core_create_object(core_, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
        pw_thread_loop_unlock(loop_);
        pw_properties_free(props);
    }

    Status connect() {
        lost_.store(false);
        nodeId_.store(0);
        chainId_.store(0);
        takeOverPending_ = false;
        streamsMoving_ = false;
        // A node the engine left behind at its last stop is taken over, with what plays into it.
        // A graph that cannot be read leaves the connection to be tried again: read as "nothing
        // left" it would remove the straight node and make a second virtual node of the same name
        // beside the one left.
        const auto left = leftNodes();
        if (!left) return left.status();
        const std::uint32_t adopted = left->first;
        nodeId_.store(adopted);
        // The straight node goes with the virtual node it was made beside: one left alone is
        // ours to remove, and a new one is made.
        std::uint32_t adoptedStraight = left->second;
        if (!adopted && adoptedStraight) {
            destroyPipeWireObjects({adoptedStraight});
            forgetLingeringNode(straightName_);
            adoptedStraight = 0;
        }
        straightId_.store(adoptedStraight);
        // A new virtual sink gets its ports from the session manager, where one keeps the defaults.
        portsFromSessionManager_ = !adopted && !source_ && sessionManagerKeepsDefaults();
        // A chain that takes a node over starts silent: the straight node carries until takeOver.
        cycle_.restart(adopted ? 0.0f : 1.0f);
        state_ = PW_FILTER_STATE_CONNECTING;
        error_.clear();
        loop_ = pw_thread_loop_new("zemb-engine", nullptr);
        if (!loop_) return unavailable("no thread loop");
        static const pw_filter_events events = [] {
            pw_filter_events e{};
            e.version = PW_VERSION_FILTER_EVENTS;
            e.state_changed = [](void* data, pw_filter_state, pw_filter_state state, const char* error) {
                auto& self = *static_cast<FilterSink*>(data);
                self.state_ = state;
                if (error) self.error_ = error;
                if (state == PW_FILTER_STATE_ERROR || state == PW_FILTER_STATE_UNCONNECTED) self.lost_.store(true);
                pw_thread_loop_signal(self.loop_, false);
            };
            e.process = [](void* data, spa_io_position* position) {
                static_cast<FilterSink*>(data)->processCycle(position);
            };
            return e;
        }();
        // The daemon going away (a restart of the sound server) ends the connection: the engine
        // sees it through lost() and connects again.
        static const pw_core_events coreEvents = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.error = [](void* data, uint32_t id, int, int res, const char*) {
                auto& self = *static_cast<FilterSink*>(data);
                if (id == PW_ID_CORE && res == -EPIPE) {
                    self.lost_.store(true);
                    pw_thread_loop_signal(self.loop_, false);
                }
            };
            return e;
        }();
        char rate[32];
        std::snprintf(rate, sizeof rate, "1/%u", sampleRate_);
        std::string positions = "[";
        for (std::uint32_t c = 0; c < channels_; ++c) positions += std::string(" ") + channelName(c, channels_);
        positions += " ]";
        const std::string chainDescription = description_ + " processing";
        pw_thread_loop_lock(loop_);
        // The chain runs on the real-time thread an audio player's stream gets (the client
        // configuration that loads the real-time module): a loaded machine that wakes it late
        // leaves the device a whole cycle of silence.
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                                  pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
        if (!context_) context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        core_ = context_ ? pw_context_connect(context_, nullptr, 0) : nullptr;
        if (!core_) {
            const std::string why = std::strerror(errno);
            pw_thread_loop_unlock(loop_);
            return unavailable(why);
        }
        pw_core_add_listener(core_, &coreListener_, &coreEvents, this);
        if (!adopted) {
            // It lingers: an engine that stops for a restart leaves it (see outliveEngine). The
            // session manager never suspends it: WirePlumber 0.4 suspends a node idle for 5 s
            // and crashes when the node went in the meantime, as ours do at a detach.
            pw_properties* nodeProps = pw_properties_new(
                "factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, name_.c_str(), PW_KEY_NODE_DESCRIPTION,
                description_.c_str(), PW_KEY_MEDIA_CLASS, source_ ? "Audio/Source/Virtual" : "Audio/Sink",
                "audio.position", positions.c_str(), PW_KEY_OBJECT_LINGER, "true", "session.suspend-timeout-seconds",
                "0", nullptr);
            // A session manager sets up the ports of every sink it finds, and cannot while the sink
            // runs: WirePlumber 0.4 then waits for them for good and links no stream anywhere
            // again. Without ports nothing links to the sink, and nothing runs it, before the
            // session manager has made them (see linkVirtualNode). Else the node makes its own.
            if (!portsFromSessionManager_)
                pw_properties_set(nodeProps, "adapter.auto-port-config",
                                  "{ mode = dsp monitor = true position = preserve }");
            pw_properties_setf(nodeProps, "audio.rate", "%u", sampleRate_);
            node_ = static_cast<pw_proxy*>(
                pw_core_create_object(core_, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &nodeProps->dict, 0));
            pw_properties_free(nodeProps);
        }
        if (!adoptedStraight) {
            // A null node as the virtual sink is, lingering with it; of a media class of our own
            // (a null sink is otherwise an Audio/Sink), so the session manager neither links
            // applications to it nor makes it a default, and no endpoint stands for it.
            const std::string straightDescription = description_ + " straight";
            pw_properties* straightProps = pw_properties_new(
                "factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, straightName_.c_str(),
                PW_KEY_NODE_DESCRIPTION, straightDescription.c_str(), PW_KEY_MEDIA_CLASS, kStraightMediaClass,
                "audio.position", positions.c_str(),
                PW_KEY_OBJECT_LINGER, "true", "adapter.auto-port-config",
                "{ mode = dsp monitor = true position = preserve }", "session.suspend-timeout-seconds", "0", nullptr);
            pw_properties_setf(straightProps, "audio.rate", "%u", sampleRate_);
            straight_ = static_cast<pw_proxy*>(pw_core_create_object(core_, "adapter", PW_TYPE_INTERFACE_Node,
                                                                     PW_VERSION_NODE, &straightProps->dict, 0));
            pw_properties_free(straightProps);
        }
        if (node_) pw_proxy_add_listener(node_, &nodeListener_, &boundEvents<&FilterSink::nodeId_>(), this);
        if (straight_)
            pw_proxy_add_listener(straight_, &straightListener_, &boundEvents<&FilterSink::straightId_>(), this);
        filter_ = pw_filter_new(core_, chain_.c_str(),
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Filter",
                                                  PW_KEY_NODE_NAME, chain_.c_str(), PW_KEY_NODE_DESCRIPTION,
                                                  chainDescription.c_str(), PW_KEY_NODE_RATE, rate, nullptr));
        if ((!node_ && !adopted) || (!straight_ && !adoptedStraight) || !filter_) {
            pw_thread_loop_unlock(loop_);
            return unavailable("the virtual node could not be made");
        }
        pw_filter_add_listener(filter_, &filterListener_, &events, this);
        auto addPort = [this](pw_direction direction, const std::string& port, const std::string& channel) {
            return pw_filter_add_port(filter_, direction, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                                      pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                                                        port.c_str(), PW_KEY_AUDIO_CHANNEL, channel.c_str(), nullptr),
                                      nullptr, 0);
        };
        for (std::uint32_t c = 0; c < channels_ && c < kMaxChannels; ++c) {
            const std::string channel = channelName(c, channels_);
            inputs_[c] = addPort(PW_DIRECTION_INPUT, "input_" + channel, channel);
            outputs_[c] = addPort(PW_DIRECTION_OUTPUT, "output_" + channel, channel);
            straights_[c] = addPort(PW_DIRECTION_INPUT, kChainStraightPortPrefix + channel, channel);
        }
        addPort(PW_DIRECTION_INPUT, kChainSensePort, kChainSensePort);  // never read; see keepRunning
        int result = pw_filter_connect(filter_, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0);
        if (result >= 0 && pw_thread_loop_start(loop_) < 0) result = -1;
        // Connected once the filter leaves the connecting state (paused) or fails.
        timespec deadline{};
        pw_thread_loop_get_time(loop_, &deadline, 5 * SPA_NSEC_PER_SEC);
        // ... and the virtual and straight nodes have their global ids.
        while (result >= 0 && !lost_.load() &&
               ((state_ != PW_FILTER_STATE_PAUSED && state_ != PW_FILTER_STATE_STREAMING &&
                 state_ != PW_FILTER_STATE_ERROR && state_ != PW_FILTER_STATE_UNCONNECTED) ||
                nodeId_.load() == 0 || straightId_.load() == 0))
            if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) break;
        const bool ok = result >= 0 && !lost_.load() && nodeId_.load() != 0 && straightId_.load() != 0 &&
                        (state_ == PW_FILTER_STATE_PAUSED || state_ == PW_FILTER_STATE_STREAMING);
        if (ok) chainId_.store(pw_filter_get_node_id(filter_));
        const std::string why = error_.empty() ? "no connection to the PipeWire daemon" : error_;
        pw_thread_loop_unlock(loop_);
        if (!ok) return unavailable(why);
        if (!adoptedStraight) rememberNode(straightName_, straightId_.load());
        if (!adopted) {
            rememberNode(name_, nodeId_.load());
            return linkVirtualNode(true);
        }
        // What plays goes on straight to the device until the chain takes it over (takeOver).
        auto linked = linkVirtualNode(false);
        takeOverPending_ = static_cast<bool>(linked);
        return linked;
    }

    // The events of a node this connection makes: its global id, once bound, into `Id`.
    template <std::atomic<std::uint32_t> FilterSink::*Id>
    static const pw_proxy_events& boundEvents() {
        static const pw_proxy_events events = [] {
            pw_proxy_events e{};
            e.version = PW_VERSION_PROXY_EVENTS;
            e.bound = [](void* data, uint32_t id) {
                auto& self = *static_cast<FilterSink*>(data);
                (self.*Id).store(id);
                pw_thread_loop_signal(self.loop_, false);
            };
            return e;
        }();
        return events;
    }

    // Waits until the chain has run half a second of cycles each on time, on the clock of the
    // driver `driver` where one is given (the device's: the daemon names a cycle's clock by its
    // driving node), or three seconds, or until `stop`: an engine that has just started may miss
    // cycles while it starts.
    void waitUntilSteady(const std::function<bool()>& stop, std::optional<std::uint32_t> driver) const {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        const auto steady = [&] { return driver ? cycle_.steadyNsecWith(*driver) : cycle_.steadyNsec(); };
        while (steady() < SPA_NSEC_PER_SEC / 2 && std::chrono::steady_clock::now() < limit && !stop())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // Links the daemon made take a few cycles to carry sound: waits for `count` of the chain's
    // cycles, or twice their time (a tenth of a second at least, a second at most) while nothing
    // runs the graph; true when they ran.
    bool waitForCycles(std::uint64_t count = 3) const {
        const auto seen = cycles_.load();
        const auto period = std::chrono::nanoseconds(cycle_.periodNsec());
        const auto limit = std::chrono::steady_clock::now() +
                           std::clamp<std::chrono::nanoseconds>(count * 2 * period, std::chrono::milliseconds(100),
                                                                std::chrono::seconds(1));
        while (cycles_.load() < seen + count && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return cycles_.load() >= seen + count;
    }

    // New links carry sound once the daemon has made them active (a loaded machine may take many
    // cycles for that), and from the next cycle on. While nothing runs the graph they stay
    // inactive and nothing is heard either way: then nothing more is waited for. False while the
    // graph runs and they are not active after two seconds, or the chain's cycles do not come
    // (a caller that can tries again later).
    bool carried(const std::vector<PipeWireGraphLink>& links) const {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!pipeWireLinksActive(links, std::chrono::milliseconds(0))) {
            if (std::chrono::steady_clock::now() >= limit) return false;
            if (!waitForCycles(1) && !playing()) return true;
        }
        return waitForCycles() || !playing();
    }

    // Whether the chain's cycles are due: something plays into the virtual node (or records from
    // the virtual source) and its device did not fail to start. A chain whose cycles do not come
    // meanwhile is late, not idle.
    bool playing() const {
        if (pipeWireNodeActivity(nodeId_.load()) != PipeWireNodeActivity::Running) return false;
        const auto graph = readPipeWireGraph();
        const PipeWireGraphNode* device = graph ? graph->deviceNode(target_, targetSerial()) : nullptr;
        return !(device && pipeWireNodeActivity(device->id) == PipeWireNodeActivity::Failed);
    }

    // Whether a session manager keeps the defaults: it has chosen the default output.
    static bool sessionManagerKeepsDefaults() {
        auto graph = readPipeWireGraph();
        return graph && graph->defaultValue(kDefaultSinkKey).has_value();
    }

    // The virtual and straight nodes an engine left, by their names and recorded serials (0 for
    // one not there), from one reading of the graph, read again a moment later where it fails.
    Result<std::pair<std::uint32_t, std::uint32_t>> leftNodes() const {
        const std::string serial = lingeringNodeSerial(name_), straightSerial = lingeringNodeSerial(straightName_);
        if (serial.empty() && straightSerial.empty()) return std::pair<std::uint32_t, std::uint32_t>{0, 0};
        auto graph = readPipeWireGraph();
        for (int again = 0; !graph && again < 2; ++again) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            graph = readPipeWireGraph();
        }
        if (!graph) return graph.status();
        const auto find = [&](const std::string& name, const std::string& recorded) -> std::uint32_t {
            if (recorded.empty()) return 0;
            for (const auto& node : graph->nodes)
                if (node.name == name && node.serial == recorded) return node.id;
            return 0;
        };
        return std::pair{find(name_, serial), find(straightName_, straightSerial)};
    }

    static void rememberNode(const std::string& name, std::uint32_t id) {
        auto graph = readPipeWireGraph();
        const PipeWireGraphNode* node = graph ? graph->nodeWithId(id) : nullptr;
        if (node && node->name == name) rememberLingeringNode(name, node->serial);
    }

    // The links that feed the straight node (sink monitors → straight node, or device → straight
    // node), which carry the sound while no engine runs the chain; with `missing`, those still to
    // be made and the straight node's own links on to the device or source. The present ones
    // include a link straight between the virtual node and the device, as an older engine made.
    std::vector<PipeWireGraphLink> passThrough(const PipeWireGraph& graph, bool missing) const {
        const PipeWireGraphNode* device = target_.empty() ? nullptr : graph.deviceNode(target_, targetSerial());
        if (!device) return {};
        const std::uint32_t node = nodeId_.load(), straight = straightId_.load();
        const std::uint32_t from = source_ ? device->id : node, to = source_ ? node : device->id;
        if (missing) {
            auto links = missingChainLinks(graph, from, straight);
            const auto onward = missingChainLinks(graph, straight, to);
            links.insert(links.end(), onward.begin(), onward.end());
            return links;
        }
        std::vector<PipeWireGraphLink> present;
        for (const auto& link : graph.links) {
            const std::uint32_t out = graph.nodeOfPort(link.outputPort), in = graph.nodeOfPort(link.inputPort);
            if (out == from && (in == straight || in == to)) present.push_back(link);
        }
        return present;
    }

    // The links that carry the sound through the chain: into it and out of it.
    std::vector<PipeWireGraphLink> chainLinks(const PipeWireGraph& graph) const {
        const PipeWireGraphNode* device = target_.empty() ? nullptr : graph.deviceNode(target_, targetSerial());
        if (!device) return {};
        const std::uint32_t node = nodeId_.load(), chain = chainId_.load(), straight = straightId_.load();
        const auto path = [&](std::uint32_t from, std::uint32_t to) {
            return graph.nodeOfPort(from) == chain && graph.nodeOfPort(to) == (source_ ? node : device->id);
        };
        const auto into = [&](std::uint32_t from, std::uint32_t to) {
            const std::uint32_t feeding = graph.nodeOfPort(from);
            return (feeding == (source_ ? device->id : node) || feeding == straight) && graph.nodeOfPort(to) == chain;
        };
        std::vector<PipeWireGraphLink> links;
        for (const auto& link : graph.links)
            if (path(link.outputPort, link.inputPort) || into(link.outputPort, link.inputPort)) links.push_back(link);
        return links;
    }

    void dropPassThrough() const {
        auto graph = readPipeWireGraph();
        if (!graph) return;
        std::vector<std::uint32_t> ids;
        for (const auto& link : passThrough(*graph, false)) ids.push_back(link.id);
        destroyPipeWireObjects(ids);
    }

    std::string targetSerial() const {
        auto endpoint = AudioEndpoint::find(endpoint_);
        return endpoint ? pipeWireSerialOf(*endpoint) : std::string();
    }

    void disconnect() {
        const std::uint32_t node = nodeId_.load();
        const bool connected = node != 0 && !lost_.load();
        // A node not taken over yet still plays straight to the device: nothing to hand back but
        // a fade its chain may not have undone yet (see takeOver).
        if (connected && outlive_) {
            // The sound goes straight to the device until the next engine's chain takes it: the
            // straight node is fed (the chain takes off what it passes, nothing changes), then
            // the chain fades to silence, leaving the straight sound alone.
            if (!takeOverPending_) {
                if (auto graph = readPipeWireGraph()) {
                    linkPipeWirePorts(passThrough(*graph, true));
                    if (auto linked = readPipeWireGraph()) carried(passThrough(*linked, false));
                }
            }
            fadeTo(0.0f);
        }
        if (loop_) pw_thread_loop_stop(loop_);
        if (wakeLink_) pw_proxy_destroy(wakeLink_);
        wakeLink_ = nullptr;
        if (filter_) {
            spa_hook_remove(&filterListener_);
            pw_filter_destroy(filter_);
        }
        if (node_) {
            spa_hook_remove(&nodeListener_);
            pw_proxy_destroy(node_);
        }
        if (straight_) {
            spa_hook_remove(&straightListener_);
            pw_proxy_destroy(straight_);
        }
        if (core_) {
            spa_hook_remove(&coreListener_);
            pw_core_disconnect(core_);
        }
        if (context_) pw_context_destroy(context_);
        if (loop_) pw_thread_loop_destroy(loop_);
        loop_ = nullptr;
        context_ = nullptr;
        core_ = nullptr;
        node_ = nullptr;
        straight_ = nullptr;
        filter_ = nullptr;
        filterListener_ = {};
        coreListener_ = {};
        nodeListener_ = {};
        straightListener_ = {};
        std::fill(std::begin(inputs_), std::end(inputs_), nullptr);
        std::fill(std::begin(outputs_), std::end(outputs_), nullptr);
        std::fill(std::begin(straights_), std::end(straights_), nullptr);
        if (connected && !outlive_) {
            // They linger by themselves: they go only when asked, and only while still ours.
            auto graph = readPipeWireGraph();
            std::vector<std::uint32_t> ids;
            for (const auto& [id, name] : {std::pair{node, name_}, std::pair{straightId_.load(), straightName_}})
                if (const PipeWireGraphNode* ours = graph ? graph->nodeWithId(id) : nullptr; ours && ours->name == name)
                    ids.push_back(id);
            destroyPipeWireObjects(ids);
            forgetLingeringNode(name_);
            forgetLingeringNode(straightName_);
        }
    }

    // The chain between the virtual node and the device, once both of the engine's nodes have
    // their ports: what feeds the chain, and with `whole` what the chain gives too. A device that
    // is not there now is linked when it comes (the engine looks).
    // The engine's nodes are known by the ids of this connection's proxies, the device by its
    // recorded serial: nodes of other clients that carry the same names are never linked.
    Status linkVirtualNode(bool whole) {
        const std::uint32_t node = nodeId_.load(), chain = chainId_.load(), straight = straightId_.load();
        const std::string serial = targetSerial();
        // A loaded machine may leave the session manager without the processor for a while.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(portsFromSessionManager_ ? 15 : 5);
        for (;;) {
            auto graph = readPipeWireGraph();
            if (!graph) return graph.status();
            const auto ports = [&](std::uint32_t id) {
                return std::count_if(graph->ports.begin(), graph->ports.end(),
                                     [&](const auto& port) { return port.node == id; });
            };
            // Each node has an input and an output port per channel (the sink's monitors count),
            // the chain a straight input besides.
            if (ports(node) >= 2 * channels_ && ports(straight) >= 2 * channels_ && ports(chain) >= 3 * channels_) {
                const auto* device = target_.empty() ? nullptr : graph->deviceNode(target_, serial);
                std::vector<PipeWireGraphLink> links;
                const auto add = [&](std::uint32_t from, std::uint32_t to, ChainInput into = ChainInput::Sound) {
                    const auto missing = missingChainLinks(*graph, from, to, into);
                    links.insert(links.end(), missing.begin(), missing.end());
                };
                // What the straight node passes reaches the chain before anything feeds the
                // straight node, and stays linked onward (silent while nothing feeds it).
                add(straight, chain, ChainInput::Straight);
                if (!source_ && device) add(straight, device->id);
                if (source_) add(straight, node);
                if (!source_) add(node, chain);
                if (source_ && device) add(device->id, chain);
                if (whole && !source_ && device) add(chain, device->id);
                if (whole && source_) add(chain, node);
                // A port the daemon announced may not take a link for a moment yet.
                auto linked = linkPipeWirePorts(links);
                if (linked || std::chrono::steady_clock::now() > deadline) return linked;
            } else if (std::chrono::steady_clock::now() > deadline) {
                return unavailable("the virtual node got no ports");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the daemon makes the ports
        }
    }

    // PipeWire's real-time thread: the graph's clock and the ports' buffers go to the chain.
    void processCycle(spa_io_position* position) noexcept {
        cycles_.fetch_add(1, std::memory_order_relaxed);
        const spa_io_clock& clock = position->clock;
        const auto frames = static_cast<std::uint32_t>(clock.duration);
        const float* in[kMaxChannels] = {};
        const float* straight[kMaxChannels] = {};
        float* out[kMaxChannels] = {};
        for (std::uint32_t c = 0; c < channels_; ++c) {
            in[c] = static_cast<const float*>(pw_filter_get_dsp_buffer(inputs_[c], frames));
            straight[c] = static_cast<const float*>(pw_filter_get_dsp_buffer(straights_[c], frames));
            out[c] = static_cast<float*>(pw_filter_get_dsp_buffer(outputs_[c], frames));
        }
        cycle_.run({clock.nsec, clock.position, clock.duration, clock.rate.num, clock.rate.denom, clock.id}, in, straight,
                   out, frames);
    }

    // Moves the chain's gain to `target` (see processCycle) and waits until its cycles have got
    // there; while nothing runs the chain nothing is heard through it, and the gain is set at once.
    bool fadeTo(float target) {
        cycle_.aimGain(target);
        while (cycle_.gainNow() != target)
            if (!waitForCycles(1)) {
                if (playing()) return false;
                cycle_.jumpToTarget();
                return true;
            }
        return true;
    }

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_proxy* node_ = nullptr;
    pw_filter* filter_ = nullptr;
    pw_proxy* wakeLink_ = nullptr;
    pw_proxy* straight_ = nullptr;
    spa_hook filterListener_{}, coreListener_{}, nodeListener_{}, straightListener_{};
    void* inputs_[kMaxChannels] = {};
    void* outputs_[kMaxChannels] = {};
    void* straights_[kMaxChannels] = {};
    std::string name_, chain_, straightName_, target_, endpoint_, description_;
    std::atomic<std::uint32_t> nodeId_{0}, chainId_{0}, straightId_{0};
    bool outlive_ = false, takeOverPending_ = false;
    // Whether the chain must run for the engine's own streams, and while application streams move
    // onto the sink (see wakeChain).
    bool engineStreams_ = false, streamsMoving_ = false;
    bool portsFromSessionManager_ = false;  // the new virtual node waits for the session manager's ports
    std::atomic<std::uint64_t> cycles_{0};
    bool source_ = false;
    std::uint32_t channels_ = 2;
    std::uint32_t sampleRate_ = 48000;
    ChainCycle cycle_;  // the chain's part of each cycle
    pw_filter_state state_ = PW_FILTER_STATE_CONNECTING;
    std::string error_;
    std::atomic<bool> lost_{false};
};

}  // namespace

std::optional<EDataFlow> pipeWireEndpointFlow(const char* mediaClass, const char* name) {
    if (std::strcmp(mediaClass, "Audio/Sink") == 0) return eRender;
    if (std::strcmp(mediaClass, "Audio/Source") == 0) return eCapture;
    if (std::strcmp(mediaClass, "Audio/Source/Virtual") == 0 && std::strncmp(name, "zemb-", 5) != 0) return eCapture;
    return std::nullopt;
}

Result<std::vector<PipeWireNode>> listPipeWireNodes() {
    initializePipeWireLibrary();
    NodeListing listing;
    listing.loop = pw_main_loop_new(nullptr);
    if (!listing.loop) return unavailable("no main loop");
    pw_context* context = pw_context_new(pw_main_loop_get_loop(listing.loop), nullptr, 0);
    listing.core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
    if (!listing.core) {
        const std::string why = std::strerror(errno);
        if (context) pw_context_destroy(context);
        pw_main_loop_destroy(listing.loop);
        return unavailable(why);
    }
    pw_registry* registry = pw_core_get_registry(listing.core, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = onGlobal;
        return e;
    }();
    static const pw_core_events coreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.done = onCoreDone;
        e.error = onCoreError;
        return e;
    }();
    spa_hook registryListener{}, coreListener{};
    pw_registry_add_listener(registry, &registryListener, &registryEvents, &listing);
    pw_core_add_listener(listing.core, &coreListener, &coreEvents, &listing);
    listing.syncSequence = pw_core_sync(listing.core, PW_ID_CORE, 0);
    pw_main_loop_run(listing.loop);
    spa_hook_remove(&registryListener);
    spa_hook_remove(&coreListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    pw_core_disconnect(listing.core);
    pw_context_destroy(context);
    pw_main_loop_destroy(listing.loop);
    if (!listing.error.empty()) return unavailable(listing.error);
    return listing.nodes;
}

std::string pipeWireEndpointGuid(const PipeWireNode& node) {
    const auto digest = sha256(std::string(node.flow == eCapture ? "source:" : "sink:") + node.name);
    char text[40];
    std::snprintf(text, sizeof text, "{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  digest[0], digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7], digest[8],
                  digest[9], digest[10], digest[11], digest[12], digest[13], digest[14], digest[15]);
    return text;
}

Result<std::vector<std::string>> registerPipeWireEndpoints() {
    auto devices = readPipeWireDevices();
    if (!devices) return devices.status();
    auto synced = syncPipeWireEndpoints(*devices);
    if (!synced) return synced.status();
    return synced->ids;
}

namespace {

// A string value of the endpoint's key as UTF-16 units, empty when none.
std::u16string endpointUnits(const AudioEndpoint& endpoint, const char* value) {
    auto key = openRegistryKey(RegistryHive::LocalMachine, endpoint.registryKey(), KEY_QUERY_VALUE);
    if (!key) return {};
    std::uint32_t type = 0, size = 0;
    if (!queryRegistryValue(*key, value, type, nullptr, size) || type != REG_SZ) return {};
    std::vector<std::uint8_t> bytes(size);
    if (!queryRegistryValue(*key, value, type, bytes.data(), size)) return {};
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0) break;
        units.push_back(unit);
    }
    return units;
}

// An ASCII string value (node names and serials are ASCII).
std::string endpointText(const AudioEndpoint& endpoint, const char* value) {
    std::string text;
    for (const char16_t unit : endpointUnits(endpoint, value)) text.push_back(static_cast<char>(unit));
    return text;
}

// A string value as UTF-8 (a program's path may be any text), empty when none.
std::string endpointUtf8(const AudioEndpoint& endpoint, const char* value) {
    return utf16ToUtf8Lenient(endpointUnits(endpoint, value));
}

}  // namespace

std::string pipeWireNodeOf(const AudioEndpoint& endpoint) { return endpointText(endpoint, kPipeWireNodeValue); }

std::string pipeWireSerialOf(const AudioEndpoint& endpoint) { return endpointText(endpoint, kPipeWireSerialValue); }

std::string pipeWireOwnerOf(const AudioEndpoint& endpoint) { return endpointUtf8(endpoint, kPipeWireOwnerValue); }

std::string pipeWireVirtualSinkName(const AudioEndpoint& endpoint) { return "zemb-virtual-" + endpoint.fileKey(); }

std::string pipeWireChainNodeName(const AudioEndpoint& endpoint) { return "zemb-chain-" + endpoint.fileKey(); }

std::string pipeWireStraightNodeName(const AudioEndpoint& endpoint) {
    return lingeringStraightNodeName(pipeWireVirtualSinkName(endpoint));
}

Result<std::unique_ptr<PipeWireVirtualSink>> PipeWireVirtualSink::start(const AudioEndpoint& endpoint,
                                                                        std::uint32_t channels,
                                                                        std::uint32_t sampleRate,
                                                                        std::uint32_t maxFrames, Process process) {
    initializePipeWireLibrary();
    if (channels == 0 || channels > 8 || maxFrames == 0) return Status::failure(ERROR_INVALID_PARAMETER);
    auto sink = std::make_unique<FilterSink>();
    if (auto status = sink->begin(endpoint, channels, sampleRate, maxFrames, std::move(process)); !status)
        return status;
    return std::unique_ptr<PipeWireVirtualSink>(std::move(sink));
}

}  // namespace platform
