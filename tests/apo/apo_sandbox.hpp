#pragma once
// A sandbox machine for the processing object: TallomirAPO.dll registered for its three classes
// (and the test gain effect), the engine stand-in in this process on the manual clock, the
// endpoint's runtime control file mapped as the main program maps it, and helpers to publish
// blocks, play frames and compare the sink with an offline run.
#include "../platform/audio_sandbox.hpp"
#include "dsp/biquad_design.hpp"
#include "platform/shared_file.hpp"
#include "tallomir/windows/apo-runtime/apo_classes.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/runtime_control_block.hpp"
#include "tallomir/windows/runtime_control_file.hpp"
#include "tallomir/windows/runtime_control_writer.hpp"

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

inline const std::string kEndpointEffectText = platform::com::guidToString(tallomir::apo::kEndpointEffectClass);

// Ten peaking and shelving bands in the Equalizer APO text the preset library reads.
inline constexpr const char* kTenBandPresetText =
    "Preamp: -6.5 dB\n"
    "Filter 1: ON LSC Fc 105 Hz Gain 4.0 dB Q 0.70\n"
    "Filter 2: ON PK Fc 180 Hz Gain -2.5 dB Q 1.20\n"
    "Filter 3: ON PK Fc 420 Hz Gain 1.5 dB Q 0.90\n"
    "Filter 4: ON PK Fc 1000 Hz Gain 6.0 dB Q 1.41\n"
    "Filter 5: ON PK Fc 1800 Hz Gain -3.0 dB Q 2.00\n"
    "Filter 6: ON PK Fc 3100 Hz Gain 2.0 dB Q 3.00\n"
    "Filter 7: ON PK Fc 5200 Hz Gain -4.5 dB Q 4.00\n"
    "Filter 8: ON PK Fc 7300 Hz Gain 3.5 dB Q 2.50\n"
    "Filter 9: ON PK Fc 9800 Hz Gain -2.0 dB Q 1.00\n"
    "Filter 10: ON HSC Fc 12000 Hz Gain 1.0 dB Q 0.70\n";

class ApoSandboxTest : public AudioSandboxTest {
protected:
    void SetUp() override {
        AudioSandboxTest::SetUp();
        for (const auto& clsid : {tallomir::apo::kEndpointEffectClass, tallomir::apo::kModeEffectClass,
                                  tallomir::apo::kStreamEffectClass})
            ASSERT_TRUE(platform::com::registerInprocServer(clsid, TALLOMIR_APO_LIBRARY));
    }
    void TearDown() override {
        runtimeView_ = platform::MappedView{};
        runtimeFile_ = platform::SharedFile{};
        AudioSandboxTest::TearDown();
    }

    // The endpoint's runtime control file at full size with the default block, mapped read/write.
    void createRuntimeFile(const std::string& id, std::uint64_t bytes = tallomir::windows::kRuntimeFileBytes) {
        const auto path = tallomir::windows::runtimeControlFilePath(id);
        ASSERT_TRUE(platform::createSharedRuntimeFile(path, bytes));
        auto file = platform::openSharedFile(path, platform::MapAccess::ReadWrite);
        ASSERT_TRUE(file) << file.status().message;
        if (bytes >= tallomir::windows::kRuntimeBaseBytes) {
            ASSERT_TRUE(tallomir::windows::initRuntimeControlFile(*file, bytes));
        }
        auto view = file->map(platform::MapAccess::ReadWrite);
        ASSERT_TRUE(view);
        runtimeFile_ = std::move(*file);
        runtimeView_ = std::move(*view);
    }

    // A feed file as the main program creates it: `bytes` long, with its tag, version 1 and size;
    // mapped read/write.
    platform::MappedView createFeedFile(const std::filesystem::path& path, std::uint64_t bytes, const char* tag) {
        EXPECT_TRUE(platform::createSharedRuntimeFile(path, bytes));
        auto file = platform::openSharedFile(path, platform::MapAccess::ReadWrite);
        EXPECT_TRUE(file);
        if (!file) return {};
        auto view = file->map(platform::MapAccess::ReadWrite);
        EXPECT_TRUE(view);
        if (!view) return {};
        std::memcpy(view->data(), tag, 8);
        const std::uint32_t version = 1, size = static_cast<std::uint32_t>(bytes);
        std::memcpy(view->data() + 8, &version, 4);
        std::memcpy(view->data() + 12, &size, 4);
        return std::move(*view);
    }

