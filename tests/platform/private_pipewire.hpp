#pragma once
// A private PipeWire for tests of real sound: its own runtime folder, a dummy driver, a null
// sink ("zemb-test-null", with a monitor) and a null source ("zemb-test-mic"), no session manager
// (the test makes the links itself) unless one is asked for (WirePlumber, as on a desktop: it
// keeps the defaults and links the applications); pw-play and pw-record as the applications.
// This process's own client is pointed at it, and everything started here ends with the helper.
#include "platform/folders.hpp"
#include "platform/audio_endpoints.hpp"
#include "platform/audio_files.hpp"
#include "platform/audio_pipewire.hpp"
#include "platform/audio_pipewire_graph.hpp"
#include "endless_sine.hpp"
#include "logged_child.hpp"
#include "temporary_folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class PrivatePipeWire {
public:
    // The daemon's modules and objects; `kDefaultMetadata` is left out where WirePlumber runs,
    // which keeps its own "default" metadata. The daemon runs its graph at real-time priority
    // where the machine allows it, as a desktop's does, so a busy machine does not starve it.
    static constexpr const char* kDefaultMetadata = "    { factory = metadata args = { metadata.name = default } }\n";
    static constexpr const char* kConfig = R"(context.properties = {
    support.dbus = false
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = 48000
@QUANTUM@}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt args = { nice.level = -11 } flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-session-manager }
    { name = libpipewire-module-profiler }
]
context.objects = [
@METADATA@    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Dummy-Driver node.group = pipewire.dummy
               priority.driver = 20000 } }
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = zemb-test-null node.description = "Test Null"
               media.class = Audio/Sink audio.position = [ FL FR ] object.linger = true
               adapter.auto-port-config = { mode = dsp monitor = true position = preserve } } }
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = zemb-test-mic node.description = "Test Mic"
               media.class = Audio/Source audio.position = [ FL FR ] object.linger = true } }
]
)";

    PrivatePipeWire() = default;
    PrivatePipeWire(const PrivatePipeWire&) = delete;
    PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;
    ~PrivatePipeWire() {
        endPlayer();
        while (!children_.empty()) stop(children_.back());
        platform::setEnvironmentVariable("PIPEWIRE_RUNTIME_DIR", savedRuntime_);
        platform::setEnvironmentVariable("XDG_RUNTIME_DIR", savedXdgRuntime_);
    }

    // Starts the daemon and points this process at it; skips the test when it cannot start here.
    // With `sessionManager`, WirePlumber runs beside it (see startSessionManager). With `quantum`,
    // the graph runs every cycle with that many frames: a client the loaded machine wakes late
    // within a cycle's time still delivers, while a cycle that carries no sound is longer still.
    void start(bool sessionManager = false, std::uint32_t quantum = 0) {
        const auto daemon = findProgram("pipewire");
        pwCli_ = findProgram("pw-cli");
        pwLink_ = findProgram("pw-link");
        play_ = findProgram("pw-play");
        record_ = findProgram("pw-record");
        if (daemon.empty() || pwCli_.empty() || pwLink_.empty() || play_.empty() || record_.empty())
            GTEST_SKIP() << "a private PipeWire cannot start here: pipewire or its tools (pipewire-bin) are missing";

        folder_ = std::make_unique<zemb::test::TemporaryFolder>("pw");
        runtime_ = folder_->path();
        const auto chrt = findProgram("chrt");
        if (!chrt.empty() && run({chrt, "--fifo", "1", "true"})) realTime_ = chrt;
        sounds_ = std::make_unique<zemb::test::TemporaryFolder>("pw-sound", memoryFolder());
        std::string config = kConfig;
        config.replace(config.find("@METADATA@"), 10, sessionManager ? "" : kDefaultMetadata);
        const std::string frames = std::to_string(quantum);
        config.replace(config.find("@QUANTUM@"), 9,
                       quantum == 0 ? std::string()
                                    : "    default.clock.quantum = " + frames + "\n    default.clock.min-quantum = " +
                                          frames + "\n    default.clock.max-quantum = " + frames + "\n");
        std::ofstream(runtime_ / "private.conf") << config;
        daemon_ = daemon;
        startDaemon();
        if (::testing::Test::HasFatalFailure()) return;
        const auto listening = [&] { return std::filesystem::exists(runtime_ / "pipewire-0") && run({pwLink_, "-o"}); };
        if (!retry(listening, std::chrono::seconds(10))) {
            std::ifstream log(runtime_ / "pipewire.log");
            std::stringstream text;
            text << log.rdbuf();
            GTEST_SKIP() << "a private PipeWire did not start on this machine: " << text.str();
        }
        // This process's client finds the private daemon as any client would.
        platform::setEnvironmentVariable("PIPEWIRE_RUNTIME_DIR", runtime_.string());
        platform::setEnvironmentVariable("XDG_RUNTIME_DIR", runtime_.string());
        if (sessionManager) startSessionManager();
    }

    // WirePlumber 0.4 wants a session bus: dbus-run-session gives it one of its own. Its state
    // and configuration folders are private too, so the user's remembered defaults play no part.
    // Skips the test when it cannot start; ready once it has chosen the default sink (with
    // `untilItChoosesADefault`), else as soon as it runs.
    void startSessionManager(bool untilItChoosesADefault = true) {
        const auto wireplumber = findProgram("wireplumber");
        const auto session = findProgram("dbus-run-session");
        if (wireplumber.empty() || session.empty())
            GTEST_SKIP() << "WirePlumber cannot start here: wireplumber or dbus-run-session (dbus) is missing";
        std::filesystem::create_directories(runtime_ / "state");
        std::filesystem::create_directories(runtime_ / "config");
        extraEnvironment_ = {"XDG_STATE_HOME=" + (runtime_ / "state").string(),
                             "XDG_CONFIG_HOME=" + (runtime_ / "config").string()};
        session_ = spawn({session, "--", wireplumber});
        ASSERT_GT(session_, 0);
        if (untilItChoosesADefault &&
            !retry([&] { return !defaultNode("default.audio.sink").empty(); }, std::chrono::seconds(20))) {
            std::ifstream log(runtime_ / "dbus-run-session.log");
            std::stringstream text;
            text << log.rdbuf();
            GTEST_SKIP() << "WirePlumber did not choose a default sink on this machine: " << text.str();
        }
    }

    // WirePlumber makes a sink `name` of its own from its next start on, as its ALSA monitor makes
    // a sound card's (no sound card is needed): the sink goes when WirePlumber ends.
    void addSessionManagerSink(const std::string& name) {
        const auto folder = runtime_ / "config" / "wireplumber";
        std::filesystem::create_directories(folder / "main.lua.d");
        std::filesystem::create_directories(folder / "scripts");
        std::ofstream(folder / "main.lua.d" / "99-zemb-test-sink.lua") << "load_script(\"zemb-test-sink.lua\")\n";
        std::ofstream(folder / "scripts" / "zemb-test-sink.lua")
            << "zemb_test_sink = Node(\"adapter\", { [\"factory.name\"] = \"support.null-audio-sink\", "
               "[\"node.name\"] = \"" << name << "\", [\"media.class\"] = \"Audio/Sink\", "
               "[\"audio.position\"] = \"[ FL FR ]\", [\"monitor.channel-volumes\"] = true })\n"
               "zemb_test_sink:activate(Feature.Proxy.BOUND)\n";
    }
    // WirePlumber ends (and what it made goes with it) while the daemon and its clients go on.
    void stopSessionManager() { stop(session_); }

    // WirePlumber ends and starts again, as after a new login or its own restart, while the
    // daemon and its clients go on; ready once the new one has chosen a default sink.
    void restartSessionManager() {
        stop(session_);
        startSessionManager();
    }

    // The daemon and WirePlumber end and start again (a sound server restart): every client's
    // connection is lost; ready once WirePlumber has chosen a default sink.
    void restartDaemonAndSessionManager() {
        stop(session_);
        restartDaemon();
        if (::testing::Test::HasFatalFailure()) return;
        startSessionManager();
    }
    // The daemon alone ends and starts again at the same address: every client's connection is
    // lost; ready once the new one answers.
    void restartDaemon() {
        stop(server_);
        std::filesystem::remove(runtime_ / "pipewire-0");
        std::filesystem::remove(runtime_ / "pipewire-0.lock");
        startDaemon();
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_TRUE(retry([&] { return std::filesystem::exists(runtime_ / "pipewire-0") && run({pwLink_, "-o"}); }));
    }

    // The object serials of the daemon's clients that process `pid` connected (pw-cli's listing).
    std::vector<std::string> clientSerials(pid_t pid) {
        const auto listing = runtime_ / "clients.txt";
        std::filesystem::remove(listing);
        const pid_t lister = spawn({"/bin/sh", "-c", "pw-cli ls Client > '" + listing.string() + "'"}, false);
        ::waitpid(lister, nullptr, 0);
        std::ifstream in(listing);
        std::vector<std::string> serials;
        std::string line, serial;
        const auto value = [&](const std::string& key) -> std::optional<std::string> {
            const auto at = line.find(key + " = \"");
            if (at == std::string::npos) return std::nullopt;
            const auto start = at + key.size() + 4;
            return line.substr(start, line.find('"', start) - start);
        };
        while (std::getline(in, line)) {
            if (line.find("\tid ") != std::string::npos) serial.clear();
            if (auto found = value("object.serial")) serial = *found;
            if (value("pipewire.sec.pid") == std::to_string(pid)) serials.push_back(serial);
        }
        return serials;
    }

    // Whether WirePlumber has saved `node` in its state (as the default it restores when it
    // starts again); it saves a moment after a default changes.
    bool sessionManagerRemembers(const std::string& node) const {
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(runtime_ / "state", error)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path());
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.find(node) != std::string::npos) return true;
        }
        return false;
    }

    // What WirePlumber wrote (for a failure's message).
    std::string sessionManagerLog() const {
        std::ifstream log(runtime_ / "dbus-run-session.log");
        std::stringstream text;
        text << log.rdbuf();
        return text.str();
    }

    // The node a key of the "default" metadata names (pw-metadata's view), or empty.
    std::string defaultNode(const std::string& key) {
        const auto listing = runtime_ / "metadata.txt";
        std::filesystem::remove(listing);
        const pid_t pid = spawn({"/bin/sh", "-c", "pw-metadata 0 '" + key + "' > '" + listing.string() + "'"}, false);
        ::waitpid(pid, nullptr, 0);
        std::ifstream in(listing);
        std::string line;
        while (std::getline(in, line)) {
            const auto at = line.find("\"name\":\"");
            if (line.find("key:'" + key + "'") == std::string::npos || at == std::string::npos) continue;
            const auto start = at + 8;
            return line.substr(start, line.find('"', start) - start);
        }
        return {};
    }

    // With WirePlumber: pw-play plays a 1 kHz sine at `amplitude` for `seconds` into the default
    // output, as any application does, while pw-record records the monitor of `device`. The
    // recorder is linked before the player starts. The graph runs at the cycle the player asks
    // for: pw-play's own 100 ms (2048 frames, the longest cycle), or `cycleFrames`.
    void playIntoDefaultOutput(const std::string& device, float amplitude, std::uint32_t seconds = 1,
                               std::uint32_t cycleFrames = 0) {
        writeSine(amplitude, seconds);
        startDeviceRecorder(device);
        if (::testing::Test::HasFatalFailure()) return;
        startDefaultPlayer(sound("sine.wav"), cycleFrames, {});
    }
    // The same player, playing until the test ends it with endPlayer: once what the test waits for
    // has happened, however long that took on a loaded machine, not after a length guessed ahead.
    // With `target`, pinned to that node (pw-play --target), as a user sends a player to one output.
    void playUntilEnded(const std::string& device, float amplitude, std::uint32_t cycleFrames = 0,
                        const std::string& target = {}) {
        startDeviceRecorder(device);
        if (::testing::Test::HasFatalFailure()) return;
        startDefaultPlayer(endlessSine(amplitude), cycleFrames, target);
    }
    // Ends the sound of a player that plays until ended: it plays what it was given and ends.
    // How many frames it was given in all.
    std::size_t endPlayer() {
        if (!feed_) return 0;
        const std::size_t frames = feed_->end();
        feed_.reset();
        return frames;
    }

    // pw-record records the monitor of `device` (a sink of the daemon) until stopRecorder. It is
    // linked here and kept from the session manager, which would move it along with the default.
    // Its links are passive, so it never runs the device itself: it records what is heard when
    // nobody listens, as on a machine where the device is a loudspeaker.
    // A recorder of the device's monitor. It links passively unless asked to record as a desktop's
    // recorder does (runDeviceWhileRecording): then it keeps the device running whatever feeds
    // it, so a stretch in which nothing carries sound to the device is recorded as silence of its
    // whole length instead of the device stopping meanwhile.
    void runDeviceWhileRecording(bool on) { recorderRunsTheDevice_ = on; }
    // With `on`, a second recorder ("zemb-test-recorder-2", a process of its own) records the same
    // monitor beside the first (secondRecording): pw-record empties its buffers on its main
    // thread, and a loaded machine that wakes it late makes it drop a cycle, which the other
    // recorder's process need not; a cycle the graph drops, both miss.
    void recordTwice(bool on) { recordTwice_ = on; }
    void startDeviceRecorder(const std::string& device = "zemb-test-null") {
        std::filesystem::remove(sound("recorded.wav"));
        std::filesystem::remove(sound("recorded-2.wav"));
        ASSERT_TRUE(startRecorder(device, "zemb-test-recorder", sound("recorded.wav"), recorder_));
        if (recordTwice_) {
            ASSERT_TRUE(startRecorder(device, "zemb-test-recorder-2", sound("recorded-2.wav"), secondRecorder_));
        }
    }
    // What the second recorder took, once recorded() has returned.
    const std::vector<float>& secondRecording() const { return secondSamples_; }
    // What the recorder took, interleaved stereo.
    void stopRecorder(std::vector<float>& samples) {
        ::kill(recorder_, SIGINT);
        ASSERT_TRUE(waitForExit(recorder_, std::chrono::seconds(10)));
        std::erase(children_, recorder_);
        auto file = platform::readWaveFile(sound("recorded.wav"));
        ASSERT_TRUE(file) << file.status().message;
        samples = std::move(file->samples);
    }
    // The loudest sample the recorder took.
    void stopRecorder(float& peak) {
        std::vector<float> samples;
        stopRecorder(samples);
        peak = 0.0f;
        for (float sample : samples) peak = std::max(peak, std::abs(sample));
    }

    // A runtime folder where no daemon listens (for the unavailable case).
    void pointAtNothing() {
        folder_ = std::make_unique<zemb::test::TemporaryFolder>("pw");
        runtime_ = folder_->path();
        platform::setEnvironmentVariable("PIPEWIRE_RUNTIME_DIR", runtime_.string());
        platform::setEnvironmentVariable("XDG_RUNTIME_DIR", runtime_.string());
    }

    // Starts pw-record and pw-play (a 1 kHz sine at `amplitude` for `seconds`) as plain float stereo
    // clients named "zemb-test-recorder" and "zemb-test-player".
    void startRecorderAndPlayer(float amplitude = 0.5f, std::uint32_t seconds = 1) {
        writeSine(amplitude, seconds);
        recorder_ = spawn({record_, "--format", "f32", "--rate", "48000", "--channels", "2", "-P",
                           "{ node.name = zemb-test-recorder }", sound("recorded.wav").string()});
        player_ = spawn({play_, "-P", "{ node.name = zemb-test-player }", sound("sine.wav").string()});
        ASSERT_TRUE(retry([&] { return configurePorts("zemb-test-recorder", "Input"); }));
        ASSERT_TRUE(retry([&] { return configurePorts("zemb-test-player", "Output"); }));
    }

    // Starts pw-play alone (a 1 kHz sine at `amplitude` for `seconds`) as "zemb-test-player",
    // linked by nobody until the test links it; ends with waitForPlayer.
    void startPlayer(float amplitude, std::uint32_t seconds = 1) {
        const auto tone = sineFile(amplitude, seconds);
        if (::testing::Test::HasFatalFailure()) return;
        startUnlinkedPlayer(tone);
    }
    // The same player, playing until waitForPlayer ends it.
    void startPlayerUntilEnded(float amplitude) { startUnlinkedPlayer(endlessSine(amplitude)); }
    void waitForPlayer() {
        endPlayer();
        ASSERT_TRUE(waitForExit(player_, std::chrono::seconds(30)));
        std::erase(children_, player_);
    }
    // The sine a player plays, as a file for the program's own players; a recording goes on.
    std::filesystem::path sineFile(float amplitude, std::uint32_t seconds) {
        const auto tone = sound("tone.wav");
        writeTone(tone, amplitude, seconds);
        return tone;
    }

    // Once the player is done: what the recorder took, interleaved stereo. A player that plays
    // until ended is ended here.
    void recorded(std::vector<float>& samples) {
        endPlayer();
        ASSERT_TRUE(waitForExit(player_, std::chrono::seconds(30)));
        std::erase(children_, player_);
        ::kill(recorder_, SIGINT);
        ASSERT_TRUE(waitForExit(recorder_, std::chrono::seconds(10)));
        std::erase(children_, recorder_);
        auto file = platform::readWaveFile(sound("recorded.wav"));
        ASSERT_TRUE(file) << file.status().message;
        samples = std::move(file->samples);
        secondSamples_.clear();
        if (secondRecorder_ > 0) {
            ::kill(secondRecorder_, SIGINT);
            ASSERT_TRUE(waitForExit(secondRecorder_, std::chrono::seconds(10)));
            std::erase(children_, secondRecorder_);
            secondRecorder_ = -1;
            auto second = platform::readWaveFile(sound("recorded-2.wav"));
            ASSERT_TRUE(second) << second.status().message;
            secondSamples_ = std::move(second->samples);
        }
    }

    // Once the player is done: the loudest recorded sample.
    void recordedPeak(float& peak) {
        std::vector<float> samples;
        recorded(samples);
        peak = 0.0f;
        for (float sample : samples) peak = std::max(peak, std::abs(sample));
    }

    // Links the player's two channels into `node`'s input ports `prefix` + channel, both at once:
    // the player runs from its first link on, and a second link made one pw-link later can miss a
    // short tone altogether on a loaded machine.
    bool linkPlayer(const std::string& node, const std::string& prefix) {
        std::vector<platform::PipeWireGraphLink> links;
        const bool found = retry([&] {
            links.clear();
            auto graph = platform::readPipeWireGraph();
            const auto* player = graph ? graph->nodeNamed("zemb-test-player") : nullptr;
            const auto* to = graph ? graph->nodeNamed(node) : nullptr;
            if (!player || !to) return false;
            for (const std::string c : {"FL", "FR"}) {
                const platform::PipeWireGraphPort *out = nullptr, *in = nullptr;
                for (const auto& port : graph->ports) {
                    if (port.node == player->id && port.output && port.name == "output_" + c) out = &port;
                    if (port.node == to->id && !port.output && port.name == prefix + c) in = &port;
                }
                if (!out || !in) return false;
                links.push_back({out->id, in->id});
            }
            return true;
        });
        if (found && platform::linkPipeWirePorts(links, false)) return true;
        std::cerr << "the player's links into " << node << " could not be made\n";
        return false;
    }

    bool link(const std::string& from, const std::string& to) {
        if (retry([&] { return run({pwLink_, from, to}); })) return true;
        // A refusal that lasts is rare and seen only under load: leave what the daemon said and the
        // ports and links it had then in the test's output.
        run({pwLink_, "--output", "--input", "--links"});
        std::cerr << "pw-link " << from << " -> " << to << " refused for 30 s; the end of its log:\n"
                  << endOfLog("pw-link.log", 80) << "the end of the player's log:\n"
                  << endOfLog(std::filesystem::path(play_).filename().string() + ".log", 10);
        return false;
    }
    bool unlink(const std::string& from, const std::string& to) { return run({pwLink_, "-d", from, to}); }

    // Another client's null sink named `name`, left behind when that client ends (as any client
    // may make one, with any name).
    bool createStrangerSink(const std::string& name) {
        return run({pwCli_, "create-node", "adapter",
                    "{ factory.name = support.null-audio-sink node.name = " + name +
                        " media.class = Audio/Sink audio.position = [ FL FR ] object.linger = true "
                        "monitor.channel-volumes = true }"});
    }

    // A loopback whose sink is named `name` (pw-loopback: module-loopback in a program of its own,
    // as a desktop's configuration loads it): an output another program made, not the session
    // manager; it goes when stopped and comes again, from a new process, when started again. It
    // plays what it is given into the null sink "zemb-test-null".
    // Skips the test where pw-loopback is missing.
    void startLoopbackSink(const std::string& name) {
        const auto loopback = findProgram("pw-loopback");
        if (loopback.empty()) GTEST_SKIP() << "pw-loopback is missing";
        // What it passes on plays into the test's null sink, wherever the default output goes.
        loopback_ = spawn({loopback, "--capture-props", "media.class=Audio/Sink node.name=" + name,
                           "--playback-props",
                           "node.name=" + name + "-playback target.object=zemb-test-null node.dont-reconnect=true"});
        ASSERT_GT(loopback_, 0);
    }
    void stopLoopbackSink() { stop(loopback_); }

    // The node's mute switch set as the desktop's mixer sets it: the mute of its Props.
    bool setMute(const std::string& node, bool muted) {
        return run({pwCli_, "set-param", node, "Props", std::string("{ mute: ") + (muted ? "true" : "false") + " }"});
    }
    // A null source named `name` made by another client (as the engine makes a virtual source, or
    // a noise suppressor its microphone: "Audio/Source/Virtual"), and its end.
    bool createSource(const std::string& name, const std::string& mediaClass = "Audio/Source") {
        return run({pwCli_, "create-node", "adapter",
                    "{ factory.name = support.null-audio-sink node.name = " + name + " media.class = " + mediaClass +
                        " audio.position = [ FL FR ] object.linger = true }"});
    }
    bool destroyNode(const std::string& name) { return run({pwCli_, "destroy", name}); }
    // A mono microphone of another client, as a noise suppressor gives one: one capture port
    // ("capture_MONO") and the input that feeds it ("input_MONO"), ported as a desktop's would be.
    bool createMonoMicrophone(const std::string& name) {
        return run({pwCli_, "create-node", "adapter",
                    "{ factory.name = support.null-audio-sink node.name = " + name +
                        " media.class = Audio/Source/Virtual audio.position = [ MONO ] object.linger = true "
                        "adapter.auto-port-config = { mode = dsp monitor = true position = preserve } }"});
    }

    // The file the recorder writes.
    std::filesystem::path recording() const { return sound("recorded.wav"); }
    // How many frames the recorder has taken so far; with `last`, the last `count` of them,
    // interleaved stereo. Read from where its data begins, whatever size the header gives while
    // the recorder still writes.
    std::size_t recordedSoFar(std::vector<float>* last = nullptr, std::size_t count = 0) const {
        std::ifstream in(recording(), std::ios::binary);
        std::string head(4096, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(in.gcount()));
        const auto data = head.find("data");
        in.clear();
        in.seekg(0, std::ios::end);
        const auto size = static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0));
        if (data == std::string::npos || size < data + 8) return 0;
        const std::size_t frames = (size - data - 8) / 8;
        if (last) {
            last->assign(2 * std::min(frames, count), 0.0f);
            in.seekg(static_cast<std::streamoff>(data + 8 + (frames - last->size() / 2) * 8));
            in.read(reinterpret_cast<char*>(last->data()), static_cast<std::streamsize>(last->size() * 4));
        }
        return frames;
    }

    // The files the players read and the recorder writes. pw-play and pw-record read and write
    // them as each cycle's buffer falls due, so they are kept in memory where the machine has a memory
    // file system: a disk busy with other work stalls a write for longer than a cycle, and the
    // recording gets a cycle of silence that nothing in the graph made.
    std::filesystem::path sound(const char* name) const { return (sounds_ ? sounds_->path() : runtime_) / name; }
    static std::filesystem::path memoryFolder() {
        std::error_code error;
        return std::filesystem::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0
                   ? std::filesystem::path("/dev/shm")
                   : std::filesystem::path();
    }

    // The player's process left without the processor for `length`, as a loaded machine leaves a
    // client now and then: the graph goes on without it meanwhile, and it goes on where it was.
    void stallPlayer(std::chrono::milliseconds length) {
        ASSERT_EQ(::kill(player_, SIGSTOP), 0);
        std::this_thread::sleep_for(length);
        ASSERT_EQ(::kill(player_, SIGCONT), 0);
    }
    // Whether the player still runs.
    bool playing() const { return player_ > 0 && ::waitpid(player_, nullptr, WNOHANG) == 0; }

