// The audio service on a desktop with PipeWire and its session manager (WirePlumber): the engine
// runs as its own process (audiodg.exe, started by the service stand-in, with an idle teardown
// of 100 ms), an ordinary client (pw-play) plays into whatever output is the default, and the
// device's monitor is recorded. The test gain effect (it halves) stands for the attached object;
// Apply and detach are what the configurator leaves behind (the slot value, the service
// restarted), and a helper process stands for a program that plays its own sound and ends.
#include "platform/audio_pipewire.hpp"
#include "platform/audio_pipewire_devices.hpp"
#include "platform/audio_pipewire_graph.hpp"
#include "platform/process.hpp"
#include "platform/services.hpp"
#include "platform/state_file.hpp"

#include "audio_sandbox.hpp"
#include "private_pipewire.hpp"
#include "graph_profile.hpp"
#include "held_threads.hpp"
#include "heard_windows.hpp"
#include "lost_cycles.hpp"

#include <nlohmann/json.hpp>
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace audio_pipewire_desktop_cases {

using namespace platform;

constexpr const char* kIdleTeardownMs = "100";

using zemb::test::aboveTheLouderPath;
using zemb::test::heardStraight;
using zemb::test::levelsHeard;
using zemb::test::longestRun;
using zemb::test::pathsHeard;
using zemb::test::sounding;

// Another client's metadata object named "default", made with the daemon's metadata factory as
// any client may, on a connection of its own; it ends when ended or with this object.
class ForgedDefaults {
public:
    ForgedDefaults() {
        initializePipeWireLibrary();
        loop_ = pw_thread_loop_new("zemb-forger", nullptr);
        context_ = loop_ ? pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0) : nullptr;
        if (!context_ || pw_thread_loop_start(loop_) < 0) return;
        pw_thread_loop_lock(loop_);
        core_ = pw_context_connect(context_, nullptr, 0);
        static const pw_core_events coreEvents = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.done = [](void* data, uint32_t id, int sequence) {
                auto& self = *static_cast<ForgedDefaults*>(data);
                if (id == PW_ID_CORE && sequence == self.pending_) self.answered_ = true;
                pw_thread_loop_signal(self.loop_, false);
            };
            return e;
        }();
        if (core_) pw_core_add_listener(core_, &coreListener_, &coreEvents, this);
        pw_thread_loop_unlock(loop_);
    }
    ~ForgedDefaults() {
        end();
        if (!loop_) return;
        pw_thread_loop_lock(loop_);
        if (core_) {
            spa_hook_remove(&coreListener_);
            pw_core_disconnect(core_);
        }
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        if (context_) pw_context_destroy(context_);
        pw_thread_loop_destroy(loop_);
    }
    ForgedDefaults(const ForgedDefaults&) = delete;
    ForgedDefaults& operator=(const ForgedDefaults&) = delete;

    // Makes the object with `sink` as its default output and waits until the daemon has it.
    bool make(const std::string& sink = "zemb-test-forged") {
        if (!core_) return false;
        pw_thread_loop_lock(loop_);
        pw_properties* props = pw_properties_new(PW_KEY_METADATA_NAME, "default", nullptr);
        metadata_ = static_cast<pw_metadata*>(
            pw_core_create_object(core_, "metadata", PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, &props->dict, 0));
        pw_properties_free(props);
        if (metadata_)
            pw_metadata_set_property(metadata_, PW_ID_CORE, kDefaultSinkKey, "Spa:String:JSON",
                                     defaultValueFor(sink).c_str());
        const bool made = metadata_ && roundTrip();
        pw_thread_loop_unlock(loop_);
        return made;
    }
    // Ends it and waits until the daemon has.
    void end() {
        if (!metadata_) return;
        pw_thread_loop_lock(loop_);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata_));
        metadata_ = nullptr;
        roundTrip();
        pw_thread_loop_unlock(loop_);
    }

private:
    // With the loop locked.
    bool roundTrip() {
        answered_ = false;
        pending_ = pw_core_sync(core_, PW_ID_CORE, pending_);
        timespec deadline{};
        pw_thread_loop_get_time(loop_, &deadline, 10 * SPA_NSEC_PER_SEC);
        while (!answered_)
            if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) break;
        return answered_;
    }

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_metadata* metadata_ = nullptr;
    spa_hook coreListener_{};
    int pending_ = 0;
    bool answered_ = false;
};

class PipeWireDesktop : public AudioSandboxTest {
protected:
    void SetUp() override {
        AudioSandboxTest::SetUp();
        AudioSandboxTest::TearDown();
        makeSandbox(std::filesystem::path(AUDIODG_PROGRAM), {"--idle-teardown-ms", kIdleTeardownMs});
        if (HasFatalFailure()) return;
        pipewire_->start(true);
        if (IsSkipped() || HasFatalFailure()) return;
        auto ids = registerPipeWireEndpoints();
        ASSERT_TRUE(ids) << ids.status().message;
        for (const auto& id : *ids) {
            const auto node = pipeWireNodeOf(endpoint(id));
            if (node == "zemb-test-null") output_ = id;
            if (node == "zemb-test-mic") input_ = id;
        }
        ASSERT_FALSE(output_.empty());
        ASSERT_FALSE(input_.empty());
    }
    void TearDown() override {
        AudioSandboxTest::TearDown();  // ends the service's engine first
        pipewire_.reset();
    }

    // Apply as the configurator does it: the object into the slots, then the audio service
    // (re)started; or the slots emptied for a detach.
    void attach(const std::string& id) {
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", std::string(kSystemToken));
        placeSlot(id, 7, REG_SZ, {kGainEffectText});
    }
    void detach(const std::string& id) {
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", std::string(kSystemToken));
        auto key = openRegistryKey(RegistryHive::LocalMachine, endpoint(id).fxPropertiesKey(), KEY_SET_VALUE);
        ASSERT_TRUE(key);
        ASSERT_TRUE(deleteRegistryValue(*key, kEffectSlotPrefix + std::string("7")));
    }
    void stopAudioService() {
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        if (auto status = queryServiceStatus("Audiosrv"); status && status->currentState == SERVICE_RUNNING) {
            ASSERT_TRUE(stopService("Audiosrv"));
            ASSERT_TRUE(PrivatePipeWire::retry([] {
                auto status = queryServiceStatus("Audiosrv");
                return status && status->currentState == SERVICE_STOPPED;
            }));
        }
    }
    void restartAudioService() {
        stopAudioService();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(startService("Audiosrv"));
        std::uint32_t pid = 0;
        ASSERT_TRUE(PrivatePipeWire::retry([&] {
            auto status = queryServiceStatus("Audiosrv");
            pid = status && status->currentState == SERVICE_RUNNING ? status->processId : 0;
            return pid != 0;
        }));
        ASSERT_TRUE(waitForLog(
            [&](const std::string& log) {
                return log.find("pid " + std::to_string(pid) + " - Ready") != std::string::npos;
            },
            std::chrono::seconds(30)))
            << engineLog();
    }

    std::string virtualNode(const std::string& id) const { return pipeWireVirtualSinkName(endpoint(id)); }
    // What the endpoint builder does at every change: the devices read and synced; their endpoints.
    std::vector<std::string> syncEndpoints() {
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", std::string(kSystemToken));
        auto synced = registerPipeWireEndpoints();
        EXPECT_TRUE(synced) << synced.status().message;
        return synced ? *synced : std::vector<std::string>{};
    }

