#pragma once
// A sandbox machine for the audio-service tests: a fresh root with two render and two capture
// endpoints (file-backed), the audio engine of this process, and helpers to read what an
// endpoint's sink received and to give a capture endpoint a source to play.
#include "platform/audio_endpoints.hpp"
#include "platform/audio_engine.hpp"
#include "platform/audio_files.hpp"
#include "platform/folders.hpp"
#include "platform/sandbox.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class AudioMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::make_unique<zemb::test::TemporaryFolder>("audio_services");
        auto sandbox = platform::PlatformSandbox::create(folder_->path() / "root");
        ASSERT_TRUE(sandbox) << sandbox.status().message;
        sandbox_.emplace(std::move(*sandbox));
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "system");
    }
    void TearDown() override {
        engine_.reset();
        sandbox_.reset();
        folder_.reset();
    }

    // The engine of this process; `realTime`: a thread runs a period every 10 ms.
    void startEngine(bool realTime) {
        platform::AudioEngineOptions options;
        options.realTimeClock = realTime;
        auto engine = platform::AudioEngine::start(options);
        ASSERT_TRUE(engine) << engine.status().message;
        engine_ = std::move(*engine);
    }

    std::string renderId() const { return sandbox_->endpoints()[0].id; }
    std::string secondRenderId() const { return sandbox_->endpoints()[1].id; }
    std::string captureId() const { return sandbox_->endpoints()[2].id; }
    std::string secondCaptureId() const { return sandbox_->endpoints()[3].id; }
    std::filesystem::path root() const { return sandbox_->root(); }
    static platform::AudioEndpoint endpoint(const std::string& id) { return platform::AudioEndpoint::find(id).value(); }

    platform::SinkContents sinkOf(const std::string& id) const {
        auto sink = platform::readSinkRingFile(root() / "audio" / "sinks" / (endpoint(id).fileKey() + ".f32"));
        return sink ? *sink : platform::SinkContents{};
    }
    void setSource(const std::string& id, const platform::WaveAudio& audio) const {
        ASSERT_TRUE(platform::writeWaveFile(root() / "audio" / "sources" / (endpoint(id).fileKey() + ".wav"), audio));
    }
    // A file-backed render endpoint of its own format.
    std::string addRenderEndpoint(const std::string& guid, std::uint32_t rate, std::uint16_t channels) {
        platform::NewEndpoint added{guid, platform::eRender, "Extra " + guid, platform::DEVICE_STATE_ACTIVE, rate, channels};
        auto result = platform::addAudioEndpoint(added);
        EXPECT_TRUE(result) << result.status().message;
        return result ? result->id() : std::string();
    }

    std::unique_ptr<zemb::test::TemporaryFolder> folder_;
    std::optional<platform::PlatformSandbox> sandbox_;
    std::unique_ptr<platform::AudioEngine> engine_;
};
