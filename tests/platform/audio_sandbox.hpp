/*
 * Gives each test its own machine in a temporary folder, runs the audio engine inside the test
 * process, and lets the test look at the outcome through the effect's witness, the sink files and
 * the engine log. SetUp builds the machine under the SYSTEM token; a test then places its effect
 * slots, and startEngine changes the token to an administrator's before the engine starts, so
 * slots have to be placed first. The token is an environment variable and so is shared by the
 * whole process.
 */
#pragma once
// A sandbox machine for the audio tests: the test gain effect loaded in this process (so the
// test sees what the engine handed it), registered under HKLM, and helpers to place effect
// slots, play frames and wait on the engine's log.
#include "gain_effect/gain_effect.hpp"
#include "platform/audio_client.hpp"
#include "platform/audio_effect_slots.hpp"
#include "platform/audio_engine.hpp"
#include "platform/audio_files.hpp"
#include "platform/com/runtime.hpp"
#include "platform/folders.hpp"
#include "platform/registry.hpp"
#include "platform/sandbox.hpp"
#include "platform/security.hpp"
#include "temporary_folder.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// The same class id as kGainEffectText in binary form: registration takes this one, slot values
// take the text, and a slot finds the effect only while the two agree.
inline constexpr platform::com::CLSID kGainEffectClass{
    0x7A3B5C10, 0x2D4E, 0x4F60, {0x8A, 0x91, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x01}};
inline constexpr const char* kGainEffectText = "{7A3B5C10-2D4E-4F60-8A91-B2C3D4E5F601}";
// A class nobody registered.
inline constexpr const char* kMissingEffectText = "{7A3B5C10-2D4E-4F60-8A91-B2C3D4E5F6FF}";

class AudioSandboxTest : public ::testing::Test {
protected:
    // Without an engine program; a fatal failure in here keeps GoogleTest from running the test
    // body.
    void SetUp() override { makeSandbox(std::nullopt); }
    // The engine goes first because it runs in this process on the sandbox's files, and the
    // library last because effect code must stay mapped while an engine could still call it. The
    // handle is null if makeSandbox failed before loading it.
    void TearDown() override {
        engine_.reset();
        sandbox_.reset();
        temporary_.reset();
        if (library_) ::dlclose(library_);
    }

    // A fresh machine (its audio service running `engineProgram` with `engineArguments` when
    // given), as SYSTEM.
    void makeSandbox(const std::optional<std::filesystem::path>& engineProgram,
                     const std::vector<std::string>& engineArguments = {}) {
        temporary_ = std::make_unique<zemb::test::TemporaryFolder>("platform");
        auto sandbox = platform::PlatformSandbox::create(temporary_->path() / "root", engineProgram, engineArguments);
        ASSERT_TRUE(sandbox) << sandbox.status().message;
        sandbox_.emplace(std::move(*sandbox));
        // The loader keeps one copy of a library per process, so an engine in this process that
        // loads the same file shares the witness read here.
        library_ = ::dlopen(GAIN_EFFECT_LIBRARY, RTLD_NOW);
        ASSERT_NE(library_, nullptr);
        witness_ = reinterpret_cast<gain_effect::WitnessFunction>(::dlsym(library_, "GainEffectWitness"))();
        setFault_ = reinterpret_cast<gain_effect::SetFaultFunction>(::dlsym(library_, "GainEffectSetFault"));
        // The fault is state inside the library, so it is cleared in case the library stayed
        // loaded since an earlier test.
        setFault_(gain_effect::Fault::None);
        // Has to come before the registration below, which writes under HKLM.
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", std::string(platform::kSystemToken));
        ASSERT_TRUE(platform::com::registerInprocServer(kGainEffectClass, GAIN_EFFECT_LIBRARY));
    }

    // These three rely on the order in which the sandbox lists its endpoints: two render
    // endpoints, then the capture one.
    std::string renderId() const { return sandbox_->endpoints()[0].id; }
    std::string secondRenderId() const { return sandbox_->endpoints()[1].id; }
    std::string captureId() const { return sandbox_->endpoints()[2].id; }
    // Looks the endpoint up anew on each call; the id has to exist, as the result is unwrapped
    // without a check.
    platform::AudioEndpoint endpoint(const std::string& id) const { return platform::AudioEndpoint::find(id).value(); }
    std::filesystem::path root() const { return sandbox_->root(); }