    // The running engine's process, or 0.
    static std::uint32_t enginePid() {
        auto status = queryServiceStatus("Audiosrv");
        return status && status->currentState == SERVICE_RUNNING ? status->processId : 0;
    }
    // A running engine of this build and this case's root other than `except`, found by its
    // program and environment (another thread must not ask the service, whose token lives in the
    // environment the test changes), or 0. Another run of these cases beside this one has engines
    // of its own root.
    static pid_t otherEngine(pid_t except, const std::string& root) {
        std::error_code error;
        const auto program = std::filesystem::canonical(AUDIODG_PROGRAM, error);
        const std::string ours = "ZEMB_PLATFORM_ROOT=" + root;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const auto pid = static_cast<pid_t>(std::stol(name));
            std::error_code unreadable;
            if (pid == except || std::filesystem::read_symlink(entry.path() / "exe", unreadable) != program) continue;
            std::ifstream environ(entry.path() / "environ", std::ios::binary);
            for (std::string variable; std::getline(environ, variable, '\0');)
                if (variable == ours) return pid;
        }
        return 0;
    }
    // Whether the test's player is linked to anything.
    static bool playerLinked() {
        auto graph = readPipeWireGraph();
        const auto* player = graph ? graph->nodeNamed("zemb-test-player") : nullptr;
        return player && std::any_of(graph->links.begin(), graph->links.end(), [&](const PipeWireGraphLink& link) {
                   return graph->nodeOfPort(link.outputPort) == player->id;
               });
    }
    // Whether a chain named `chain` is linked from the node named `sink`.
    static bool chainFedBy(const std::string& sink, const std::string& chain) {
        auto graph = readPipeWireGraph();
        const auto* from = graph ? graph->nodeNamed(sink) : nullptr;
        const auto* to = graph ? graph->nodeNamed(chain) : nullptr;
        return from && to && missingChainLinks(*graph, from->id, to->id).empty() &&
               std::any_of(graph->links.begin(), graph->links.end(), [&](const PipeWireGraphLink& link) {
                   return graph->nodeOfPort(link.outputPort) == from->id && graph->nodeOfPort(link.inputPort) == to->id;
               });
    }

    // Whether the node named `chain` plays into the device node named `device`.
    static bool chainPlaysInto(const std::string& chain, const std::string& device) {
        auto graph = readPipeWireGraph();
        const auto* from = graph ? graph->nodeNamed(chain) : nullptr;
        const auto* to = graph ? graph->nodeNamed(device) : nullptr;
        return from && to && std::any_of(graph->links.begin(), graph->links.end(), [&](const PipeWireGraphLink& link) {
                   return graph->nodeOfPort(link.outputPort) == from->id && graph->nodeOfPort(link.inputPort) == to->id;
               });
    }

    // Holds the PipeWire thread of the engine that starts after the running one (the loop where
    // its connection answers the daemon) for `length`, while it takes the sink over: from the
    // moment its chain is fed, before it links the chain to the device (once the chain has run
    // steadily for half a second). A hold that comes only once the chain plays into the device no
    // longer falls in the take-over: it is let go at once and counted late().
    void holdTheNextEngine(std::optional<zemb::test::HeldThreads>& hold, std::chrono::milliseconds length) {
        const auto stopping = static_cast<pid_t>(enginePid());
        const auto chain = pipeWireChainNodeName(endpoint(output_));
        const auto device = pipeWireNodeOf(endpoint(output_));
        hold.emplace([stopping, root = root().string()] { return otherEngine(stopping, root); }, "zemb-engine",
                     [sink = virtualNode(output_), chain] { return chainFedBy(sink, chain); }, length,
                     [chain, device] { return !chainPlaysInto(chain, device); });
    }
    // Where the player sounds in `samples` (interleaved stereo): from the frame it was first heard
    // in to its last sounding sample.
    using Stretch = std::pair<std::vector<float>::const_iterator, std::vector<float>::const_iterator>;
    static Stretch soundingStretch(const std::vector<float>& samples) {
        auto first = std::find_if(samples.begin(), samples.end(), sounding);
        first -= (first - samples.begin()) % 2;
        return {first, std::find_if(samples.rbegin(), samples.rend(), sounding).base()};
    }
    // The paths heard in order, each silence as "_": C through the chain, D straight to the
    // device, B both.
    static std::string pathsInOrder(const std::vector<float>& samples) {
        std::string heard;
        for (const int path : pathsHeard(samples))
            if (heard.empty() || heard.back() != "_CDB"[path]) heard += "_CDB"[path];
        return heard;
    }
    // The same with the silences and the stretches heard both ways left out: "CDC" for through a
    // chain, straight to the device, through a chain again.
    static std::string chainAndDeviceInOrder(const std::vector<float>& samples) {
        std::string paths;
        for (const int path : pathsHeard(samples))
            if ((path == 1 || path == 2) && (paths.empty() || paths.back() != "CD"[path - 1])) paths += "CD"[path - 1];
        return paths;
    }

    // Waits until the session manager's default of `key` is `node` and the virtual nodes are linked.
    bool settled(const std::string& key, const std::string& node) {
        return PrivatePipeWire::retry([&] { return pipewire_->defaultNode(key) == node; });
    }
    bool heardThroughTheVirtualSink() {
        return PrivatePipeWire::retry(
            [&] { return endpointVirtualNodeState(endpoint(output_)) == VirtualNodeState::Linked; });
    }

    // What pw-play's 0.5 sine into the default output gives at the device.
    float playedPeak() {
        pipewire_->playIntoDefaultOutput("zemb-test-null", 0.5f, 1);
        if (HasFatalFailure()) return 0.0f;
        float peak = 0.0f;
        pipewire_->recordedPeak(peak);
        return peak;
    }

    // The audio service gets its watcher, as on a machine set up by zplat: it starts a crashed
    // engine again as the service's recovery settings say.
    void watchTheAudioService() {
        auto database = readStateFile(root() / "scm" / "services.json", nlohmann::json::object());
        ASSERT_TRUE(database);
        for (auto& service : (*database)["services"])
            if (service["name"] == "Audiosrv") service["watcher"] = ZPLAT_PROGRAM;
        ASSERT_TRUE(installServices((*database)["services"]));
    }
    // Kills the running engine (the harshest crash) and waits until its watcher has started the
    // next one and that one is ready.
    void crashTheEngine(const std::string& which) {
        const auto crashed = enginePid();
        ASSERT_NE(crashed, 0u) << which;
        ASSERT_EQ(::kill(static_cast<pid_t>(crashed), SIGKILL), 0);
        std::uint32_t restarted = 0;
        ASSERT_TRUE(PrivatePipeWire::retry([&] {
            restarted = enginePid();
            return restarted != 0 && restarted != crashed;
        })) << "not restarted after " << which;
        ASSERT_TRUE(waitForLog(
            [&](const std::string& log) {
                return log.find("pid " + std::to_string(restarted) + " - Ready") != std::string::npos;
            },
            std::chrono::seconds(30)))
            << engineLog();
    }

    // Apply on the output: its virtual sink is the default and heard through the chain.
    void applyHeard() {
        attach(output_);
        restartAudioService();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(settled(kDefaultSinkKey, virtualNode(output_))) << engineLog();
        ASSERT_TRUE(heardThroughTheVirtualSink()) << engineLog();
    }

    // Apply on the output, then a player into the default output (the virtual sink), heard.
    void applyAndPlay() {
        applyHeard();
        if (HasFatalFailure()) return;
        pipewire_->playUntilEnded("zemb-test-null", 0.5f);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(PrivatePipeWire::retry([&] { return pipewire_->playing() && playerLinked() && heardSoFar(); }))
            << "the player is not heard";
    }

    // Apply on a device WirePlumber makes, a player through its virtual sink, then the session
    // manager's restart (with `engineStopped`, while no engine runs): the sink is the default,
    // linked and heard through the chain again.
    void heardAfterASessionManagerRestartOncePlayed(bool engineStopped);

    // Attached and heard through the virtual sink, with the session manager's saved default ours
    // as at a new login; then `restart` runs, and the sink must be the default, linked and heard
    // through the chain again.
    void heardAcrossTheRestart(const std::function<void()>& restart, const char* what) {
        applyHeard();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(PrivatePipeWire::retry([&] { return pipewire_->sessionManagerRemembers(virtualNode(output_)); }));
        restart();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(settled(kDefaultSinkKey, virtualNode(output_))) << engineLog() << pipewire_->sessionManagerLog();
        ASSERT_TRUE(heardThroughTheVirtualSink()) << engineLog() << pipewire_->sessionManagerLog();
        EXPECT_NEAR(playedPeak(), 0.25f, 0.01f) << what << "\n" << engineLog() << pipewire_->sessionManagerLog();
    }

    // Remove APO while a player plays into the output's virtual sink: the sink stays while the
    // player plays into it, straight to the device.
    void removeLeavingTheSinkPlaying() {
        detach(output_);
        restartAudioService();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(PrivatePipeWire::retry([&] {
            auto graph = readPipeWireGraph();
            return graph && !graph->nodeNamed(pipeWireChainNodeName(endpoint(output_))) &&
                   graph->nodeNamed(virtualNode(output_));
        })) << engineLog();
    }

    // Whether the recording holds a sounding sample yet.
    bool heardSoFar() const {
        std::vector<float> samples;
        pipewire_->recordedSoFar(&samples, std::numeric_limits<std::size_t>::max());
        return std::any_of(samples.begin(), samples.end(), sounding);
    }
    // Waits (a minute at most) until the recorder has taken, past its frame `since`, half a second
    // in which the player sounds at `level` and nothing else, silences aside: the path the player
    // ends on carries it.
    bool carriedAtTheEnd(float level, std::size_t since) const {
        constexpr std::size_t kHalfSecond = 24000;
        return PrivatePipeWire::retry(
            [&] {
                std::vector<float> last;
                if (pipewire_->recordedSoFar(&last, kHalfSecond) < since + kHalfSecond) return false;
                return zemb::test::carriedAlone(last, level);
            },
            std::chrono::seconds(60));
    }

    // The program's own sound on the output (an engine stream, as the page's noise): a 1 kHz sine
    // at 0.4 for `frames` frames, started.
    void startEngineStream(std::unique_ptr<AudioClient>& client, std::uint32_t frames) {
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        ASSERT_EQ(AudioClient::activate(endpoint(output_), client), S_OK);
        com::WAVEFORMATEXTENSIBLE mix{};
        client->getMixFormat(mix);
        ASSERT_EQ(client->initialize(AUDCLNT_SHAREMODE_SHARED, 0, 20'000'000, 0, &mix.Format), S_OK);
        const auto tone = sine(frames, 2, 1000.0, 0.4f);
        writeFrames(*client, tone.data(), frames, 8);
        ASSERT_EQ(client->start(), S_OK);
    }
    // Makes another client's sink for each name; their ids.
    std::vector<std::uint32_t> makeStrangers(const std::vector<std::string>& names) {
        std::vector<std::uint32_t> ids;
        for (const auto& name : names) {
            auto before = readPipeWireGraph();
            EXPECT_TRUE(before);
            if (!before) return ids;
            EXPECT_TRUE(pipewire_->createStrangerSink(name));
            std::uint32_t made = 0;
            EXPECT_TRUE(PrivatePipeWire::retry([&] {
                auto graph = readPipeWireGraph();
                for (const auto& node : graph ? graph->nodes : std::vector<PipeWireGraphNode>{})
                    if (node.name == name && std::none_of(before->nodes.begin(), before->nodes.end(),
                                                          [&](const auto& old) { return old.id == node.id; }))
                        made = node.id;
                return made != 0;
            }));
            ids.push_back(made);
        }
        return ids;
    }
    // How many links reach or leave the nodes `ids`.
    static std::size_t linksOf(const std::vector<std::uint32_t>& ids) {
        auto graph = readPipeWireGraph();
        EXPECT_TRUE(graph);
        if (!graph) return 0;
        const auto nodeOf = [&](std::uint32_t port) {
            for (const auto& p : graph->ports)
                if (p.id == port) return p.node;
            return 0u;
        };
        return std::count_if(graph->links.begin(), graph->links.end(), [&](const PipeWireGraphLink& link) {
            return std::find(ids.begin(), ids.end(), nodeOf(link.outputPort)) != ids.end() ||
                   std::find(ids.begin(), ids.end(), nodeOf(link.inputPort)) != ids.end();
        });
    }

    // The serials of the nodes named `name`, but `except`.
    static std::vector<std::string> serialsOf(const std::string& name, const std::string& except = {}) {
        std::vector<std::string> serials;
        auto graph = readPipeWireGraph();
        for (const auto& node : graph ? graph->nodes : std::vector<PipeWireGraphNode>{})
            if (node.name == name && node.serial != except) serials.push_back(node.serial);
        return serials;
    }
    // The endpoint registered for the node `node`, once the endpoint builder has it.
    std::string endpointFor(const std::string& node) {
        std::string id;
        EXPECT_TRUE(PrivatePipeWire::retry([&] {
            id = endpointOfNode(syncEndpoints(), node);
            return !id.empty();
        })) << node;
        return id;
    }
    // Waits until a node named `name` other than the one of serial `except` is there, and then
    // until the endpoint builder binds endpoint `id` to it: active, on that node.
    void expectBoundToTheNodeBack(const std::string& id, const std::string& name, const std::string& except) {
        std::string back;
        ASSERT_TRUE(PrivatePipeWire::retry([&] {
            const auto serials = serialsOf(name, except);
            back = serials.empty() ? std::string() : serials.front();
            return !back.empty();
        })) << name << " did not come back";
        EXPECT_TRUE(PrivatePipeWire::retry([&] {
            syncEndpoints();
            return pipeWireSerialOf(endpoint(id)) == back;
        })) << "the node that came back is not the endpoint's";
        const auto state = endpoint(id).state();
        ASSERT_TRUE(state);
        EXPECT_EQ(*state, DEVICE_STATE_ACTIVE);
    }
    // What the endpoint builder says of endpoints it leaves unbound at one sync.
    static std::vector<std::pair<std::string, std::string>> refusalsOfASync() {
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", std::string(kSystemToken));
        auto devices = readPipeWireDevices();
        EXPECT_TRUE(devices) << devices.status().message;
        if (!devices) return {};
        auto synced = syncPipeWireEndpoints(*devices);
        EXPECT_TRUE(synced) << synced.status().message;
        return synced ? synced->refused : std::vector<std::pair<std::string, std::string>>{};
    }
    // How many times the engine made its nodes anew for a session manager that started.
    std::size_t remadeForASessionManager() const {
        const std::string log = engineLog(), made = "made anew for the session manager that started";
        std::size_t count = 0;
        for (auto at = log.find(made); at != std::string::npos; at = log.find(made, at + 1)) ++count;
        return count;
    }

    std::unique_ptr<PrivatePipeWire> pipewire_ = std::make_unique<PrivatePipeWire>();
    std::string output_, input_;
};

