// The object's COM identity: construction and destruction, the non-delegating query of the inner
// unknown, and the delegating IUnknown that every interface pointer shares.
#include "platform/com/guid.hpp"
#include "tallomir/windows/apo-runtime/apo_classes.hpp"
#include "tallomir/windows/apo-runtime/apo_log.hpp"
#include "tallomir/windows/apo-runtime/object/tallomir_apo.hpp"

#include <new>

namespace tallomir::apo {

void releaseProcessingState(ProcessingState* state) {
    if (state == nullptr) return;
    delete state;
}

TallomirAPO::TallomirAPO(const APO_REG_PROPERTIES* registration, IUnknown* outer)
    : outer_(outer), registration_(registration) {
    // An empty cell must hold null, because retireProcessingState claims a cell by exchanging null
    // for its state.
    for (auto& cell : retireCells_) cell.store(nullptr);
    // A failed allocation leaves state_ null instead of throwing; adoption and block processing
    // test for that and return early.
    state_ = new (std::nothrow) ProcessingState();
    liveObjects().fetch_add(1);
    apoLog("TallomirAPO ctor clsid=" + guidToString(registration_->clsid) +
           (outer_ != nullptr ? " aggregated" : " standalone"));
}

TallomirAPO::~TallomirAPO() {
    child_.detach();
    verification_.reset();
    // The workers must end before the slots are emptied, since they could otherwise still touch
    // states being deleted here. Adoption clears a slot's pointer when it takes the state, so no
    // state is freed twice.
    stopWorkers();
    for (auto*& state : retired_) {
        releaseProcessingState(state);
        state = nullptr;
    }
    for (auto& cell : retireCells_) releaseProcessingState(cell.exchange(nullptr));
    for (auto& slot : runtimeSlots_) {
        releaseProcessingState(slot.engine);
        slot.engine = nullptr;
    }
    for (auto& slot : convolutionSlots_) {
        releaseProcessingState(slot.engine);
        slot.engine = nullptr;
    }
    releaseProcessingState(state_);
    state_ = nullptr;
    apoLog("TallomirAPO dtor clsid=" + guidToString(registration_->clsid));
    closeRuntimeState();
    liveObjects().fetch_sub(1);
}

HRESULT TallomirAPO::NondelegatingQueryInterface(REFIID riid, void** ppv) {
    apoLog("NondelegatingQueryInterface iid=" + guidToString(riid));
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown)
        *ppv = &inner_;
    else if (riid == IID_IAudioProcessingObject)
        *ppv = static_cast<IAudioProcessingObject*>(this);
    else if (riid == IID_IAudioProcessingObjectRT)
        *ppv = static_cast<IAudioProcessingObjectRT*>(this);
    else if (riid == IID_IAudioProcessingObjectConfiguration)
        *ppv = static_cast<IAudioProcessingObjectConfiguration*>(this);
    else if (riid == IID_IAudioDeviceModulesClient)
        *ppv = static_cast<IAudioDeviceModulesClient*>(this);
    else if (riid == IID_IAudioSystemEffects2 || riid == IID_IAudioSystemEffects)
        *ppv = static_cast<IAudioSystemEffects2*>(this);
    else
        return E_NOINTERFACE;
    // An unknown interface has already returned with a null pointer and the counts untouched.
    refCount_.fetch_add(1);
    // Interface pointers count on both objects, because their Release drops both. The inner
    // unknown counts only on this one, so that the outer object doesn't hold a reference to
    // itself.
    if (outer_ != nullptr && !(riid == IID_IUnknown)) outer_->AddRef();
    return S_OK;
}

ULONG TallomirAPO::NondelegatingAddRef() { return static_cast<ULONG>(refCount_.fetch_add(1) + 1); }

ULONG TallomirAPO::NondelegatingRelease() {
    // The result of the one atomic subtraction is kept, so only the caller that reaches 0 deletes,
    // and no member is read afterwards.
    const std::int32_t left = refCount_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

HRESULT TallomirAPO::QueryInterface(REFIID riid, void** ppv) {
    apoLog("Public QueryInterface iid=" + guidToString(riid) + (outer_ != nullptr ? " delegate" : " local"));
    // Under aggregation the outer object answers, so each interface leads back to the same
    // identity.
    if (outer_ != nullptr) return outer_->QueryInterface(riid, ppv);
    return NondelegatingQueryInterface(riid, ppv);
}

ULONG TallomirAPO::AddRef() {
    apoLog(outer_ != nullptr ? "Public AddRef delegate" : "Public AddRef local");
    const std::int32_t own = refCount_.fetch_add(1) + 1;
    if (outer_ != nullptr) return outer_->AddRef();
    return static_cast<ULONG>(own);
}

ULONG TallomirAPO::Release() {
    apoLog(outer_ != nullptr ? "Public Release delegate" : "Public Release local");
    if (outer_ != nullptr) {
        // The outer goes first. Its Release may destroy it and drop the inner unknown's reference;
        // the reference held by this pointer keeps the object alive until the next line. With own
        // count 2, that leaves 1, then 0.
        const ULONG outerResult = outer_->Release();
        NondelegatingRelease();
        return outerResult;
    }
    return NondelegatingRelease();
}

}  // namespace tallomir::apo