private:
    // Starts a recorder (`pid`) named `name` of the monitor of `device` into `file`, and links it
    // (see startDeviceRecorder); whether its ports and links were made.
    bool startRecorder(const std::string& device, const std::string& name, const std::filesystem::path& file,
                       pid_t& pid) {
        pid = spawn({record_, "--format", "f32", "--rate", "48000", "--channels", "2", "-P",
                     "{ node.name = " + name + " node.autoconnect = false }", file.string()});
        if (!retry([&] { return configurePorts(name, "Input"); })) return false;
        for (const std::string c : {"FL", "FR"})
            if (!retry([&] {
                    if (recorderRunsTheDevice_) return run({pwLink_, device + ":monitor_" + c, name + ":input_" + c});
                    return run({pwLink_, "--passive", device + ":monitor_" + c, name + ":input_" + c});
                }))
                return false;
        return true;
    }
    bool recorderRunsTheDevice_ = false, recordTwice_ = false;
    pid_t secondRecorder_ = -1;
    std::vector<float> secondSamples_;
    // A named pipe for a player to read as its file, fed an endless sine until endPlayer.
    std::filesystem::path endlessSine(float amplitude) {
        const auto pipe = sound("endless.wav");
        std::filesystem::remove(pipe);
        EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
        feed_ = std::make_unique<zemb::test::EndlessSine>(pipe, amplitude);
        return pipe;
    }
    void startUnlinkedPlayer(const std::filesystem::path& file) {
        player_ = spawn({play_, "-P", "{ node.name = zemb-test-player node.autoconnect = false }", file.string()});
        ASSERT_TRUE(retry([&] { return configurePorts("zemb-test-player", "Output"); }));
    }
    void startDefaultPlayer(const std::filesystem::path& file, std::uint32_t cycleFrames, const std::string& target) {
        std::vector<std::string> arguments{play_, "-P", "{ node.name = zemb-test-player }"};
        if (cycleFrames) arguments.insert(arguments.end(), {"--latency", std::to_string(cycleFrames)});
        if (!target.empty()) arguments.insert(arguments.end(), {"--target", target});
        arguments.push_back(file.string());
        player_ = spawn(arguments);
    }

    void startDaemon() {
        server_ = spawn({daemon_, "-c", (runtime_ / "private.conf").string()});
        ASSERT_GT(server_, 0);
    }

    void writeSine(float amplitude, std::uint32_t seconds) {
        writeTone(sound("sine.wav"), amplitude, seconds);
        std::filesystem::remove(sound("recorded.wav"));
    }
    static void writeTone(const std::filesystem::path& path, float amplitude, std::uint32_t seconds) {
        std::vector<float> samples(std::size_t{48000} * seconds * 2);
        for (std::size_t f = 0; f < samples.size() / 2; ++f)
            for (std::size_t c = 0; c < 2; ++c)
                samples[f * 2 + c] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * 1000.0 * f / 48000.0 + c));
        ASSERT_TRUE(platform::writeWaveFile(path, {2, 48000, samples}));
    }

    static std::string findProgram(const std::string& name) {
        const char* path = std::getenv("PATH");
        std::stringstream folders(path ? path : "/usr/bin");
        for (std::string folder; std::getline(folders, folder, ':');)
            if (::access((folder + "/" + name).c_str(), X_OK) == 0) return folder + "/" + name;
        return {};
    }

    // Starts a program of this machine with the private runtime folder; its output goes to a file.
    pid_t spawn(const std::vector<std::string>& arguments, bool keep = true) {
        std::vector<std::string> own{"PIPEWIRE_RUNTIME_DIR=" + runtime_.string(),
                                     "XDG_RUNTIME_DIR=" + runtime_.string()};
        own.insert(own.end(), extraEnvironment_.begin(), extraEnvironment_.end());
        // A program reads the first of two entries of a name: this process's may name another
        // daemon (one started before this one still runs).
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const auto name = entry.substr(0, entry.find('=') + 1);
            if (std::none_of(own.begin(), own.end(), [&](const auto& mine) { return mine.starts_with(name); }))
                environment.push_back(entry);
        }
        environment.insert(environment.end(), own.begin(), own.end());
        const std::filesystem::path log =
            runtime_ / (std::filesystem::path(arguments[0]).filename().string() + ".log");
        // pw-play and pw-record fill and empty each cycle's buffer on their main thread, just in
        // time: at normal priority a loaded machine wakes them a cycle late, and the player leaves
        // the device a silent cycle (the recorder drops one) that nothing in the graph made. They
        // run real-time where the machine allows it, as the daemon's graph does.
        std::vector<std::string> command = arguments;
        if (!realTime_.empty() && (arguments[0] == play_ || arguments[0] == record_))
            command.insert(command.begin(), {realTime_, "--fifo", "70"});
        // Each in a process group of its own, so that stopping it ends what it started too
        // (dbus-run-session's bus and WirePlumber).
        const pid_t pid =
            zemb::test::spawnLoggedChild(command, environment, log, zemb::test::ChildInput::Inherited);
        if (pid > 0 && keep) children_.push_back(pid);
        return pid;
    }

    // The last `lines` lines of a tool's log in the runtime folder.
    std::string endOfLog(const std::string& name, std::size_t lines) const {
        std::ifstream in(runtime_ / name);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);) all.push_back(std::move(line));
        std::string text;
        for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) text += all[i] + "\n";
        return text;
    }

    // Runs a tool to its end; true when it exited with 0.
    bool run(const std::vector<std::string>& arguments) {
        const pid_t pid = spawn(arguments, false);
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

public:
    // The daemon and the clients keep their own state; a step is tried until it takes, at most
    // 30 s: a loaded machine can leave them without the processor for seconds at a time.
    static bool retry(const std::function<bool()>& step, std::chrono::seconds within = std::chrono::seconds(30)) {
        const auto limit = std::chrono::steady_clock::now() + within;
        while (!step()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

private:
    static bool waitForExit(pid_t pid, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    void stop(pid_t pid) {
        if (std::find(children_.begin(), children_.end(), pid) == children_.end()) return;
        ::kill(-pid, SIGTERM);
        if (!waitForExit(pid, std::chrono::seconds(5))) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::erase(children_, pid);
    }

    // A node's id from pw-cli's listing (empty while it is not there yet).
    std::string nodeId(const std::string& name) {
        const auto listing = runtime_ / "nodes.txt";
        std::filesystem::remove(listing);
        const pid_t pid = spawn({"/bin/sh", "-c", "pw-cli ls Node > '" + listing.string() + "'"}, false);
        ::waitpid(pid, nullptr, 0);
        std::ifstream in(listing);
        std::string line, id;
        while (std::getline(in, line)) {
            if (auto at = line.find("\tid "); at != std::string::npos)
                id = line.substr(at + 4, line.find(',') - at - 4);
            if (line.find("node.name = \"" + name + "\"") != std::string::npos) return id;
        }
        return {};
    }

    // What a session manager does for a client stream: plain float ports, one per channel.
    bool configurePorts(const std::string& node, const char* direction) {
        const auto id = nodeId(node);
        return !id.empty() &&
               run({pwCli_, "set-param", id, "PortConfig",
                    std::string("{ direction: ") + direction +
                        ", mode: dsp, format: { mediaType: audio, mediaSubtype: raw, format: F32P, rate: 48000, "
                        "channels: 2, position: [ FL FR ] } }"});
    }

    std::unique_ptr<zemb::test::TemporaryFolder> folder_, sounds_;
    std::unique_ptr<zemb::test::EndlessSine> feed_;
    std::filesystem::path runtime_;
    std::vector<pid_t> children_;
    std::vector<std::string> extraEnvironment_;
    std::string daemon_, pwCli_, pwLink_, play_, record_, realTime_;
    pid_t server_ = -1, session_ = -1, recorder_ = -1, player_ = -1, loopback_ = -1;
    std::optional<std::string> savedRuntime_ = platform::environmentVariable("PIPEWIRE_RUNTIME_DIR");
    std::optional<std::string> savedXdgRuntime_ = platform::environmentVariable("XDG_RUNTIME_DIR");
};

// The endpoint registered for the daemon's node `node` among the registered `ids`; empty when
// none is.
inline std::string endpointOfNode(const std::vector<std::string>& ids, const std::string& node) {
    for (const auto& id : ids)
        if (platform::pipeWireNodeOf(platform::AudioEndpoint::find(id).value()) == node) return id;
    return {};
}