TEST_F(PipeWireDesktop, HeardFromApplyToDetach) {
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(pipewire_->defaultNode(kDefaultSinkKey), "zemb-test-null");
    ASSERT_EQ(pipewire_->defaultNode(kDefaultSourceKey), "zemb-test-mic");
    EXPECT_EQ(endpointVirtualNodeState(endpoint(output_)), VirtualNodeState::Missing);
    const auto configuredSink = pipewire_->defaultNode(kConfiguredDefaultSinkKey);
    const auto configuredSource = pipewire_->defaultNode(kConfiguredDefaultSourceKey);

    // Apply on the default output and input: the virtual nodes become the defaults.
    attach(output_);
    attach(input_);
    restartAudioService();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(settled(kDefaultSinkKey, virtualNode(output_))) << engineLog();
    ASSERT_TRUE(settled(kDefaultSourceKey, virtualNode(input_))) << engineLog();
    ASSERT_TRUE(heardThroughTheVirtualSink()) << engineLog();
    EXPECT_EQ(endpointVirtualNodeState(endpoint(input_)), VirtualNodeState::Linked);
    EXPECT_NEAR(playedPeak(), 0.25f, 0.01f) << "right after Apply";
    {
        // Sound menus show the device's name and ours, on both sides.
        auto graph = readPipeWireGraph();
        ASSERT_TRUE(graph);
        ASSERT_TRUE(graph->nodeNamed(virtualNode(output_)));
        EXPECT_EQ(graph->nodeNamed(virtualNode(output_))->description, "Test Null (Zembroline EQ)");
        ASSERT_TRUE(graph->nodeNamed(virtualNode(input_)));
        EXPECT_EQ(graph->nodeNamed(virtualNode(input_))->description, "Test Mic (Zembroline EQ)");
    }

    // The program's own sound (an engine stream, as the page's noise) is heard on the device
    // through the same chain; then it ends, and the endpoint stays idle for ten times the idle
    // teardown without its virtual sink going.
    {
        pipewire_->startDeviceRecorder("zemb-test-null");
        if (HasFatalFailure()) return;
        std::unique_ptr<AudioClient> client;
        startEngineStream(client, 24000);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(PrivatePipeWire::retry([&] {
            std::uint32_t padding = 1;
            return client->getCurrentPadding(padding) == S_OK && padding == 0;
        }));
        client->stop();
        client.reset();
        float peak = 0.0f;
        pipewire_->stopRecorder(peak);
        EXPECT_NEAR(peak, 0.2f, 0.01f) << "the engine stream, halved by the effect";
    }
    // A program plays from a process of its own and then ends (killed, the harshest way): its
    // stream goes, and the endpoint stays idle below.
    {
        const auto frames = temporary_->path() / "program-sound.f32";
        const auto ready = root() / "audio" / "program-ready";
        const auto sound = sine(4800, 2, 1000.0, 0.4f);
        std::ofstream(frames, std::ios::binary)
            .write(reinterpret_cast<const char*>(sound.data()), static_cast<std::streamsize>(sound.size() * 4));
        auto program = spawnProcess(
            {.program = PLATFORM_TEST_HELPER, .arguments = {"audio-play", output_, frames.string(), ready.string()}});
        ASSERT_TRUE(program) << program.status().message;
        ASSERT_TRUE(
            waitForLog([&](const std::string&) { return std::filesystem::exists(ready); }, std::chrono::seconds(30)));
        ASSERT_TRUE(program->kill());
        ASSERT_TRUE(program->waitForExit());
    }
    EXPECT_FALSE(waitForLog(
        [&](const std::string& log) {
            return log.find(output_ + " EndpointIdleClosed") != std::string::npos ||
                   log.find(output_ + " DetachedEndpointClosed") != std::string::npos;
        },
        std::chrono::seconds(1)));
    EXPECT_NEAR(playedPeak(), 0.25f, 0.01f) << "after the idle time";

    // The engine restarts (as Apply restarts it) while a player plays: the sink comes back with
    // its links and as the default, and the player goes on through it to its end.
    pipewire_->playUntilEnded("zemb-test-null", 0.5f);
    if (HasFatalFailure()) return;
    restartAudioService();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(settled(kDefaultSinkKey, virtualNode(output_))) << engineLog();
    ASSERT_TRUE(heardThroughTheVirtualSink()) << engineLog();
    EXPECT_TRUE(carriedAtTheEnd(0.25f, pipewire_->recordedSoFar())) << "not heard through the chain again\n"
                                                                    << engineLog();
    {
        std::vector<float> samples;
        pipewire_->recorded(samples);
        if (HasFatalFailure()) return;
        // The loudest of the last quarter second that sounded.
        const auto last = std::find_if(samples.rbegin(), samples.rend(), [](float x) { return std::abs(x) > 1e-3f; });
        ASSERT_NE(last, samples.rend());
        const auto end = static_cast<std::size_t>(samples.rend() - last);
        float tail = 0.0f;
        for (std::size_t i = end > 24000 ? end - 24000 : 0; i < end; ++i) tail = std::max(tail, std::abs(samples[i]));
        EXPECT_NEAR(tail, 0.25f, 0.01f) << "the end of a player that ran across the restart";
    }
    EXPECT_NEAR(playedPeak(), 0.25f, 0.01f) << "after an engine restart";

    // Detach: the virtual nodes go and the devices are the defaults again; played sound is as played.
    detach(output_);
    detach(input_);
    ASSERT_TRUE(waitForLog(
        [&](const std::string& log) { return log.find(output_ + " DetachedEndpointClosed") != std::string::npos; },
        std::chrono::seconds(30)));
    const auto detached = std::chrono::steady_clock::now();
    ASSERT_TRUE(settled(kDefaultSinkKey, "zemb-test-null")) << engineLog();
    ASSERT_TRUE(settled(kDefaultSourceKey, "zemb-test-mic")) << engineLog();
    EXPECT_EQ(endpointVirtualNodeState(endpoint(output_)), VirtualNodeState::Missing);
    EXPECT_NEAR(playedPeak(), 0.5f, 0.01f) << "after detach";
    // What the user had configured is configured again, nothing when nothing was.
    EXPECT_EQ(pipewire_->defaultNode(kConfiguredDefaultSinkKey), configuredSink);
    EXPECT_EQ(pipewire_->defaultNode(kConfiguredDefaultSourceKey), configuredSource);

    // A detached endpoint gets no virtual node back when the engine starts again.
    restartAudioService();
    if (HasFatalFailure()) return;
    EXPECT_EQ(endpointVirtualNodeState(endpoint(output_)), VirtualNodeState::Missing);
    EXPECT_EQ(endpointVirtualNodeState(endpoint(input_)), VirtualNodeState::Missing);
    // The session manager suspends a node idle for 5 s; the nodes went a moment after the player
    // ended, and it must still keep the defaults once that time has passed.
    std::this_thread::sleep_until(detached + std::chrono::seconds(6));
    EXPECT_EQ(pipewire_->defaultNode(kDefaultSinkKey), "zemb-test-null") << engineLog() << pipewire_->sessionManagerLog();

    // The program's own sound on the detached output (its test signal) has the engine make a node
    // for it again: the session manager, which had a node of that name as its default, does not
    // take this one as the default, and once it goes the configured default is as the user had it.
    {
        std::unique_ptr<AudioClient> client;
        startEngineStream(client, 48000);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(PrivatePipeWire::retry([&] {
            auto graph = readPipeWireGraph();
            return graph && graph->nodeNamed(virtualNode(output_));
        })) << engineLog();
        EXPECT_FALSE(PrivatePipeWire::retry(
            [&] { return pipewire_->defaultNode(kDefaultSinkKey) == virtualNode(output_); }, std::chrono::seconds(2)))
            << "the session manager took the node of the program's own sound as the default\n"
            << engineLog();
        client->stop();
        client.reset();
    }
    EXPECT_TRUE(PrivatePipeWire::retry([&] {
        auto graph = readPipeWireGraph();
        return graph && !graph->nodeNamed(virtualNode(output_)) &&
               pipewire_->defaultNode(kConfiguredDefaultSinkKey) == configuredSink;
    })) << engineLog();
    EXPECT_EQ(pipewire_->defaultNode(kDefaultSinkKey), "zemb-test-null") << engineLog();
}

