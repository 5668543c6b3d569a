// The render endpoint's effect object created, initialised and locked for a float stereo stream,
// as a case that drives it period by period needs it; released again when the case ends.
#pragma once

#include "apo_sandbox.hpp"
#include "apo_test_objects.hpp"
#include "platform/audio_device_collection.hpp"
#include "tallomir/windows/apo-runtime/class_factory.hpp"

#include <optional>

// Brings a render effect up one step at a time and takes it down again when the case ends.
// openLocked fills the protected pointers in turn, a case then drives rt with stream, and TearDown
// releases each pointer that was reached, so an openLocked that stops half way is still cleaned
// up. Its ASSERT lines return only from openLocked, so a case should check for a fatal failure
// before it uses the pointers.
class LockedEffectTest : public ApoSandboxTest {
protected:
    void openLocked(std::uint32_t rate) {
        using namespace platform::com;
        // File and slot must be there before Initialize, which finds the endpoint through its
        // slots and then maps that endpoint's file.
        createRuntimeFile(renderId());
        placeSlot(renderId(), 7, platform::REG_SZ, {kEndpointEffectText});
        IClassFactory* factory = nullptr;
        ASSERT_EQ(tallomir::apo::getClassObject(tallomir::apo::kEndpointEffectClass, IID_IClassFactory,
                                                reinterpret_cast<void**>(&factory)),
                  platform::S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IAudioProcessingObject, reinterpret_cast<void**>(&object)),
                  platform::S_OK);
        factory->Release();
        devices = platform::createAudioDeviceCollection({endpoint(renderId())});
        APOInitSystemEffects2 record{};
        record.APOInit = {sizeof record, tallomir::apo::kEndpointEffectClass};
        record.pDeviceCollection = devices;
        record.AudioProcessingMode = AUDIO_SIGNALPROCESSINGMODE_DEFAULT;
        ASSERT_EQ(object->Initialize(sizeof record, reinterpret_cast<std::uint8_t*>(&record)), platform::S_OK);
        void* out = nullptr;
        ASSERT_EQ(object->QueryInterface(IID_IAudioProcessingObjectConfiguration, &out), platform::S_OK);
        config = static_cast<IAudioProcessingObjectConfiguration*>(out);
        ASSERT_EQ(object->QueryInterface(IID_IAudioProcessingObjectRT, &out), platform::S_OK);
        rt = static_cast<IAudioProcessingObjectRT*>(out);
        stream.emplace(waveFormat(platform::com::WAVE_FORMAT_IEEE_FLOAT, 2, rate, 32));
        ASSERT_EQ(stream->lock(config), platform::S_OK);
        // Set last, because unlocking an object that is not locked answers APOERR_ALREADY_UNLOCKED
        // and would fail the case in TearDown.
        locked_ = true;
    }

    void TearDown() override {
        if (locked_) {
            EXPECT_EQ(config->UnlockForProcess(), platform::S_OK);
        }
        if (config) config->Release();
        if (rt) rt->Release();
        if (object) object->Release();
        if (devices) devices->Release();
        // The base class goes last, when this fixture has given up its references.
        ApoSandboxTest::TearDown();
    }

    platform::com::IAudioProcessingObject* object = nullptr;
    platform::com::IAudioProcessingObjectConfiguration* config = nullptr;
    platform::com::IAudioProcessingObjectRT* rt = nullptr;
    platform::com::IMMDeviceCollection* devices = nullptr;
    std::optional<TestStream> stream;

private:
    bool locked_ = false;
};
