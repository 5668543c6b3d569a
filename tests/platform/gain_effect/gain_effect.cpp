// A small in-process effect for the COM and engine tests: halves every sample, with its own
// class id. It is a whole processing object (registration, initialisation, format checks,
// locking, processing) and tells the tests what the engine gave it (gain_effect.hpp).
#include "gain_effect.hpp"

#include "platform/com/audio_processing.hpp"
#include "platform/com/device_collection.hpp"
#include "platform/modules.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

TALLOMIR_VERSION_NOTE("T.0.5");

namespace {

using namespace platform;
using namespace platform::com;

// One id in three roles: the class the module offers, the class its registration reports and the
// class the initialisation record must name.
constexpr CLSID kGainEffectClass{0x7A3B5C10, 0x2D4E, 0x4F60, {0x8A, 0x91, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x01}};

// Raised by the constructor and lowered by the destructor of the effect; DllCanUnloadNow reports
// that the module may go when it is zero.
std::atomic<int> liveObjects{0};
// One record for the whole module, so several effect objects write to the same fields and the last
// one wins.
gain_effect::Witness witness;
// Looked at when a method is called, not when the object is made, so a change also reaches objects
// that already exist.
std::atomic<gain_effect::Fault> fault{gain_effect::Fault::None};

// The interfaces one object offers, each reaching the same reference count.
class GainEffect final : public IAudioProcessingObject,
                         public IAudioProcessingObjectRT,
                         public IAudioProcessingObjectConfiguration,
                         public IAudioSystemEffects2 {
public:
    GainEffect() { ++liveObjects; }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // IUnknown is answered through one fixed base. The object contains several, and COM
        // compares the IUnknown pointers to tell whether two interfaces belong to the same object.
        if (riid == IID_IUnknown || riid == IID_IAudioProcessingObject)
            *ppv = static_cast<IAudioProcessingObject*>(this);
        else if (riid == IID_IAudioProcessingObjectRT)
            *ppv = static_cast<IAudioProcessingObjectRT*>(this);
        else if (riid == IID_IAudioProcessingObjectConfiguration)
            *ppv = static_cast<IAudioProcessingObjectConfiguration*>(this);
        else if (riid == IID_IAudioSystemEffects ||
                 (riid == IID_IAudioSystemEffects2 && fault != gain_effect::Fault::OlderInterfaceOnly))
            *ppv = static_cast<IAudioSystemEffects2*>(this);
        else
            return E_NOINTERFACE;
        // The caller receives a reference of its own; the refusals above return before this and
        // leave a null pointer.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        // The result of the decrement is kept in a local, as the counter must not be read again
        // once the object may be deleted.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // IAudioProcessingObject
    HRESULT Reset() override { return S_OK; }
    HRESULT GetLatency(HNSTIME* latency) override {
        if (!latency) return E_POINTER;
        *latency = 0;
        return S_OK;
    }
    HRESULT GetRegistrationProperties(APO_REG_PROPERTIES** properties) override {
        if (!properties) return E_POINTER;
        // Task memory is the C heap on this platform (the engine frees it with CoTaskMemFree).
        auto* out = static_cast<APO_REG_PROPERTIES*>(std::malloc(sizeof(APO_REG_PROPERTIES)));
        if (!out) return E_OUTOFMEMORY;
        // Clearing the whole structure gives the fields that are not set below a defined value and
        // ends the text fields with zeros.
        std::memset(static_cast<void*>(out), 0, sizeof(*out));
        out->clsid = kGainEffectClass;
        // Flips the lowest bit, so 0x7A3B5C10 becomes 0x7A3B5C11 and the reported class no longer
        // matches the one that was created.
        if (fault == gain_effect::Fault::RegistrationClass) out->clsid.data1 ^= 1;
        out->Flags = APO_FLAG_INPLACE | APO_FLAG_SAMPLESPERFRAME_MUST_MATCH | APO_FLAG_FRAMESPERSECOND_MUST_MATCH |
                     APO_FLAG_BITSPERSAMPLE_MUST_MATCH;
        const char16_t name[] = u"Test gain";
        // The size includes the terminator: ten units of two bytes, 20 bytes in all.
        std::memcpy(out->szFriendlyName, name, sizeof(name));
        out->u32MajorVersion = 1;
        out->u32MinInputConnections = 1;
        // With the fault set, the maximum of 0 lies below the minimum of 1, a registration that
        // cannot be met.
        out->u32MaxInputConnections = fault == gain_effect::Fault::RegistrationInputs ? 0 : 1;
        out->u32MinOutputConnections = 1;
        out->u32MaxOutputConnections = 1;
        out->u32MaxInstances = 0xFFFFFFFF;
        out->u32NumAPOInterfaces = 1;
        out->iidAPOInterfaceList[0] = IID_IAudioProcessingObject;
        *properties = out;
        return S_OK;
    }
    // What a processing object learns of its endpoint: each device's id and data flow.
    static void readCollection(IMMDeviceCollection* collection) {
        // Count and id are cleared first, so a missing or empty collection does not show the
        // values of an earlier object.
        witness.collectionDevices = 0;
        witness.collectionId[0] = 0;
        if (!collection || collection->GetCount(&witness.collectionDevices) != S_OK) return;
        IMMDevice* device = nullptr;
        // The count covers the whole collection, but just the first device is examined further.
        if (witness.collectionDevices == 0 || collection->Item(0, &device) != S_OK) return;
        char16_t* id = nullptr;
        if (device->GetId(&id) == S_OK) {
            std::size_t i = 0;
            // Stops one short of the array's size to leave room for the terminator; a longer id is
            // cut. Each unit is narrowed to one byte, which keeps ASCII text as it is.
            for (; id[i] && i + 1 < sizeof witness.collectionId; ++i)
                witness.collectionId[i] = static_cast<char>(id[i]);
            witness.collectionId[i] = 0;
            std::free(id);  // task memory is the C heap on this platform
        }
        IMMEndpoint* endpoint = nullptr;
        // A successful query adds a reference, which is released as soon as the data flow has been
        // read. The property store below is handled in the same way.
        if (device->QueryInterface(IID_IMMEndpoint, reinterpret_cast<void**>(&endpoint)) == S_OK) {
            endpoint->GetDataFlow(&witness.collectionFlow);
            endpoint->Release();
        }
        IPropertyStore* store = nullptr;
        if (device->OpenPropertyStore(STGM_READ, &store) == S_OK) {
            store->GetCount(&witness.collectionProperties);
            store->Release();
        }
        device->Release();
    }

    HRESULT Initialize(UINT32 dataSize, std::uint8_t* data) override {
        // Recorded before any check, so a test can see the size even when the call is refused.
        witness.initializeSize = dataSize;
        if (!data || dataSize < sizeof(APOInitBaseStruct)) return E_INVALIDARG;
        APOInitBaseStruct base;
        // The data arrives as plain bytes; copying it into a local structure avoids relying on the
        // alignment of the caller's buffer.
        std::memcpy(&base, data, sizeof(base));
        witness.recordSize = base.cbSize;
        witness.recordClassMatches = base.clsid == kGainEffectClass;
        if (dataSize == sizeof(APOInitSystemEffects2)) {
            APOInitSystemEffects2 record;
            std::memcpy(&record, data, sizeof(record));
            witness.recordModeIsDefault = record.AudioProcessingMode == AUDIO_SIGNALPROCESSINGMODE_DEFAULT;
        }
        // The longer record begins with the same fields as this one, so one of that size passes
        // through both blocks. The collection pointer is borrowed for the call and not released.
        if (dataSize >= sizeof(APOInitSystemEffects)) {
            APOInitSystemEffects record;
            std::memcpy(&record, data, sizeof(record));
            readCollection(record.pDeviceCollection);
        }
        // The size inside the record must agree with the size passed. This comes last, so the
        // witness is filled in even for a record that is refused.
        if (base.cbSize != dataSize) return E_INVALIDARG;
        return fault == gain_effect::Fault::Initialize ? E_FAIL : S_OK;
    }
    HRESULT IsInputFormatSupported(IAudioMediaType*, IAudioMediaType* requested, IAudioMediaType** supported) override {
        if (!requested || !supported) return E_POINTER;
        *supported = nullptr;
        // The fault affects the input side alone; the output check below still accepts float
        // formats.
        if (fault == gain_effect::Fault::InputFormat) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        if (!isFloat(requested)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        // A supported format is answered with the very object that was asked about, so it needs
        // another reference for the caller to release.
        requested->AddRef();
        *supported = requested;
        return S_OK;
    }
    HRESULT IsOutputFormatSupported(IAudioMediaType*, IAudioMediaType* requested,
                                    IAudioMediaType** supported) override {
        if (!requested || !supported) return E_POINTER;
        *supported = nullptr;
        if (!isFloat(requested)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        requested->AddRef();
        *supported = requested;
        return S_OK;
    }
    HRESULT GetInputChannelCount(UINT32* channels) override {
        if (!channels) return E_POINTER;
        *channels = channels_;
        return S_OK;
    }

    // IAudioProcessingObjectConfiguration
    HRESULT LockForProcess(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                           APO_CONNECTION_DESCRIPTOR** outputs) override {
        if (inputCount != 1 || outputCount != 1 || !inputs || !outputs || !inputs[0] || !outputs[0])
            return E_INVALIDARG;
        // Fails before anything is stored, so the witness counts just the locks that succeeded.
        if (fault == gain_effect::Fault::Lock) return E_FAIL;
        const auto* format = inputs[0]->pFormat ? inputs[0]->pFormat->GetAudioFormat() : nullptr;
        if (!format) return E_POINTER;
        // Kept for APOProcess, whose buffers state their length in frames and not in channels.
        // Processing therefore needs a preceding lock with the right format.
        channels_ = format->nChannels;
        witness.lockedFrames = inputs[0]->u32MaxFrameCount;
        witness.lockedChannels = format->nChannels;
        witness.lockedRate = format->nSamplesPerSec;
        ++witness.locks;
        return S_OK;
    }
    HRESULT UnlockForProcess() override {
        ++witness.unlocks;
        return S_OK;
    }

    // IAudioProcessingObjectRT
    void APOProcess(UINT32 inputCount, APO_CONNECTION_PROPERTY** inputs, UINT32 outputCount,
                    APO_CONNECTION_PROPERTY** outputs) override {
        if (inputCount != 1 || outputCount != 1) return;
        const auto* in = reinterpret_cast<const float*>(inputs[0]->pBuffer);
        auto* out = reinterpret_cast<float*>(outputs[0]->pBuffer);
        // Samples are interleaved, so 480 frames of two channels are 960 values. The frame count
        // is widened first, so that the product is computed in size_t.
        const std::size_t samples = std::size_t{inputs[0]->u32ValidFrameCount} * channels_;
        // Each output value depends on the input value at the same position alone, which lets both
        // buffers be the same memory, as the in-place flag in the registration announces.
        for (std::size_t i = 0; i < samples; ++i) out[i] = in[i] * 0.5f;
        // The length and flags of the output have to be passed on, or the next reader would not
        // know how much of the buffer is valid.
        outputs[0]->u32ValidFrameCount = inputs[0]->u32ValidFrameCount;
        outputs[0]->u32BufferFlags = inputs[0]->u32BufferFlags;
        // Relaxed order is enough for a plain counter; it publishes no other data to the thread
        // that reads it.
        witness.processCalls.fetch_add(1, std::memory_order_relaxed);
    }
    // The gain neither adds nor holds back frames, so both directions are one to one.
    UINT32 CalcInputFrames(UINT32 frames) override { return frames; }
    UINT32 CalcOutputFrames(UINT32 frames) override { return frames; }

    // IAudioSystemEffects2
    HRESULT GetEffectsList(GUID** effects, UINT32* count, void*) override {
        if (!effects || !count) return E_POINTER;
        *effects = nullptr;
        *count = 0;
        return S_OK;
    }

private:
    // Private, so the object can end through Release and not by a delete or a local variable
    // elsewhere.
    ~GainEffect() { --liveObjects; }
    static bool isFloat(IAudioMediaType* type) {
        const auto* format = type->GetAudioFormat();
        // The sample width is checked before either tag, so 64-bit float is refused as well.
        if (!format || format->wBitsPerSample != 32) return false;
        if (format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return true;
        // The tag is tested first because just the extensible format is long enough to have a
        // SubFormat.
        return format->wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
               reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    }

    // Starts at one, the reference of whoever created the object, which CreateInstance gives back
    // after its query.
    std::atomic<ULONG> references_{1};
    std::uint32_t channels_ = 1;
};

class Factory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* effect = new (std::nothrow) GainEffect();
        if (!effect) return E_OUTOFMEMORY;
        const HRESULT hr = effect->QueryInterface(riid, ppv);
        // Gives back the creating reference. After a successful query the count goes from 2 to 1
        // and the caller owns the object; after a failed one it goes from 1 to 0 and the object is
        // deleted here.
        static_cast<IAudioProcessingObject*>(effect)->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    ~Factory() = default;
    std::atomic<ULONG> references_{1};
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The output pointer is already null at this point, so a refusal leaves the caller without a
    // stray value.
    if (clsid != kGainEffectClass) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) Factory();
    if (!factory) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    // Same counting as in CreateInstance: the caller's reference remains, or the factory is
    // deleted if the interface was refused.
    factory->Release();
    return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return liveObjects.load() == 0 ? S_OK : S_FALSE;
}

// The record has static storage, so the pointer holds for as long as the module stays loaded.
extern "C" __attribute__((visibility("default"))) gain_effect::Witness* GainEffectWitness() { return &witness; }

// Also starts a new measurement by clearing the results of initialisation, locking and processing.
// The collection fields are left alone here; a test should set the fault before the calls it wants
// to count.
extern "C" __attribute__((visibility("default"))) void GainEffectSetFault(gain_effect::Fault which) {
    fault = which;
    witness.initializeSize = witness.recordSize = 0;
    witness.recordClassMatches = witness.recordModeIsDefault = false;
    witness.lockedFrames = witness.lockedChannels = witness.lockedRate = witness.locks = witness.unlocks = 0;
    witness.processCalls = 0;
}