// The session manager starts after the engine has linked its chain (a new login, or WirePlumber
// restarted alone): it takes over the devices and the virtual sink, and an ordinary player into
// the default output is heard through the chain again.
TEST_F(PipeWireDesktop, HeardAfterTheSessionManagerStartsAgain) {
    if (IsSkipped() || HasFatalFailure()) return;
    heardAcrossTheRestart([&] { pipewire_->restartSessionManager(); }, "after the session manager's restart");
}

// WirePlumber 0.4, started again, cannot set up once more the ports of a node that has run since
// it last set them up, and links no stream anywhere while it waits for them: a virtual sink a
// player has played through is replaced by a new one when the session manager starts again. The
// device is one WirePlumber makes (as its ALSA monitor makes a sound card's), which it makes
// again as it starts; nothing else in the graph has run.
void PipeWireDesktop::heardAfterASessionManagerRestartOncePlayed(bool engineStopped) {
    const std::string device = "alsa_output.zemb-test-speakers";
    pipewire_->addSessionManagerSink(device);
    pipewire_->restartSessionManager();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(PrivatePipeWire::retry([&] {
        output_ = endpointOfNode(syncEndpoints(), device);
        return !output_.empty();
    }));
    ASSERT_TRUE(setPipeWireDefault(kConfiguredDefaultSinkKey, defaultValueFor(device)));
    ASSERT_TRUE(settled(kDefaultSinkKey, device));
    applyHeard();
    if (HasFatalFailure()) return;
    const auto playedThroughTheSink = [&] {
        pipewire_->playIntoDefaultOutput(device, 0.5f, 1);
        float peak = 0.0f;
        if (!HasFatalFailure()) pipewire_->recordedPeak(peak);
        return peak;
    };
    EXPECT_NEAR(playedThroughTheSink(), 0.25f, 0.01f) << "before the restart\n" << engineLog();
    if (engineStopped) stopAudioService();  // the sink lingers for the next engine
    if (HasFatalFailure()) return;
    pipewire_->restartSessionManager();
    if (IsSkipped() || HasFatalFailure()) return;
    syncEndpoints();  // the device came back with WirePlumber, as the endpoint builder sees it
    if (engineStopped) restartAudioService();  // the next engine takes the sink over
    if (HasFatalFailure()) return;
    ASSERT_TRUE(settled(kDefaultSinkKey, virtualNode(output_))) << engineLog() << pipewire_->sessionManagerLog();
    ASSERT_TRUE(heardThroughTheVirtualSink()) << engineLog() << pipewire_->sessionManagerLog();
    EXPECT_NEAR(playedThroughTheSink(), 0.25f, 0.01f) << engineLog() << pipewire_->sessionManagerLog();
}
TEST_F(PipeWireDesktop, HeardAfterTheSessionManagerStartsAgainOnceTheSinkHasPlayed) {
    if (IsSkipped() || HasFatalFailure()) return;
    heardAfterASessionManagerRestartOncePlayed(false);
}
// The same while no engine runs: the next one takes over the sink the session manager cannot set up.
TEST_F(PipeWireDesktop, HeardAfterTheSessionManagerStartsAgainWhileTheEngineIsStopped) {
    if (IsSkipped() || HasFatalFailure()) return;
    heardAfterASessionManagerRestartOncePlayed(true);
}

// The sound server restarts (PipeWire and WirePlumber): the engine's connection is lost, and
// within a few seconds the virtual sink is back, linked, the default, and heard through the chain.
TEST_F(PipeWireDesktop, HeardAfterTheSoundServerRestarts) {
    if (IsSkipped() || HasFatalFailure()) return;
    heardAcrossTheRestart([&] { pipewire_->restartDaemonAndSessionManager(); }, "after the sound server's restart");
}

