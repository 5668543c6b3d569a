// Runtime files are writable by every local user: hostile contents are clamped, ignored or leave
// the last settings in place, and the audio stays finite and bounded. Also a seeded fuzz of the
// file while the object's periods and workers read it.
#include "apo_sandbox.hpp"
#include "apo_test_objects.hpp"
#include "platform/audio_device_collection.hpp"
#include "platform/text.hpp"
#include "tallomir/windows/apo-runtime/class_factory.hpp"
#include "tallomir/windows/apo-runtime/object/tallomir_apo.hpp"
#include "tallomir/windows/apo-runtime/stages/convolution_preparation.hpp"
#include "tallomir/windows/apo-runtime/stages/convolution_response_file.hpp"

#include <chrono>
#include <thread>

#include <cmath>
#include <fstream>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

namespace {

using namespace platform;
using namespace platform::com;
using tallomir::windows::RuntimeControlBlock;

class HostileRuntimeTest : public ApoSandboxTest {
protected:
    // An object of the endpoint class initialised on the render endpoint (mapping its file if there
    // is one) and locked for float stereo.
    void createLockedObject() {
        placeSlot(renderId(), 7, REG_SZ, {kEndpointEffectText});
        IClassFactory* factory = nullptr;
        ASSERT_EQ(tallomir::apo::getClassObject(tallomir::apo::kEndpointEffectClass, IID_IClassFactory,
                                                reinterpret_cast<void**>(&factory)),
                  S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IAudioProcessingObject, reinterpret_cast<void**>(&object_)), S_OK);
        factory->Release();
        devices_ = createAudioDeviceCollection({endpoint(renderId())});
        APOInitSystemEffects2 record{};
        record.APOInit = {sizeof record, tallomir::apo::kEndpointEffectClass};
        record.pDeviceCollection = devices_;
        record.AudioProcessingMode = AUDIO_SIGNALPROCESSINGMODE_DEFAULT;
        ASSERT_EQ(object_->Initialize(sizeof record, reinterpret_cast<std::uint8_t*>(&record)), S_OK);
        void* out = nullptr;
        ASSERT_EQ(object_->QueryInterface(IID_IAudioProcessingObjectConfiguration, &out), S_OK);
        config_ = static_cast<IAudioProcessingObjectConfiguration*>(out);
        ASSERT_EQ(object_->QueryInterface(IID_IAudioProcessingObjectRT, &out), S_OK);
        rt_ = static_cast<IAudioProcessingObjectRT*>(out);
        ASSERT_EQ(stream_.lock(config_), S_OK);
    }
    void TearDown() override {
        if (config_) {
            config_->UnlockForProcess();
            config_->Release();
        }
        if (rt_) rt_->Release();
        if (object_) object_->Release();
        if (devices_) devices_->Release();
        ApoSandboxTest::TearDown();
    }
    // One block of a sine; returns the output.
    std::vector<float> processBlock() {
        const auto in = sine(480, 2, 440.0, 0.5f);
        std::vector<float> out(in.size());
        const auto result = stream_.process(rt_, in.data(), out.data(), 480);
        EXPECT_EQ(result.u32ValidFrameCount, 480u);
        return out;
    }
    static bool finiteAndBounded(const std::vector<float>& samples) {
        return std::all_of(samples.begin(), samples.end(),
                           [](float x) { return std::isfinite(x) && std::fabs(x) <= 16.0f; });
    }

    IAudioProcessingObject* object_ = nullptr;
    IAudioProcessingObjectConfiguration* config_ = nullptr;
    IAudioProcessingObjectRT* rt_ = nullptr;
    IMMDeviceCollection* devices_ = nullptr;
    TestStream stream_{waveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32)};
};

struct HostileCase {
    const char* name;
    std::function<void(RuntimeControlBlock&)> spoil;
    bool adopted;  // false: the audio stays exactly the input
};