    // A started capture stream in the mix format, read by polling.
    std::unique_ptr<platform::AudioClient> openCaptureStream(const std::string& id) {
        std::unique_ptr<platform::AudioClient> client;
        EXPECT_EQ(platform::AudioClient::activate(endpoint(id), client), platform::S_OK);
        if (!client) return client;
        platform::com::WAVEFORMATEXTENSIBLE mix{};
        client->getMixFormat(mix);
        EXPECT_EQ(client->initialize(platform::AUDCLNT_SHAREMODE_SHARED, 0, 1'000'000, 0, &mix.Format),
                  platform::S_OK);
        EXPECT_EQ(client->start(), platform::S_OK);
        return client;
    }

    // Polls (bounded) for what one of the object's workers does on its own schedule, such as
    // mapping a file on one of its passes, which no event announces.
    static bool waitForWorker(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::uint32_t publish(const tallomir::windows::RuntimeControlBlock& block) {
        return tallomir::windows::publishControlBlock(runtimeView_.data(), runtimeView_.size(), block,
                                                      tallomir::windows::PitchAcknowledgementWrite::Copy);
    }

    tallomir::windows::RuntimeControlBlock& mapped() {
        return *reinterpret_cast<tallomir::windows::RuntimeControlBlock*>(runtimeView_.data());
    }

    // A processing block with the bands designed at 48 kHz and a preamp in dB.
    static tallomir::windows::RuntimeControlBlock equalizerBlock(const std::vector<zemb::EQBand>& bands,
                                                                 float preampDb, std::uint32_t transitionMs) {
        auto block = tallomir::windows::initRuntimeControlBlock();
        block.enabled = 1;
        block.sampleRate = 48000;
        block.transitionMs = transitionMs;
        block.preampLinear = static_cast<float>(std::pow(10.0, preampDb / 20.0));
        block.bandCount = static_cast<std::uint32_t>(bands.size());
        for (std::size_t i = 0; i < bands.size(); ++i) {
            const auto c = zemb::designBandBiquad(bands[i], 48000.0);
            block.mainSections[i] = {static_cast<float>(c.b0), static_cast<float>(c.b1), static_cast<float>(c.b2),
                                     static_cast<float>(c.a1), static_cast<float>(c.a2)};
        }
        return block;
    }

    // The same filters run offline in double precision on interleaved stereo; from frame `change`
    // on, `second` takes over with a linear crossfade of `fadeFrames` frames as the chain makes it:
    // both cascades see the same input, the new one starting from the old one's history.
    static std::vector<float> offlineRun(const tallomir::windows::RuntimeControlBlock& first,
                                         const std::vector<float>& input, std::size_t change = SIZE_MAX,
                                         const tallomir::windows::RuntimeControlBlock* second = nullptr,
                                         std::size_t fadeFrames = 0) {
        auto run = [](const tallomir::windows::RuntimeControlBlock& block, std::vector<double>& state, double x) {
            for (std::uint32_t i = 0; i < block.bandCount; ++i) {
                const auto& k = block.mainSections[i];
                const double y = k.b0 * x + state[2 * i];
                state[2 * i] = k.b1 * x - k.a1 * y + state[2 * i + 1];
                state[2 * i + 1] = k.b2 * x - k.a2 * y;
                x = y;
            }
            return x;
        };
        std::vector<float> out(input.size());
        for (int c = 0; c < 2; ++c) {
            std::vector<double> current(256, 0.0), previous;
            for (std::size_t f = 0; f < input.size() / 2; ++f) {
                const double in = input[f * 2 + c];
                double y;
                if (second == nullptr || f < change) {
                    y = run(first, current, in * first.preampLinear);
                } else if (f < change + fadeFrames) {
                    if (f == change) previous = current;
                    const double p = double(f - change + 1) / double(fadeFrames);
                    const double pre = first.preampLinear + (second->preampLinear - first.preampLinear) * p;
                    const double yNew = run(*second, current, in * pre);
                    const double yOld = run(first, previous, in * pre);
                    y = yOld + (yNew - yOld) * p;
                } else {
                    y = run(*second, current, in * second->preampLinear);
                }
                out[f * 2 + c] = static_cast<float>(y);
            }
        }
        return out;
    }

    static double largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
        if (a.size() != b.size()) return 1e9;
        double worst = 0.0;
        for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(double{a[i]} - b[i]));
        return worst;
    }

    platform::SharedFile runtimeFile_;
    platform::MappedView runtimeView_;
};