// A player through the virtual sink stalls now and then (its process left without the processor
// for a tenth of a second, as on a loaded machine): the graph goes on without it and without the
// chain behind it, and the device hears a dropout. After each, the chain comes back from silence
// within a few milliseconds (the first one below half its level): its filters' answer to the jump
// in what they read (with an equalizer, louder than the sound itself) is never heard at once.
// Never above the chain's level either.
TEST_F(PipeWireDesktop, AfterADropoutTheChainComesBackWithoutAJump) {
    if (IsSkipped() || HasFatalFailure()) return;
    applyAndPlay();
    if (HasFatalFailure()) return;
    for (int stall = 0; stall < 3; ++stall) {
        ASSERT_TRUE(carriedAtTheEnd(0.25f, pipewire_->recordedSoFar())) << engineLog();
        pipewire_->stallPlayer(std::chrono::milliseconds(100));
        if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(carriedAtTheEnd(0.25f, pipewire_->recordedSoFar())) << engineLog();
    pipewire_->endPlayer();
    std::vector<float> samples;
    pipewire_->recorded(samples);
    if (HasFatalFailure()) return;
    const auto [first, last] = soundingStretch(samples);
    ASSERT_LT(first, last);
    // Each silence of a cycle or more, and the loudest sample of the millisecond after it.
    std::vector<std::pair<std::size_t, float>> dropouts;
    std::size_t quiet = 0;
    for (auto at = first; at + 1 < last; at += 2) {
        if (!sounding(*at) && !sounding(*(at + 1))) {
            ++quiet;
            continue;
        }
        if (quiet >= 1024) {
            float onset = 0.0f;
            for (auto i = at; i < std::min(last, at + 2 * 48); ++i) onset = std::max(onset, std::abs(*i));
            dropouts.emplace_back(quiet, onset);
        }
        quiet = 0;
    }
    // Each stall skips the chain. A loaded machine may add a dropout of its own in which the chain
    // ran on, late (what its filters read did not jump): that one may come back at once.
    std::string heard;
    std::size_t faded = 0;
    for (const auto& [frames, onset] : dropouts) {
        heard += " " + std::to_string(frames) + " frames, then " + std::to_string(onset) + ";";
        if (onset < 0.125f) ++faded;
    }
    std::cout << "[ dropout ]" << heard << std::endl;
    EXPECT_GE(faded, 3u) << "after a stall the chain came back at once:" << heard;
    const auto windows = levelsHeard(std::vector<float>(first, last));
    EXPECT_LE(*std::max_element(windows.begin(), windows.end()), 0.26f);
}

// The cycle a player asks for: pw-play's own 100 ms (PipeWire runs it as its longest cycle, 2048
// frames) or PipeWire's default of 1024 frames, the cycle it runs when no client asks for another.
struct PlayerCycle {
    const char* name;
    std::uint32_t frames;  // 0: pw-play's own
};

class PipeWireDesktopRestarts : public PipeWireDesktop, public ::testing::WithParamInterface<PlayerCycle> {};

// A player plays throughout each step that restarts the engine: the first Apply (the player on
// the device, moved onto the new virtual sink as it becomes the default), Apply again, Input
// Correction's Apply (the microphone attached), Remove APO and then Apply while the sink Remove
// APO left behind still plays, Remove APO, and Apply again once that sink went with its player
// (a new sink, which the session manager remembers from the first Apply). Where the player plays
// into the virtual sink, every restart hands it from the chain to the device and back, and where
// it plays into the device, the new sink takes it over, without ever sounding both at once
// (checked per 5 ms window against the louder path) and without a gap, also when a loaded machine leaves the new engine's PipeWire thread without the processor while
// it takes the sink over (held here for a second and a half). It is heard for the
// player's whole length, still plays when the restart is done, and ends as the step leaves it:
// through the chain (halved), or as played once the output is detached. At pw-play's own cycle
// the sound has no gap longer than the engine's period, but for a cycle the player itself lost
// (a loaded machine woke it late: judgeSilence, from the daemon's record of its cycles and the
// sound), which is told and left out. At PipeWire's default cycle a loaded
// machine wakes the daemon and its clients late by more than a cycle now and then, with or
// without our nodes in the path (a player straight into the device falls silent for one to six
// cycles a few times in ten seconds there), so a gap counts once it lasts half a second, as a
// stream left without its node does. Each player plays on until the step's last path has carried
// it for half a second after the restart, however long the restart takes on a loaded machine.
TEST_P(PipeWireDesktopRestarts, APlayerGoesOnWithoutAGapAcrossEveryRestartingStep) {
    if (IsSkipped() || HasFatalFailure()) return;
    struct Step {
        const char* name;
        std::function<void()> before;  // what the configurator changed before it restarts the service
        float end;
        bool held;         // the new engine's PipeWire threads held while it takes the sink over
        bool fromTheSink;  // the player starts on the virtual sink, else on the device
    };
    const auto removedAndLeftPlaying = [&] {
        removeLeavingTheSinkPlaying();
        if (HasFatalFailure()) return;
        attach(output_);
    };
    const Step steps[] = {
        {"the first Apply", [&] { attach(output_); }, 0.25f, false, false},
        {"Apply", [] {}, 0.25f, true, true},
        {"Input Correction's Apply", [&] { attach(input_); }, 0.25f, true, true},
        {"Apply over the sink Remove APO left", removedAndLeftPlaying, 0.25f, true, true},
        {"Remove APO", [&] { detach(output_); }, 0.5f, false, true},
        {"Apply once the sink Remove APO left went", [&] { attach(output_); }, 0.25f, false, false},
    };
    const std::uint32_t cycle = GetParam().frames;
    // A cycle one recorder's process drops, the other's need not (see recordTwice).
    pipewire_->recordTwice(true);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.fromTheSink) {
            ASSERT_TRUE(settled(kDefaultSinkKey, virtualNode(output_))) << engineLog();
            ASSERT_TRUE(heardThroughTheVirtualSink()) << engineLog();
        } else {
            // Removed: the device is the default again, and the sink went once nothing played into it.
            ASSERT_TRUE(settled(kDefaultSinkKey, "zemb-test-null")) << engineLog();
            ASSERT_TRUE(PrivatePipeWire::retry(
                [&] { return endpointVirtualNodeState(endpoint(output_)) == VirtualNodeState::Missing; }))
                << engineLog();
        }
        // The daemon's record of the step's cycles, from before the player starts.
        zemb::test::GraphProfile profile;
        ASSERT_TRUE(PrivatePipeWire::retry([&] { return profile.bound(); })) << "the daemon's profiler is not there";
        pipewire_->playUntilEnded("zemb-test-null", 0.5f, cycle);
        if (HasFatalFailure()) return;
        // The restart begins once the player is heard, so that the path it plays on is handed over.
        ASSERT_TRUE(PrivatePipeWire::retry([&] { return pipewire_->playing() && playerLinked() && heardSoFar(); }))
            << "the player is not heard";
        step.before();
        if (HasFatalFailure()) return;
        std::optional<zemb::test::HeldThreads> hold;
        // Until well after the new engine links itself to the device.
        if (step.held) holdTheNextEngine(hold, std::chrono::milliseconds(1500));
        restartAudioService();
        if (HasFatalFailure()) return;
        if (hold) {
            EXPECT_FALSE(hold->late()) << "the new engine was held only once its chain played into the device";
            EXPECT_TRUE(hold->held() || hold->refused() || hold->late()) << "the new engine's threads were not found";
        }
        // A player that ended before the restart was done would leave the hand-over unheard.
        EXPECT_TRUE(pipewire_->playing()) << "the player ended before the restart was done";
        EXPECT_TRUE(carriedAtTheEnd(step.end, pipewire_->recordedSoFar()))
            << "the path the step leaves was not heard alone\n"
            << engineLog() << pipewire_->sessionManagerLog();
        const std::size_t played = pipewire_->endPlayer();
        std::vector<float> samples;
        pipewire_->recorded(samples);
        if (HasFatalFailure()) return;
        profile.catchUp();
        // From the frame the player was first heard in.
        const auto [first, last] = soundingStretch(samples);
        ASSERT_LT(first, last);
        const std::vector<float> heardSamples(first, last);
        const auto silence = zemb::test::longestSilence(heardSamples);
        const std::string heard = pathsInOrder(heardSamples);
        // A 1 kHz sine has no run of quiet frames longer than a few; the engine's period is 480.
        const std::size_t gap = cycle ? 24000u : 480u;
        // A longer silence counts unless it is cycles the player itself lost (see judgeSilence):
        // then it is told, and left out.
        const auto cycles = profile.cycles();
        const std::size_t offset = static_cast<std::size_t>(first - samples.begin()) / 2;
        std::size_t longest = silence.frames > gap ? 0 : silence.frames, longestEnd = silence.endsAt, lostFrames = 0;
        std::string unexplained;
        for (const auto& [at, frames] : zemb::test::silencesIn(heardSamples, gap)) {
            const auto judged = zemb::test::judgeSilence(samples, offset + at, frames, cycles, "zemb-test-player",
                                                         "zemb-test-recorder");
            std::cout << "[ lost cycle ] " << GetParam().name << " / " << step.name << ": " << frames
                      << " frames ending " << (at + frames) / 48 << " ms in, "
                      << (judged.thePlayers ? "left out: " : "counted: ") << judged.why << std::endl;
            // Where the program's nodes came and went around it: a path node out of a cycle, or a
            // chain joining the device's cycles there.
            std::cout << "[ path nodes ] " << GetParam().name << " / " << step.name << ": "
                      << zemb::test::programNodesAround(cycles, "zemb-test-recorder", offset + at, frames) << std::endl;
            if (judged.thePlayers) {
                lostFrames += judged.delayed ? frames : 0;
                continue;
            }
            unexplained += "\n" + std::to_string(frames) + " frames ending " + std::to_string((at + frames) / 48) +
                           " ms in are not cycles the player lost: " + judged.why;
            if (frames > longest) longest = frames, longestEnd = at + frames;
        }
        EXPECT_LE(longest, gap) << "the sound stopped for " << longest << " frames; heard " << heard << unexplained
                                << "\n" << engineLog();
        // Heard to the player's end: a path that stops carrying, or drops a stretch, leaves it short.
        // pw-play's last cycle, the part of one where its file ends, is never heard, wherever it plays.
        // Cycles the player lost that delayed it (nothing of its sound lost) do not count as heard.
        // What the graph gave the device is what either recorder took: a cycle one recorder's
        // process dropped, the other has.
        const std::size_t heardFirst = (last - first) / 2 - lostFrames;
        std::size_t heardFor = heardFirst;
        if (const auto& second = pipewire_->secondRecording(); !second.empty()) {
            const auto [from, to] = soundingStretch(second);
            if (from < to) heardFor = std::max(heardFor, static_cast<std::size_t>(to - from) / 2 - std::min(lostFrames, static_cast<std::size_t>(to - from) / 2));
        }
        const std::size_t whole = played - played % (cycle ? cycle : 2048);
        if (heardFirst + gap < whole && heardFor + gap >= whole)
            std::cout << "[ lost cycle ] " << GetParam().name << " / " << step.name << ": the recording is "
                      << whole - heardFirst << " frames short, the second recorder's is not: left out, a cycle the "
                      << "first recorder dropped" << std::endl;
        EXPECT_GE(heardFor + gap, whole) << "the player was heard for " << heardFor << " of its " << whole
                                         << " frames by either recorder; heard " << heard << "\n" << engineLog();
        // Window by window (5 ms), the hand-over from one engine to the next, and the move of a
        // player from the device onto a new virtual sink, is never louder than the louder of the
        // two paths (straight, 0.5): the two are never heard summed (0.75). It starts on the path it
        // played on before the step.
        const auto windows = levelsHeard(std::vector<float>(first, last));
        const auto above = std::count_if(windows.begin(), windows.end(), aboveTheLouderPath);
        const auto start = std::vector<float>(windows.begin(), windows.begin() + std::min<std::size_t>(20, windows.size()));
        const float startLevel = step.fromTheSink ? 0.25f : 0.5f;
        std::cout << "[ hand-over ] " << GetParam().name << " / " << step.name << ": " << above << " of "
                  << windows.size() << " 5 ms windows above the louder path, longest run " << longestRun(windows, aboveTheLouderPath)
                  << " windows; longest gap " << longest << " frames (ending "
                  << longestEnd / 48 << " ms in); longest straight stretch "
                  << longestRun(windows, heardStraight) * 5 << " ms (first straight window at "
                  << (std::find_if(windows.begin(), windows.end(),
                                   heardStraight) -
                      windows.begin()) * 5
                  << " ms); heard " << heard << std::endl;
        if (above > 0) {
            const auto window = std::find_if(windows.begin(), windows.end(), aboveTheLouderPath) - windows.begin();
            std::cout << "[ path nodes ] " << GetParam().name << " / " << step.name << ": first window above the louder path: "
                      << zemb::test::programNodesAround(cycles, "zemb-test-recorder", offset + 240 * window, 240)
                      << std::endl;
        } else {
            std::cout << "[ path nodes ] " << GetParam().name << " / " << step.name << ": from the player's first sound: "
                      << zemb::test::programNodesAround(cycles, "zemb-test-recorder", offset, 1) << std::endl;
        }
        EXPECT_EQ(above, 0) << "both paths heard at once in " << above << " windows of 5 ms, the longest run "
                            << longestRun(windows, aboveTheLouderPath) << "; heard " << heard << "\n" << engineLog();
        if (step.fromTheSink) {
            EXPECT_TRUE(std::all_of(start.begin(), start.end(), [&](float peak) {
                return std::abs(peak - startLevel) < 0.01f;
            })) << "the player did not start on the path it played on before the step; heard " << heard;
        }
        // Its level at its end, where its length ends less the shortfall allowed, however it sounded.
        const auto end =
            first + 2 * std::min<std::ptrdiff_t>(whole - std::min(whole, gap), (samples.end() - first) / 2);
        float tail = 0.0f;
        for (auto at = end - std::min(end - first, std::ptrdiff_t{24000}); at < end; ++at)
            tail = std::max(tail, std::abs(*at));
        EXPECT_NEAR(tail, step.end, 0.01f) << "the end of a player that ran across the restart";
    }
}