TEST_F(HostileRuntimeTest, HostileBlocksAreClampedOrIgnoredAndTheAudioStaysBounded) {
    createRuntimeFile(renderId());
    createLockedObject();
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const HostileCase cases[] = {
        {"non-finite preamp", [&](RuntimeControlBlock& b) { b.preampLinear = nan; }, true},
        {"huge preamp", [](RuntimeControlBlock& b) { b.preampLinear = 1e30f; }, true},
        {"infinite section", [&](RuntimeControlBlock& b) { b.mainSections[0].b0 = inf; }, true},
        {"NaN correction gain and sections",
         [&](RuntimeControlBlock& b) {
             b.correctionPreampLinear = nan;
             b.leftBandCount = 1;
             b.leftSections[0].a1 = nan;
         },
         true},
        {"200 bands", [](RuntimeControlBlock& b) { b.bandCount = 200; }, true},
        {"1000 ms transition", [](RuntimeControlBlock& b) { b.transitionMs = 1000; }, true},
        {"garbage stage order",
         [](RuntimeControlBlock& b) {
             b.stageCount = 1000;
             b.stageOrder.fill(0xFFFFFFFFu);
         },
         true},
        {"non-finite dynamics",
         [&](RuntimeControlBlock& b) {
             b.compressorEnabled = b.gateEnabled = b.noiseReductionEnabled = 1;
             b.compressorRatio = nan;
             b.compressorMakeupLinear = inf;
             b.gateAttackMs = -inf;
             b.noiseReleaseMs = nan;
         },
         true},
        {"huge post gain",
         [](RuntimeControlBlock& b) {
             b.outputGainPresent = 1;
             b.postGainLinear = 3e38f;
         },
         true},
        {"unknown version", [](RuntimeControlBlock& b) { b.version = 51; }, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Back to a neutral, adopted block first, then the hostile one.
        RuntimeControlBlock neutral = equalizerBlock({}, 0.0f, 0);
        ASSERT_NE(publish(neutral), 0u);
        // (after a running crossfade ends; then the neutral block plays the input unchanged)
        for (int i = 0; i < 30; ++i) processBlock();
        ASSERT_EQ(processBlock(), sine(480, 2, 440.0, 0.5f));
        RuntimeControlBlock block = equalizerBlock({{zemb::EQFilterType::Peaking, 1000.0f, 6.0f, 1.0f, true}}, 0.0f, 0);
        row.spoil(block);
        tallomir::windows::copyControlBlockToView(runtimeView_.data(), block, tallomir::windows::kRuntimeControlBytes,
                                                  tallomir::windows::PitchAcknowledgementWrite::Keep);
        mapped().sequence += 2;
        for (int i = 0; i < 3; ++i) {
            const auto out = processBlock();
            ASSERT_TRUE(finiteAndBounded(out));
            if (!row.adopted) {
                EXPECT_EQ(out, sine(480, 2, 440.0, 0.5f));
            }
        }
        mapped().version = tallomir::windows::kRuntimeVersion;
        // The next good runtime is heard: nothing the hostile one did stays stuck in the filters.
        for (int i = 0; i < 30; ++i) processBlock();
        ASSERT_NE(publish(equalizerBlock({{zemb::EQFilterType::Peaking, 440.0f, 6.0f, 1.0f, true}}, 0.0f, 0)), 0u);
        processBlock();
        const auto heard = processBlock();
        EXPECT_GT(*std::max_element(heard.begin(), heard.end()), 0.9f);
    }
    // A sequence that stays odd is never adopted: the neutral block keeps playing.
    ASSERT_NE(publish(equalizerBlock({}, 0.0f, 0)), 0u);
    processBlock();
    RuntimeControlBlock loud = equalizerBlock({}, 12.0f, 0);
    tallomir::windows::copyControlBlockToView(runtimeView_.data(), loud, tallomir::windows::kRuntimeControlBytes,
                                              tallomir::windows::PitchAcknowledgementWrite::Keep);
    mapped().sequence |= 1u;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(processBlock(), sine(480, 2, 440.0, 0.5f));
}

TEST_F(HostileRuntimeTest, AFileOneByteShortIsNeverMappedAndTheAudioPasses) {
    createRuntimeFile(renderId(), tallomir::windows::kRuntimeBaseBytes - 1);
    createLockedObject();
    EXPECT_FALSE(static_cast<tallomir::apo::TallomirAPO*>(object_)->runtimeMapped());
    EXPECT_EQ(processBlock(), sine(480, 2, 440.0, 0.5f));
}

// Random bytes over the control block, published with an even sequence, while the periods and the
// workers read it: nothing crashes and the audio stays bounded.
TEST_F(HostileRuntimeTest, ASeededFuzzOfTheRuntimeFileKeepsTheAudioBounded) {
    createRuntimeFile(renderId());
    createLockedObject();
    std::mt19937 random(20261214);
    for (int round = 0; round < 300; ++round) {
        RuntimeControlBlock block = equalizerBlock({{zemb::EQFilterType::Peaking, 1000.0f, 6.0f, 1.0f, true}}, 0.0f, 5);
        auto* bytes = reinterpret_cast<std::uint8_t*>(&block);
        const int patches = 1 + static_cast<int>(random() % 64);
        for (int p = 0; p < patches; ++p) {
            const std::size_t at = 16 + random() % (sizeof block - 16);  // header words stay
            bytes[at] = static_cast<std::uint8_t>(random());
        }
        block.pitch.enabled = random() % 2;
        ASSERT_NE(publish(block), 0u);
        ASSERT_TRUE(finiteAndBounded(processBlock())) << "round " << round;
    }
}

// A response file the runtime names that is missing, or lies outside the response folder, is
// acknowledged as failed by the background worker; nothing outside the folder is opened.
TEST_F(HostileRuntimeTest, AMissingOrOutOfFolderResponseFileIsAcknowledgedAsFailed) {
    createRuntimeFile(renderId());
    createLockedObject();
    const auto folder = tallomir::windows::convolutionResponsesDirectory();
    const std::filesystem::path outside = temporary_->path() / "elsewhere.eqir";
    { std::ofstream(outside) << std::string(4096, 'x'); }
    const std::filesystem::path cases[] = {folder / "missing.eqir", outside};
    std::uint32_t generation = 10;
    for (const auto& path : cases) {
        SCOPED_TRACE(path.string());
        auto block = equalizerBlock({}, 0.0f, 0);
        block.convolutionEnabled = 1;
        block.irReferenceVersion = 1;
        block.irFrames = 512;
        block.irChannels = 2;
        block.irSampleRate = 48000;
        block.irFileBytes = 4096;
        const auto text = platform::utf8ToUtf16Lenient(path.string());
        std::copy(text.begin(), text.end(), block.irPath.begin());
        block.irRequestGeneration = ++generation;
        ASSERT_NE(publish(block), 0u);
        for (int i = 0; i < 2500 && mapped().irFailedGeneration != generation; ++i) {
            processBlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(mapped().irFailedGeneration, generation);
        EXPECT_EQ(mapped().irFailureCode, tallomir::windows::kConvolutionResponseNotLoaded);
        EXPECT_NE(mapped().irLoadedGeneration, generation);
        EXPECT_TRUE(finiteAndBounded(processBlock()));
    }
}

}  // namespace
