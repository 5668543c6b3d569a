// A small in-process effect for the COM tests: halves every sample, with its own class id.
#include "platform/com/audio_processing.hpp"
#include "platform/modules.hpp"

#include <atomic>
#include <new>

TALLOMIR_VERSION_NOTE("T.0.5");

namespace {

using namespace platform;
using namespace platform::com;

constexpr CLSID kGainEffectClass{0x7A3B5C10, 0x2D4E, 0x4F60, {0x8A, 0x91, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x01}};

std::atomic<int> liveObjects{0};

// One interface with its reference count; the last Release destroys the object.
template <typename Derived, typename Interface, const IID& kInterfaceId>
class ComObject : public Interface {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != kInterfaceId) return E_NOINTERFACE;
        *ppv = static_cast<Interface*>(this);
        this->AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

protected:
    ~ComObject() = default;

private:
    std::atomic<ULONG> references_{1};
};

class GainEffect final : public ComObject<GainEffect, IAudioProcessingObjectRT, IID_IAudioProcessingObjectRT> {
public:
    GainEffect() { ++liveObjects; }
    ~GainEffect() { --liveObjects; }
    void APOProcess(UINT32 inputCount, APO_CONNECTION_PROPERTY** inputs, UINT32 outputCount,
                    APO_CONNECTION_PROPERTY** outputs) override {
        if (inputCount != 1 || outputCount != 1) return;
        const auto* in = reinterpret_cast<const float*>(inputs[0]->pBuffer);
        auto* out = reinterpret_cast<float*>(outputs[0]->pBuffer);
        for (UINT32 i = 0; i < inputs[0]->u32ValidFrameCount; ++i) out[i] = in[i] * 0.5f;
        outputs[0]->u32ValidFrameCount = inputs[0]->u32ValidFrameCount;
        outputs[0]->u32BufferFlags = BUFFER_VALID;
    }
    UINT32 CalcInputFrames(UINT32 frames) override { return frames; }
    UINT32 CalcOutputFrames(UINT32 frames) override { return frames; }
};

class Factory final : public ComObject<Factory, IClassFactory, IID_IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* effect = new (std::nothrow) GainEffect();
        if (!effect) return E_OUTOFMEMORY;
        const HRESULT hr = effect->QueryInterface(riid, ppv);
        effect->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (clsid != kGainEffectClass) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) Factory();
    if (!factory) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return liveObjects.load() == 0 ? S_OK : S_FALSE;
}