// The engine crashes (killed, the harshest way) while a player plays through the virtual sink,
// twice, and each time its watcher starts it again as the service's recovery settings say, a
// second later. Meanwhile the player goes on straight to the device, unprocessed, and then through
// the next engine's chain again: no gap over 200 ms at either crash (a loaded machine may wake the
// daemon late by a few cycles whatever plays), never both paths summed (per 5 ms window), and
// through the chain at its end.
TEST_P(PipeWireDesktopRestarts, APlayerGoesOnAcrossACrashTheWatcherRestarts) {
    if (IsSkipped() || HasFatalFailure()) return;
    watchTheAudioService();
    if (HasFatalFailure()) return;
    applyHeard();
    if (HasFatalFailure()) return;
    // A silence while nothing feeds the device counts for all its length.
    pipewire_->runDeviceWhileRecording(true);
    const std::uint32_t cycle = GetParam().frames;
    for (int crash = 1; crash <= 2; ++crash) {
        const std::string which = "crash " + std::to_string(crash);
        SCOPED_TRACE(which);
        ASSERT_TRUE(heardThroughTheVirtualSink()) << engineLog();
        pipewire_->playUntilEnded("zemb-test-null", 0.5f, cycle);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(PrivatePipeWire::retry([&] { return pipewire_->playing() && playerLinked() && heardSoFar(); }))
            << "the player is not heard";
        crashTheEngine(which);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(pipewire_->playing()) << "the player ended before the restart was done";
        EXPECT_TRUE(carriedAtTheEnd(0.25f, pipewire_->recordedSoFar())) << "not heard through the chain again\n"
                                                                        << engineLog();
        pipewire_->endPlayer();
        std::vector<float> samples;
        pipewire_->recorded(samples);
        if (HasFatalFailure()) return;
        const auto [first, last] = soundingStretch(samples);
        ASSERT_LT(first, last);
        const std::vector<float> heardSamples(first, last);
        const std::string heard = pathsInOrder(heardSamples);
        const auto silence = zemb::test::longestSilence(heardSamples);
        const auto windows = levelsHeard(heardSamples);
        const auto above = std::count_if(windows.begin(), windows.end(), aboveTheLouderPath);
        std::cout << "[ crash ] " << GetParam().name << " / " << which << ": longest gap " << silence.frames
                  << " frames (ending " << silence.endsAt / 48 << " ms in), " << above
                  << " 5 ms windows above the louder path, longest straight stretch "
                  << longestRun(windows, heardStraight) * 5 << " ms; heard " << heard << std::endl;
        EXPECT_LE(silence.frames, 9600u) << "the sound stopped for " << silence.frames << " frames; heard " << heard
                                         << "\n" << engineLog();
        EXPECT_EQ(above, 0) << "both paths heard at once in " << above << " windows of 5 ms; heard " << heard;
        // Through the chain, straight to the device while no engine runs, through the chain again.
        EXPECT_EQ(chainAndDeviceInOrder(heardSamples), "CDC") << "heard " << heard << "\n" << engineLog();
    }
}