    // Sets an effect slot value (as SYSTEM, the only identity that may).
    void placeSlot(const std::string& id, int slot, std::uint32_t type, const std::vector<std::string>& classes) {
        auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine, endpoint(id).fxPropertiesKey(),
                                             platform::KEY_SET_VALUE);
        ASSERT_TRUE(key) << key.status().message;
        // Only REG_MULTI_SZ stores the whole list. Other types store the first class alone, so the
        // list must not be empty.
        const auto bytes = type == platform::REG_MULTI_SZ ? platform::registryMultiStringBytes(classes)
                                                          : platform::registryStringBytes(classes.at(0));
        ASSERT_TRUE(platform::setRegistryValue(*key, platform::kEffectSlotPrefix + std::to_string(slot), type, bytes));
    }

    // Starts the in-process engine on the manual clock as an administrator; one that serves other
    // processes listens on the machine's control socket, as audiodg.exe does.
    void startEngine(bool serveOtherProcesses = false) {
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        platform::AudioEngineOptions options;
        options.serveOtherProcesses = serveOtherProcesses;
        auto engine = platform::AudioEngine::start(options);
        ASSERT_TRUE(engine) << engine.status().message;
        engine_ = std::move(*engine);
    }

    // A started render stream in the mix format.
    std::unique_ptr<platform::AudioClient> openRenderStream(const std::string& id, platform::AudioStreamEvent& event) {
        // The event is handed over by address, so the caller declares it before the client and
        // keeps it alive longer. The buffer of 1'000'000 units of 100 ns is 100 ms.
        std::unique_ptr<platform::AudioClient> client;
        EXPECT_EQ(platform::AudioClient::activate(endpoint(id), client), platform::S_OK);
        // EXPECT is used since ASSERT cannot return a value; callers check for null themselves.
        if (!client) return client;
        platform::com::WAVEFORMATEXTENSIBLE mix{};
        client->getMixFormat(mix);
        EXPECT_EQ(client->initialize(platform::AUDCLNT_SHAREMODE_SHARED, platform::AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                     1'000'000, 0, &mix.Format),
                  platform::S_OK);
        EXPECT_EQ(client->setEventHandle(&event), platform::S_OK);
        EXPECT_EQ(client->start(), platform::S_OK);
        return client;
    }

public:
    // Writes interleaved frames (bytes of the client's format) into a render stream.
    static void writeFrames(platform::AudioClient& client, const void* data, std::uint32_t frames,
                            std::uint32_t bytesPerFrame) {
        // Copies frames times bytesPerFrame bytes, so 24000 stereo float frames of 8 bytes are
        // 192000 bytes. A request the stream refuses fails the test before anything is copied.
        std::uint8_t* buffer = nullptr;
        ASSERT_EQ(client.getBuffer(frames, &buffer), platform::S_OK);
        std::memcpy(buffer, data, std::size_t{frames} * bytesPerFrame);
        ASSERT_EQ(client.releaseBuffer(frames, 0), platform::S_OK);
    }

    // An unreadable ring file fails the test but still returns empty contents, so the caller can
    // go on.
    platform::SinkContents sinkOf(const std::string& id) const {
        auto sink = platform::readSinkRingFile(root() / "audio" / "sinks" / (endpoint(id).fileKey() + ".f32"));
        EXPECT_TRUE(sink) << sink.status().message;
        return sink ? *sink : platform::SinkContents{};
    }

    // A log that does not exist yet reads as empty text, which lets a wait begin before the engine
    // has written.
    std::string engineLog() const {
        std::ifstream in(root() / "audio" / "engine.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Waits (on the folder's changes, not by sleeping) until the engine log satisfies `done`.
    bool waitForLog(const std::function<bool(const std::string&)>& done, std::chrono::seconds limit) const {
        // inotify can only watch a folder that exists, and the engine may not have made it yet.
        std::filesystem::create_directories(root() / "audio");
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ::inotify_add_watch(watch, (root() / "audio").c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Checked after the watch is in place, so a line written in between is either read here or
        // wakes the poll.
        bool ok = done(engineLog());
        while (!ok && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{watch, POLLIN, 0};
            ::poll(&fd, 1, 1000);
            // Empties the queue so that one burst of writes costs one reading of the log; the
            // non-blocking read ends the loop. Polls last at most a second, so the wait can
            // overrun its limit by about that much.
            char buffer[4096];
            while (::read(watch, buffer, sizeof buffer) > 0) {}
            ok = done(engineLog());
        }
        ::close(watch);
        return ok;
    }

    // Assumes 48000 frames a second: 1000 Hz takes 48 frames a period, and channel 0 peaks at
    // frame 12. Each channel is shifted by its index in radians, so swapped or merged channels can
    // be told apart.
    static std::vector<float> sine(std::uint32_t frames, std::uint32_t channels, double hz, float amplitude) {
        std::vector<float> samples(std::size_t{frames} * channels);
        for (std::uint32_t f = 0; f < frames; ++f)
            for (std::uint32_t c = 0; c < channels; ++c)
                samples[std::size_t{f} * channels + c] =
                    static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * f / 48000.0 + c));
        return samples;
    }

protected:
    std::unique_ptr<zemb::test::TemporaryFolder> temporary_;
    std::optional<platform::PlatformSandbox> sandbox_;
    std::unique_ptr<platform::AudioEngine> engine_;
    void* library_ = nullptr;
    // Points into library_, so it is valid only until TearDown closes that.
    gain_effect::Witness* witness_ = nullptr;
    gain_effect::SetFaultFunction setFault_ = nullptr;
};
