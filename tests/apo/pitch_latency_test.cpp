// The delay the pitch stage really adds, measured with a click through the object, against the
// figures the system states for it: the 40 ms the runtime file publishes and the shifter's own
// latency, which the object's silence tail uses.
#include "apo_sandbox.hpp"
#include "apo_test_objects.hpp"
#include "platform/audio_device_collection.hpp"
#include "tallomir/windows/apo-runtime/class_factory.hpp"
#include "tallomir/windows/apo-runtime/object/tallomir_apo.hpp"
#include "tallomir/windows/runtime_pitch_command.hpp"

#include <chrono>
#include <cmath>
#include <thread>

namespace {

using namespace platform;
using namespace platform::com;

using PitchLatencyTest = ApoSandboxTest;

TEST_F(PitchLatencyTest, AClickThroughThePitchStageComesOutAfterTheMeasuredDelay) {
    createRuntimeFile(renderId());
    placeSlot(renderId(), 7, REG_SZ, {kEndpointEffectText});
    IClassFactory* factory = nullptr;
    ASSERT_EQ(tallomir::apo::getClassObject(tallomir::apo::kEndpointEffectClass, IID_IClassFactory,
                                            reinterpret_cast<void**>(&factory)),
              S_OK);
    IAudioProcessingObject* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IAudioProcessingObject, reinterpret_cast<void**>(&object)), S_OK);
    factory->Release();
    IMMDeviceCollection* devices = createAudioDeviceCollection({endpoint(renderId())});
    APOInitSystemEffects2 record{};
    record.APOInit = {sizeof record, tallomir::apo::kEndpointEffectClass};
    record.pDeviceCollection = devices;
    record.AudioProcessingMode = AUDIO_SIGNALPROCESSINGMODE_DEFAULT;
    ASSERT_EQ(object->Initialize(sizeof record, reinterpret_cast<std::uint8_t*>(&record)), S_OK);
    void* out = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IAudioProcessingObjectConfiguration, &out), S_OK);
    auto* config = static_cast<IAudioProcessingObjectConfiguration*>(out);
    ASSERT_EQ(object->QueryInterface(IID_IAudioProcessingObjectRT, &out), S_OK);
    auto* rt = static_cast<IAudioProcessingObjectRT*>(out);
    TestStream stream(waveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32));
    ASSERT_EQ(stream.lock(config), S_OK);

    auto block = equalizerBlock({}, 0.0f, 0);
    block.formatSampleRate = 48000;
    block.formatChannels = 2;
    block.pitch = tallomir::windows::makePitchCommand(48000, 2, -2.0, 0.0, 1, 0);
    ASSERT_NE(publish(block), 0u);
    std::vector<float> silence(960, 0.0f), output(960);
    for (int i = 0; i < 2500 && mapped().pitch.preparedGeneration != 1; ++i) {
        stream.process(rt, silence.data(), output.data(), 480);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(mapped().pitch.preparedGeneration, 1u);
    // Let the fade from the unshifted stream end.
    for (int i = 0; i < 100; ++i) stream.process(rt, silence.data(), output.data(), 480);

    // A click, then silence; the output's largest sample marks the delay.
    std::vector<float> heard;
    for (int period = 0; period < 60; ++period) {
        std::vector<float> in(960, 0.0f);
        if (period == 0) in[0] = in[1] = 1.0f;
        stream.process(rt, in.data(), output.data(), 480);
        heard.insert(heard.end(), output.begin(), output.end());
    }
    std::size_t loudest = 0;
    for (std::size_t i = 0; i < heard.size(); i += 2)
        if (std::fabs(heard[i]) > std::fabs(heard[loudest])) loudest = i;
    const std::size_t measured = loudest / 2;
    const std::uint32_t published = tallomir::windows::pitchLatencyFrames(48000);
    const std::uint64_t shifterFigure = static_cast<tallomir::apo::TallomirAPO*>(object)->reportedLatencyFrames();
    RecordProperty("measuredDelayFrames", static_cast<int>(measured));
    SCOPED_TRACE("measured " + std::to_string(measured) + " frames, published " + std::to_string(published) +
                 ", shifter " + std::to_string(shifterFigure));
    // The click arrives a little after the published 40 ms and well inside the silence tail the
    // object keeps for the stage, so the tail never cuts a shifted sound short.
    EXPECT_GE(measured, published);
    EXPECT_LE(measured, published + 480u);
    EXPECT_GE(shifterFigure, measured);

    ASSERT_EQ(config->UnlockForProcess(), S_OK);
    config->Release();
    rt->Release();
    object->Release();
    devices->Release();
}

}  // namespace