INSTANTIATE_TEST_SUITE_P(Cycles, PipeWireDesktopRestarts,
                         ::testing::Values(PlayerCycle{"PlayersOwn", 0}, PlayerCycle{"PipeWiresDefault", 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

// Apply over the sink Remove APO left, where the running engine finds the attachment (it looks
// twice a second) just before the configurator stops it: that engine begins to take the node over
// and is stopped while its chain is still starting. It leaves the node as it found it, playing
// straight to the device, to the next engine, and its stop does not wait to hand the sound to its
// own chain and back: the player goes from the chain to the device at Remove APO and back to a
// chain once.
TEST_F(PipeWireDesktop, AnEngineStoppedWhileItTakesANodeOverLeavesTheNodeToTheNextEngine) {
    if (IsSkipped() || HasFatalFailure()) return;
    applyAndPlay();
    if (HasFatalFailure()) return;
    removeLeavingTheSinkPlaying();
    if (HasFatalFailure()) return;
    // Apply: the running engine opens the endpoint and takes the node over once its chain has run
    // steadily for half a second; the configurator restarts the service meanwhile.
    const std::string stopping = "pid " + std::to_string(enginePid()) + " " + output_;
    const std::string seen = stopping + " AttachedEndpointKept";
    attach(output_);
    ASSERT_TRUE(waitForLog([&](const std::string& log) { return log.find(seen) != std::string::npos; },
                           std::chrono::seconds(30)))
        << engineLog();
    const auto asked = std::chrono::steady_clock::now();
    restartAudioService();
    if (HasFatalFailure()) return;
    const auto restart =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
    ASSERT_TRUE(heardThroughTheVirtualSink()) << engineLog();
    EXPECT_TRUE(carriedAtTheEnd(0.25f, pipewire_->recordedSoFar())) << "not heard through the chain again\n"
                                                                    << engineLog();
    const std::string log = engineLog();
    EXPECT_EQ(log.find(stopping + " VirtualNodeTakenOver"), std::string::npos) << log;
    EXPECT_NE(log.find("pid " + std::to_string(enginePid()) + " " + output_ + " VirtualNodeTakenOver"),
              std::string::npos)
        << log;
    std::vector<float> samples;
    pipewire_->recorded(samples);
    if (HasFatalFailure()) return;
    EXPECT_EQ(chainAndDeviceInOrder(samples), "CDC") << "the restart took " << restart << " ms\n" << log;
}

// The next engine's chain joining the device (read from the graph every few milliseconds, on a
// thread of its own): from when the chain is there unlinked to the device until it is linked,
// and whether the links that feed it (from the virtual sink and the straight node) carried by
// then.
class ChainJoining {
public:
    ChainJoining(std::string sink, std::string straight, std::string chain, std::string device)
        : worker_([this, sink = std::move(sink), straight = std::move(straight), chain = std::move(chain),
                   device = std::move(device)] {
              bool unlinked = false;
              auto since = std::chrono::steady_clock::now();
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
              while (!stop_ && std::chrono::steady_clock::now() < deadline) {
                  auto graph = readPipeWireGraph();
                  const auto* to = graph ? graph->nodeNamed(chain) : nullptr;
                  const auto* out = graph ? graph->nodeNamed(device) : nullptr;
                  if (to && out) {
                      std::vector<PipeWireGraphLink> inputs;
                      bool linked = false;
                      for (const auto& link : graph->links) {
                          const auto* feeding = graph->nodeWithId(graph->nodeOfPort(link.outputPort));
                          const std::uint32_t fed = graph->nodeOfPort(link.inputPort);
                          if (feeding && fed == to->id && (feeding->name == sink || feeding->name == straight))
                              inputs.push_back(link);
                          if (feeding && feeding->id == to->id && fed == out->id) linked = true;
                      }
                      if (!linked && !unlinked) {
                          unlinked = true;
                          since = std::chrono::steady_clock::now();
                      } else if (linked && unlinked) {
                          carriedFirst_ = !inputs.empty() && pipeWireLinksActive(inputs, std::chrono::milliseconds(0));
                          after_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
                                       .count();
                          seen_ = true;
                          return;
                      }
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    ~ChainJoining() {
        stop_ = true;
        worker_.join();
    }
    // Whether it was seen linked to the device, having been there without that link before.
    bool seen() const { return seen_; }
    // Whether the links that feed it carried when it was first seen linked to the device, and how
    // long after it was first seen without that link.
    bool inputsCarriedFirst() const { return carriedFirst_; }
    long long linkedAfterMs() const { return after_; }

private:
    std::atomic<bool> stop_{false}, seen_{false}, carriedFirst_{false};
    std::atomic<long long> after_{0};
    std::thread worker_;
};

// Apply again while a player plays into the virtual sink, on a machine so loaded that the new
// engine's PipeWire thread goes without the processor for longer than a take-over waits for its
// chain's links to carry (held here for four seconds, from when its chain is fed): the
// straight path carries alone until the daemon has made them active, then the chain takes the
// sound. The chain is linked to the device only once the links that feed it carry, so that the
// daemon takes it into the device's cycles before its output reaches the device, one change at a
// time. Never both summed, and never a gap, however long that takes.
TEST_F(PipeWireDesktop, ATakeOverWaitsUntilItsChainCarriesHoweverLongTheEngineIsHeld) {
    if (IsSkipped() || HasFatalFailure()) return;
    applyAndPlay();
    if (HasFatalFailure()) return;
    std::optional<zemb::test::HeldThreads> hold;
    holdTheNextEngine(hold, std::chrono::milliseconds(4000));
    const ChainJoining joining(virtualNode(output_), pipeWireStraightNodeName(endpoint(output_)),
                               pipeWireChainNodeName(endpoint(output_)), pipeWireNodeOf(endpoint(output_)));
    restartAudioService();
    if (HasFatalFailure()) return;
    if (hold->refused()) GTEST_SKIP() << "this machine does not let the test hold another process's threads";
    EXPECT_FALSE(hold->late()) << "the new engine was held only once its chain played into the device";
    EXPECT_TRUE(hold->held() || hold->late()) << "the new engine's threads were not found";
    EXPECT_TRUE(pipewire_->playing()) << "the player ended before the restart was done";
    EXPECT_TRUE(carriedAtTheEnd(0.25f, pipewire_->recordedSoFar())) << "not heard through the chain again\n"
                                                                    << engineLog();
    EXPECT_TRUE(PrivatePipeWire::retry([&] { return joining.seen(); })) << "the new chain was not seen joining the device";
    std::cout << "[ joining ] the chain was linked to the device " << joining.linkedAfterMs() << " ms after it was there; "
              << "the links that feed it carried then: " << (joining.inputsCarriedFirst() ? "yes" : "no") << std::endl;
    EXPECT_TRUE(joining.inputsCarriedFirst()) << "the chain was linked to the device " << joining.linkedAfterMs()
                                              << " ms after it was there, before the links that feed it carried";
    pipewire_->endPlayer();
    std::vector<float> samples;
    pipewire_->recorded(samples);
    if (HasFatalFailure()) return;
    const auto [first, last] = soundingStretch(samples);
    ASSERT_LT(first, last);
    const std::vector<float> heardSamples(first, last);
    const std::string heard = pathsInOrder(heardSamples);
    const auto silence = zemb::test::longestSilence(heardSamples);
    EXPECT_LE(silence.frames, 480u) << "the sound stopped for " << silence.frames << " frames; heard " << heard << "\n"
                                    << engineLog();
    const auto windows = levelsHeard(heardSamples);
    const auto above = std::count_if(windows.begin(), windows.end(), aboveTheLouderPath);
    EXPECT_EQ(above, 0) << "both paths heard at once in " << above << " windows of 5 ms, the longest run "
                        << longestRun(windows, aboveTheLouderPath) << "; heard " << heard << "\n"
                        << engineLog();
    EXPECT_NE(heard.find("DC"), std::string::npos) << "heard " << heard;
}

// Other clients' nodes that carry our nodes' names, made before Apply: the chain's name and the
// device's (after the device was registered) take nothing from the engine, and what plays into
// the default output is heard through the chain.
TEST_F(PipeWireDesktop, NodesOfOtherClientsWithOurNamesGetNothing) {
    if (IsSkipped() || HasFatalFailure()) return;
    const auto strangers = makeStrangers({pipeWireChainNodeName(endpoint(output_)), "zemb-test-null"});
    if (HasFatalFailure()) return;
    applyHeard();
    if (HasFatalFailure()) return;
    EXPECT_NEAR(playedPeak(), 0.25f, 0.01f) << "the mix bypassed the effect\n" << engineLog();
    EXPECT_EQ(linksOf(strangers), 0u) << engineLog();
}

// Another client's node carries the virtual sink's name: the session manager finds a default by
// its name, so the engine does not name it, nothing reaches the other node, and the endpoint
// does not count as heard.
TEST_F(PipeWireDesktop, AVirtualSinkNameAnotherNodeCarriesIsNeitherTheDefaultNorHeard) {
    if (IsSkipped() || HasFatalFailure()) return;
    const auto strangers = makeStrangers({virtualNode(output_)});
    if (HasFatalFailure()) return;
    attach(output_);
    restartAudioService();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitForLog(
        [&](const std::string& log) { return log.find("DefaultDeviceNotChanged") != std::string::npos; },
        std::chrono::seconds(30)))
        << engineLog();
    EXPECT_EQ(pipewire_->defaultNode(kDefaultSinkKey), "zemb-test-null");
    EXPECT_EQ(endpointVirtualNodeState(endpoint(output_)), VirtualNodeState::Unlinked);
    EXPECT_EQ(linksOf(strangers), 0u) << engineLog();
}

// A player pinned to the device (pw-play --target) while the output is attached plays straight
// into the device, past the chain: the session manager does not move it with the default, and a
// move of ours (the stream's target in the default metadata) would be saved by the session
// manager as the target of every later stream of its kind, whatever default the user picks
// then. What it plays is heard unprocessed, so the output does not count as heard while it plays.
TEST_F(PipeWireDesktop, APlayerPinnedToTheDeviceKeepsTheOutputFromCountingAsHeard) {
    if (IsSkipped() || HasFatalFailure()) return;
    applyHeard();
    if (HasFatalFailure()) return;
    pipewire_->playUntilEnded("zemb-test-null", 0.5f, 0, "zemb-test-null");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(PrivatePipeWire::retry([&] { return pipewire_->playing() && playerLinked() && heardSoFar(); }))
        << "the player is not heard";
    EXPECT_EQ(endpointVirtualNodeState(endpoint(output_)), VirtualNodeState::StreamUnlinked)
        << "a stream past the chain counted as heard";
    float peak = 0.0f;
    pipewire_->recordedPeak(peak);
    if (HasFatalFailure()) return;
    EXPECT_NEAR(peak, 0.5f, 0.01f) << "the pinned player, unprocessed";
    EXPECT_TRUE(heardThroughTheVirtualSink()) << "not heard again once the player ended";
}

// A player that feeds a virtual microphone (a null source that applications play into, linked
// there by the user's patchbay) while the output is attached plays where it was sent, not past
// the chain: the output counts as heard. Waiting for its links, it counts as a stream the
// default output misses; linked into the device besides, it plays past the chain again.
TEST_F(PipeWireDesktop, APlayerFeedingAVirtualMicrophoneLeavesTheOutputHeard) {
    if (IsSkipped() || HasFatalFailure()) return;
    applyHeard();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(pipewire_->createSource("zemb-test-microphone", "Audio/Source/Virtual"));
    pipewire_->startPlayerUntilEnded(0.25f);
    if (HasFatalFailure()) return;
    const auto stateIs = [&](VirtualNodeState state) {
        return PrivatePipeWire::retry([&] { return endpointVirtualNodeState(endpoint(output_)) == state; });
    };
    EXPECT_TRUE(stateIs(VirtualNodeState::StreamUnlinked)) << "a player linked nowhere counted as heard";
    ASSERT_TRUE(pipewire_->linkPlayer("zemb-test-microphone", "input_"));
    EXPECT_TRUE(stateIs(VirtualNodeState::Linked)) << "a player feeding a virtual microphone counted as unlinked";
    ASSERT_TRUE(pipewire_->linkPlayer("zemb-test-null", "playback_"));
    EXPECT_TRUE(stateIs(VirtualNodeState::StreamUnlinked)) << "a player into the device counted as heard";
    pipewire_->waitForPlayer();
}

// The engine crashes three times within a minute (killed, the harshest way). Its watcher starts
// it again after the first two, and the virtual sink is the default and heard through the chain
// again each time. After the third the service's recovery settings leave it stopped: the device
// is the default again and a new player is heard on it, unprocessed, until the service is started
// again (as Apply does), when the virtual sink is the default again and heard through the chain.
TEST_F(PipeWireDesktop, AfterTheThirdCrashTheDeviceIsTheDefaultUntilTheEngineIsBack) {
    if (IsSkipped() || HasFatalFailure()) return;
    watchTheAudioService();
    if (HasFatalFailure()) return;
    applyHeard();
    if (HasFatalFailure()) return;
    for (int crash = 1; crash <= 2; ++crash) {
        crashTheEngine("crash " + std::to_string(crash));
        if (HasFatalFailure()) return;
        ASSERT_TRUE(settled(kDefaultSinkKey, virtualNode(output_))) << engineLog();
        ASSERT_TRUE(heardThroughTheVirtualSink()) << engineLog();
        EXPECT_NEAR(playedPeak(), 0.25f, 0.01f) << "after crash " << crash << "\n" << engineLog();
    }
    const auto crashed = enginePid();
    ASSERT_NE(crashed, 0u) << "crash 3";
    ASSERT_EQ(::kill(static_cast<pid_t>(crashed), SIGKILL), 0);
    ASSERT_TRUE(PrivatePipeWire::retry([] {
        auto status = queryServiceStatus("Audiosrv");
        return status && status->currentState == SERVICE_STOPPED;
    }));
    ASSERT_TRUE(PrivatePipeWire::retry([&] { return pipewire_->defaultNode(kDefaultSinkKey) == "zemb-test-null"; },
                                       std::chrono::seconds(30)))
        << "the stopped engine's sink stayed the default\n"
        << engineLog();
    EXPECT_NEAR(playedPeak(), 0.5f, 0.01f) << "a new player with the engine stopped\n" << engineLog();
    EXPECT_EQ(enginePid(), 0u) << "restarted after the third crash";

    restartAudioService();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(settled(kDefaultSinkKey, virtualNode(output_))) << engineLog();
    ASSERT_TRUE(heardThroughTheVirtualSink()) << engineLog();
    EXPECT_NEAR(playedPeak(), 0.25f, 0.01f) << "with the engine back\n" << engineLog();
}

// The output's mute follows the switch of the virtual sink the engine made, as the desktop's mixer
// sets it, and not that of another client's sink that carries the same name: muted, that one
// neither mutes the endpoint nor silences the device.
TEST_F(PipeWireDesktop, OnlyTheEnginesOwnVirtualSinkMutesTheOutput) {
    if (IsSkipped() || HasFatalFailure()) return;
    applyHeard();
    if (HasFatalFailure()) return;
    const auto muted = [&] {
        syncEndpoints();
        return endpointPolicy(output_).mute;
    };
    std::string ours;
    {
        auto graph = readPipeWireGraph();
        ASSERT_TRUE(graph && graph->nodeNamed(virtualNode(output_)));
        ours = std::to_string(graph->nodeNamed(virtualNode(output_))->id);
    }
    ASSERT_TRUE(pipewire_->setMute(ours, true));
    ASSERT_TRUE(PrivatePipeWire::retry([&] { return muted(); })) << "the engine's own sink muted";
    ASSERT_TRUE(pipewire_->setMute(ours, false));
    ASSERT_TRUE(PrivatePipeWire::retry([&] { return !muted(); })) << "the engine's own sink unmuted";

    const auto strangers = makeStrangers({virtualNode(output_)});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(pipewire_->setMute(std::to_string(strangers.at(0)), true));
    // Our own switch goes on and off after the stranger's: the last change seen is ours.
    ASSERT_TRUE(pipewire_->setMute(ours, true));
    ASSERT_TRUE(PrivatePipeWire::retry([&] { return muted(); }));
    ASSERT_TRUE(pipewire_->setMute(ours, false));
    EXPECT_TRUE(PrivatePipeWire::retry([&] { return !muted(); })) << "muted by another client's sink";
    // Played into our sink by its id: the session manager may take the other one for the name.
    pipewire_->playUntilEnded("zemb-test-null", 0.5f, 0, ours);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(carriedAtTheEnd(0.25f, pipewire_->recordedSoFar()))
        << "the device silenced by another client's sink\n" << engineLog();
    pipewire_->endPlayer();
}

// A device the session manager made (a sink of WirePlumber's, as its ALSA monitor makes one)
// goes away (unplugged, or the session manager restarting), and meanwhile another client makes a
// sink of the device's name that stays, or a metadata object named "default" that it holds while
// the session manager is away (any client may make one). The endpoint stays unbound while the
// device is away, and is bound to the device again when the device comes back. The control: with
// nothing meanwhile, the device goes and comes back the same way.
TEST_F(PipeWireDesktop, AnotherClientsSinkNamedAsAGoneDeviceNeverTakesItsEndpoint) {
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string device = "alsa_output.zemb-test-speakers";
    pipewire_->addSessionManagerSink(device);
    pipewire_->restartSessionManager();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string id = endpointFor(device);
    ASSERT_FALSE(id.empty());
    enum class Meanwhile { Nothing, AStrangersSink, AStrangersDefaults };
    // The stranger's sink stays: its case comes last.
    for (const auto meanwhile : {Meanwhile::Nothing, Meanwhile::AStrangersDefaults, Meanwhile::AStrangersSink}) {
        SCOPED_TRACE(meanwhile == Meanwhile::Nothing          ? "control: nothing meanwhile"
                     : meanwhile == Meanwhile::AStrangersSink ? "another client's sink meanwhile"
                                                              : "another client's default metadata meanwhile");
        pipewire_->stopSessionManager();
        ASSERT_TRUE(PrivatePipeWire::retry([&] { return serialsOf(device).empty(); }));
        std::string strangers;
        std::optional<ForgedDefaults> forged;
        if (meanwhile == Meanwhile::AStrangersSink) {
            ASSERT_TRUE(pipewire_->createStrangerSink(device));
            ASSERT_TRUE(PrivatePipeWire::retry([&] { return serialsOf(device).size() == 1; }));
            strangers = serialsOf(device).front();
        }
        if (meanwhile == Meanwhile::AStrangersDefaults) {
            ASSERT_TRUE(forged.emplace().make());
        }
        syncEndpoints();
        const auto state = endpoint(id).state();
        ASSERT_TRUE(state);
        EXPECT_NE(*state & DEVICE_STATE_NOTPRESENT, 0u) << "bound to another client's sink";
        EXPECT_NE(pipeWireSerialOf(endpoint(id)), strangers);
        // WirePlumber 0.4 that starts beside another client's "default" may keep its defaults
        // there: what counts here is its device.
        pipewire_->startSessionManager(meanwhile != Meanwhile::AStrangersDefaults);
        if (IsSkipped() || HasFatalFailure()) return;
        expectBoundToTheNodeBack(id, device, strangers);
        if (HasFatalFailure()) return;
    }
}

// Another client makes a metadata object named "default" and ends it every second and a half (any
// client may, with the daemon's metadata factory) while a player plays through the virtual sink.
// No session manager started, so nothing is made anew: the player is heard through the chain
// throughout (5 ms windows), never silent, never straight to the device.
TEST_F(PipeWireDesktop, AStrangersDefaultMetadataComingAndGoingRemakesNothing) {
    if (IsSkipped() || HasFatalFailure()) return;
    applyAndPlay();
    if (HasFatalFailure()) return;
    const std::size_t remade = remadeForASessionManager();
    {
        ForgedDefaults stranger;
        for (int round = 0; round < 4; ++round) {
            ASSERT_TRUE(stranger.make()) << "round " << round;
            // The stranger's own rhythm: the engine looks twice a second meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(750));
            stranger.end();
            std::this_thread::sleep_for(std::chrono::milliseconds(750));
        }
    }
    EXPECT_TRUE(carriedAtTheEnd(0.25f, pipewire_->recordedSoFar())) << "not heard through the chain at the end\n"
                                                                    << engineLog();
    pipewire_->endPlayer();
    std::vector<float> samples;
    pipewire_->recorded(samples);
    if (HasFatalFailure()) return;
    EXPECT_EQ(remadeForASessionManager(), remade) << engineLog();
    const auto [first, last] = soundingStretch(samples);
    ASSERT_LT(first, last);
    const auto windows = levelsHeard(std::vector<float>(first, last));
    const auto silent = std::count_if(windows.begin(), windows.end(), [](float peak) { return !sounding(peak); });
    const auto straight = std::count_if(windows.begin(), windows.end(), heardStraight);
    std::cout << "[ stranger's defaults ] " << windows.size() << " windows of 5 ms: " << silent << " silent (longest run "
              << longestRun(windows, [](float peak) { return !sounding(peak); }) << "), " << straight
              << " unprocessed" << std::endl;
    EXPECT_EQ(silent, 0) << zemb::test::levelRuns(windows) << "\n" << engineLog();
    EXPECT_EQ(straight, 0) << zemb::test::levelRuns(windows) << "\n" << engineLog();
}

// An output no session manager made (a loopback's sink; a null sink of the daemon's own
// configuration) goes away, and meanwhile another client makes a sink of its name. The endpoint
// stays unbound while only that sink is there, and the endpoint builder says why; it takes its
// own device again when that device's maker makes it again.
TEST_F(PipeWireDesktop, AnotherMakersSinkNeverTakesTheEndpointOfAnOutputNoSessionManagerMade) {
    if (IsSkipped() || HasFatalFailure()) return;
    struct Output {
        const char* what;
        std::string node;
        std::function<void()> make, away, back;
    };
    const Output outputs[] = {
        {"a loopback's sink", "zemb-test-loop", [&] { pipewire_->startLoopbackSink("zemb-test-loop"); },
         [&] { pipewire_->stopLoopbackSink(); }, [&] { pipewire_->startLoopbackSink("zemb-test-loop"); }},
        {"a null sink of the daemon's configuration", "zemb-test-null", [] {},
         [&] { ASSERT_TRUE(pipewire_->destroyNode("zemb-test-null")); },
         [&] { pipewire_->restartDaemonAndSessionManager(); }},
    };
    for (const auto& output : outputs) {
        SCOPED_TRACE(output.what);
        output.make();
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string id = endpointFor(output.node);
        ASSERT_FALSE(id.empty());
        const std::string registered = pipeWireSerialOf(endpoint(id));
        output.away();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(PrivatePipeWire::retry([&] { return serialsOf(output.node).empty(); }));
        ASSERT_TRUE(pipewire_->createStrangerSink(output.node));
        std::string stranger;
        ASSERT_TRUE(PrivatePipeWire::retry([&] {
            const auto serials = serialsOf(output.node);
            stranger = serials.empty() ? std::string() : serials.front();
            return !stranger.empty();
        }));
        const auto refusals = refusalsOfASync();
        const auto state = endpoint(id).state();
        ASSERT_TRUE(state);
        EXPECT_NE(*state & DEVICE_STATE_NOTPRESENT, 0u) << "bound to another client's sink";
        EXPECT_EQ(pipeWireSerialOf(endpoint(id)), registered);
        EXPECT_TRUE(std::any_of(refusals.begin(), refusals.end(), [&](const auto& refusal) {
            return refusal.first == id && refusal.second.find("stays unbound") != std::string::npos;
        })) << "the endpoint left unbound was not told";
        output.back();
        if (IsSkipped() || HasFatalFailure()) return;
        expectBoundToTheNodeBack(id, output.node, stranger);
        if (HasFatalFailure()) return;
    }
}

// Apply on a loopback's sink (it plays on into the null sink, whose monitor is recorded): the
// player is heard through the chain. The loopback ends, another client makes a sink of its name,
// and the loopback starts again: the chain is linked to the loopback's sink again, not to the
// stranger's, and the player is heard through it as before.
TEST_F(PipeWireDesktop, ALoopbackSinkBackFromItsOwnMakerIsHeardNotAStrangersSink) {
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string loop = "zemb-test-loop";
    pipewire_->startLoopbackSink(loop);
    if (IsSkipped() || HasFatalFailure()) return;
    output_ = endpointFor(loop);
    ASSERT_FALSE(output_.empty());
    ASSERT_TRUE(setPipeWireDefault(kConfiguredDefaultSinkKey, defaultValueFor(loop)));
    ASSERT_TRUE(settled(kDefaultSinkKey, loop));
    applyHeard();
    if (HasFatalFailure()) return;
    EXPECT_NEAR(playedPeak(), 0.25f, 0.01f) << "before the loopback ended\n" << engineLog();
    pipewire_->stopLoopbackSink();
    ASSERT_TRUE(PrivatePipeWire::retry([&] { return serialsOf(loop).empty(); }));
    ASSERT_TRUE(pipewire_->createStrangerSink(loop));
    std::string stranger;
    ASSERT_TRUE(PrivatePipeWire::retry([&] {
        const auto serials = serialsOf(loop);
        stranger = serials.empty() ? std::string() : serials.front();
        return !stranger.empty();
    }));
    syncEndpoints();
    pipewire_->startLoopbackSink(loop);
    if (HasFatalFailure()) return;
    expectBoundToTheNodeBack(output_, loop, stranger);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(heardThroughTheVirtualSink()) << engineLog();
    pipewire_->playIntoDefaultOutput("zemb-test-null", 0.5f, 1);
    if (HasFatalFailure()) return;
    std::vector<float> samples;
    pipewire_->recorded(samples);
    if (HasFatalFailure()) return;
    // The second's tone in 5 ms windows: through the chain (0.25) for most of them, never louder.
    const auto windows = levelsHeard(samples);
    const auto chained = std::count_if(windows.begin(), windows.end(), [](float peak) { return std::abs(peak - 0.25f) < 0.02f; });
    const auto louder = std::count_if(windows.begin(), windows.end(), [](float peak) { return peak > 0.27f; });
    EXPECT_GE(chained, 150) << "the loopback's sink came back unheard: " << zemb::test::levelRuns(windows) << "\n"
                            << engineLog();
    EXPECT_EQ(louder, 0) << zemb::test::levelRuns(windows);
}

}  // namespace audio_pipewire_desktop_cases
