// A stand-in for the processing object in the configurator's end-to-end tests: it answers to the
// object's three class ids, passes audio through, and reports itself to the configurator through
// a VerificationSession exactly as the object does (attached at Initialize with its endpoint from
// the device collection, its class and its module token; locked; processing counted).
#include "tallomir/windows/verification_objects.hpp"

#include "platform/clock.hpp"
#include "platform/com/audio_processing.hpp"
#include "platform/com/device_collection.hpp"
#include "platform/modules.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

// The registration flags the object reports: those of its registration (in place, frames per
// second and bits per sample must match); a build may report others to be refused.
#ifndef VERIFYING_EFFECT_FLAGS
#define VERIFYING_EFFECT_FLAGS (APO_FLAG_INPLACE | APO_FLAG_FRAMESPERSECOND_MUST_MATCH | APO_FLAG_BITSPERSAMPLE_MUST_MATCH)
#endif

namespace {

using namespace platform;
using namespace platform::com;
using tallomir::windows::ClassId;

// The one list of classes this library answers for. isOurs compares against it, and the class
// asked for is then passed through Factory into the effect.
constexpr CLSID kClasses[3] = {
    {0x1D128F47, 0xC151, 0x425E, {0xA3, 0x88, 0x15, 0x3D, 0x95, 0x8B, 0xBD, 0x7E}},
    {0x4729880E, 0xB181, 0x4984, {0x88, 0x01, 0xBA, 0xA8, 0x4F, 0x25, 0xFB, 0xFA}},
    {0x8D4DA10A, 0x44F5, 0x4B38, {0x87, 0x14, 0x5B, 0x89, 0x12, 0x7C, 0x65, 0x19}},
};

// Goes up in the effect's constructor and down in its destructor. DllCanUnloadNow reads it.
std::atomic<int> liveObjects{0};

bool isOurs(const CLSID& clsid) {
    for (const auto& ours : kClasses)
        if (clsid == ours) return true;
    return false;
}

// Copies the structure as it lies in memory, not in its printed order. On a little-endian machine
// the leading 0x1D128F47 becomes the bytes 47 8F 12 1D, so whoever compares class bytes must use
// the same layout.
ClassId classBytes(const CLSID& clsid) {
    ClassId bytes{};
    // The copy below has a fixed length of 16, so a CLSID of another size has to stop the build.
    static_assert(sizeof(CLSID) == 16);
    std::memcpy(bytes.data(), &clsid, 16);
    return bytes;
}

// The token of this library's own file, as the configurator computes it from outside.
std::uint64_t ownModuleToken() {
    // The address of a function in this library leads to the library's file. The host process
    // would have another path and so another token.
    auto path = modulePathOfAddress(reinterpret_cast<const void*>(&ownModuleToken));
    if (!path) return 0;
    // With an error code file_size does not throw. Both readings are checked together below, and 0
    // stands for no token.
    std::error_code ec;
    const auto size = std::filesystem::file_size(*path, ec);
    auto written = lastWriteFileTime(*path);
    if (ec || !written) return 0;
    return tallomir::windows::verificationModuleToken(*written, size);
}

// Takes the first device of the collection and returns its id, or empty text if there is no
// collection, no device or an error.
std::string endpointOf(IMMDeviceCollection* collection) {
    std::string id;
    UINT32 count = 0;
    IMMDevice* device = nullptr;
    // The order counts: the null check comes before the first call, and the device is used only if
    // Item succeeded.
    if (!collection || collection->GetCount(&count) != S_OK || count == 0 || collection->Item(0, &device) != S_OK)
        return id;
    char16_t* text = nullptr;
    if (device->GetId(&text) == S_OK) {
        // One char for each UTF-16 unit keeps ASCII intact, which covers the braces, dots and hex
        // digits of an endpoint id.
        for (std::size_t i = 0; text[i]; ++i) id += static_cast<char>(text[i]);
        // The text is a block handed over by GetId, to be freed here after copying.
        std::free(text);
    }
    // Gives back the reference that Item returned. The collection itself is only borrowed from the
    // caller.
    device->Release();
    return id;
}

// One object behind four interfaces. It attaches its session in Initialize, takes the channel
// count in LockForProcess and reports frames from APOProcess. The count starts at 1 for the
// creator, and the last Release deletes the object.
class VerifyingEffect final : public IAudioProcessingObject,
                              public IAudioProcessingObjectRT,
                              public IAudioProcessingObjectConfiguration,
                              public IAudioSystemEffects2 {
public:
    explicit VerifyingEffect(const CLSID& clsid) : clsid_(clsid) { ++liveObjects; }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Each of the four bases brings its own IUnknown. COM compares objects by that pointer, so
        // IUnknown must always be answered through the same base.
        if (riid == IID_IUnknown || riid == IID_IAudioProcessingObject)
            *ppv = static_cast<IAudioProcessingObject*>(this);
        else if (riid == IID_IAudioProcessingObjectRT)
            *ppv = static_cast<IAudioProcessingObjectRT*>(this);
        else if (riid == IID_IAudioProcessingObjectConfiguration)
            *ppv = static_cast<IAudioProcessingObjectConfiguration*>(this);
        else if (riid == IID_IAudioSystemEffects || riid == IID_IAudioSystemEffects2)
            *ppv = static_cast<IAudioSystemEffects2*>(this);
        else
            return E_NOINTERFACE;
        // Reached only when an interface was found; a refused id leaves null in ppv and the count
        // unchanged.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        // The count is kept in a local because members may not be touched after the delete. With
        // an atomic decrement exactly one caller sees 0.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT Reset() override { return S_OK; }
    HRESULT GetLatency(HNSTIME* latency) override {
        if (!latency) return E_POINTER;
        *latency = 0;
        return S_OK;
    }
    HRESULT GetRegistrationProperties(APO_REG_PROPERTIES** properties) override {
        if (!properties) return E_POINTER;
        // The caller owns this block and has to free it.
        auto* out = static_cast<APO_REG_PROPERTIES*>(std::malloc(sizeof(APO_REG_PROPERTIES)));
        if (!out) return E_OUTOFMEMORY;
        // Fields not set below, such as the names, read as zero instead of leftover memory.
        std::memset(static_cast<void*>(out), 0, sizeof(*out));
        out->clsid = clsid_;
        out->Flags = VERIFYING_EFFECT_FLAGS;
        out->u32MajorVersion = 1;
        // Exactly one input and one output, the same rule that LockForProcess and APOProcess
        // check.
        out->u32MinInputConnections = 1;
        out->u32MaxInputConnections = 1;
        out->u32MinOutputConnections = 1;
        out->u32MaxOutputConnections = 1;
        out->u32MaxInstances = 0xFFFFFFFF;
        out->u32NumAPOInterfaces = 1;
        // The structure has room for one interface id, which fits the count of 1 above. A longer
        // list would need a larger block.
        out->iidAPOInterfaceList[0] = IID_IAudioProcessingObject;
        *properties = out;
        return S_OK;
    }
    HRESULT Initialize(UINT32 dataSize, std::uint8_t* data) override {
        // The size is checked before anything is read from the record.
        if (!data || dataSize < sizeof(APOInitSystemEffects)) return E_INVALIDARG;
        APOInitSystemEffects record;
        // Works on a copy, so the caller's buffer need not be aligned for the structure.
        std::memcpy(&record, data, sizeof(record));
        const auto endpointId = endpointOf(record.pDeviceCollection);
        // State is reported only on an attached session. A failed attach does not fail Initialize,
        // so audio still runs and the configurator merely sees no report.
        if (session_.attach(endpointId, classBytes(clsid_), ownModuleToken())) session_.setState(1, 0, 0);
        return S_OK;
    }
    // The format of the opposite side is ignored; input and output share one rule in accept().
    HRESULT IsInputFormatSupported(IAudioMediaType*, IAudioMediaType* requested, IAudioMediaType** supported) override {
        return accept(requested, supported);
    }
    HRESULT IsOutputFormatSupported(IAudioMediaType*, IAudioMediaType* requested, IAudioMediaType** supported) override {
        return accept(requested, supported);
    }
    HRESULT GetInputChannelCount(UINT32* channels) override {
        if (!channels) return E_POINTER;
        *channels = channels_;
        return S_OK;
    }
    HRESULT LockForProcess(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                           APO_CONNECTION_DESCRIPTOR** outputs) override {
        if (inputCount != 1 || outputCount != 1 || !inputs || !outputs || !inputs[0] || !outputs[0])
            return E_INVALIDARG;
        // Becomes null both when there is no media type and when the type has no format, so one
        // check covers the two.
        const auto* format = inputs[0]->pFormat ? inputs[0]->pFormat->GetAudioFormat() : nullptr;
        if (!format) return E_POINTER;
        // Taken from the input alone. APOProcess uses it for the size of its copy, so locking has
        // to come before processing.
        channels_ = format->nChannels;
        session_.setState(3, 0, 0);
        return S_OK;
    }
    HRESULT UnlockForProcess() override { return S_OK; }
    void APOProcess(UINT32 inputCount, APO_CONNECTION_PROPERTY** inputs, UINT32 outputCount,
                    APO_CONNECTION_PROPERTY** outputs) override {
        if (inputCount != 1 || outputCount != 1) return;
        // In-place processing passes one buffer for both sides, and then there is nothing to copy.
        // Otherwise 480 frames of 2 channels are 480 * 2 * 4 = 3840 bytes.
        if (inputs[0]->pBuffer != outputs[0]->pBuffer)
            std::memcpy(reinterpret_cast<void*>(outputs[0]->pBuffer), reinterpret_cast<const void*>(inputs[0]->pBuffer),
                        std::size_t{inputs[0]->u32ValidFrameCount} * channels_ * sizeof(float));
        // Frame count and flags travel with the data, so a buffer marked silent stays marked.
        outputs[0]->u32ValidFrameCount = inputs[0]->u32ValidFrameCount;
        outputs[0]->u32BufferFlags = inputs[0]->u32BufferFlags;
        // Reported on each processed buffer, which is how the configurator can tell processing
        // from mere initialization.
        session_.recordProcessing(inputs[0]->u32ValidFrameCount, false, 0);
    }
    UINT32 CalcInputFrames(UINT32 frames) override { return frames; }
    UINT32 CalcOutputFrames(UINT32 frames) override { return frames; }
    HRESULT GetEffectsList(GUID** effects, UINT32* count, void*) override {
        if (!effects || !count) return E_POINTER;
        *effects = nullptr;
        *count = 0;
        return S_OK;
    }

private:
    // Private, so that the object can end only through Release.
    ~VerifyingEffect() { --liveObjects; }
    static HRESULT accept(IAudioMediaType* requested, IAudioMediaType** supported) {
        if (!requested || !supported) return E_POINTER;
        *supported = nullptr;
        const auto* format = requested->GetAudioFormat();
        // APOProcess copies samples of sizeof(float), so other sample widths have to be refused
        // here.
        if (!format || format->wBitsPerSample != 32) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        // The requested type is handed back unchanged as the supported one. The caller gets a
        // reference of its own and releases it.
        requested->AddRef();
        *supported = requested;
        return S_OK;
    }

    CLSID clsid_;
    tallomir::windows::VerificationSession session_;
    std::atomic<ULONG> references_{1};
    // Holds 1 until LockForProcess has seen a format, and GetInputChannelCount answers with that
    // until then.
    std::uint32_t channels_ = 1;
};

class Factory final : public IClassFactory {
public:
    explicit Factory(const CLSID& clsid) : clsid_(clsid) {}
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
        // The effect has no outer object to delegate to, so aggregation is refused.
        if (outer) return CLASS_E_NOAGGREGATION;
        // Without nothrow a failed allocation would throw across the COM boundary instead of
        // returning an error code.
        auto* effect = new (std::nothrow) VerifyingEffect(clsid_);
        if (!effect) return E_OUTOFMEMORY;
        const HRESULT hr = effect->QueryInterface(riid, ppv);
        // Drops the creator's reference. After a successful query the count goes 1, 2, 1 and the
        // caller holds the last one; after a refused query it goes from 1 to 0 and the effect
        // deletes itself.
        static_cast<IAudioProcessingObject*>(effect)->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    ~Factory() = default;
    CLSID clsid_;
    std::atomic<ULONG> references_{1};
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!isOurs(clsid)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) Factory(clsid);
    if (!factory) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    // The same count as in CreateInstance: the factory lives on only if the query gave the caller
    // a reference.
    factory->Release();
    return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    // S_FALSE keeps the library loaded while an effect is alive, since its code would otherwise
    // vanish under the audio engine.
    return liveObjects.load() == 0 ? S_OK : S_FALSE;
}
