/*
 * Answers the module's COM requests for class objects and for permission to unload.
 * getClassObject() looks up the registration for a class id and wraps it in a new
 * reference-counted factory, whose CreateInstance() passes that registration to each TallomirAPO
 * it makes. Server locks are kept in a counter shared by the whole module, which canUnloadNow()
 * reads together with the count of live objects.
 */
#include "tallomir/windows/apo-runtime/class_factory.hpp"

#include "platform/com/guid.hpp"
#include "tallomir/windows/apo-runtime/apo_classes.hpp"
#include "tallomir/windows/apo-runtime/apo_log.hpp"
#include "tallomir/windows/apo-runtime/object/tallomir_apo.hpp"

#include <atomic>
#include <new>

namespace tallomir::apo {

namespace {

class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(const APO_REG_PROPERTIES* registration) : registration_(registration) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (!(riid == IID_IUnknown) && !(riid == IID_IClassFactory)) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(references_.fetch_add(1) + 1); }
    ULONG Release() override {
        const std::int32_t left = references_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        apoLog("ClassFactory::CreateInstance iid=" + guidToString(riid) +
               (outer != nullptr ? " aggregated" : " standalone"));
        // COM aggregation requires the outer object to ask for IUnknown first, since it needs the
        // inner object's own identity.
        if (outer != nullptr && !(riid == IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        auto* object = new (std::nothrow) TallomirAPO(registration_, outer);
        if (object == nullptr) return E_OUTOFMEMORY;
        // The nondelegating calls act on the object itself; with an outer object the ordinary ones
        // would go to that one. The release drops the reference held here, leaving the caller's
        // from a successful query.
        const HRESULT result = object->NondelegatingQueryInterface(riid, ppv);
        object->NondelegatingRelease();
        return result;
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock != 0)
            serverLocks().fetch_add(1);
        else
            serverLocks().fetch_sub(1);
        return S_OK;
    }

private:
    // Private, so a factory can end only through Release() deleting it.
    ~ClassFactory() = default;
    std::atomic<std::int32_t> references_{1};
    const APO_REG_PROPERTIES* registration_;
};

}  // namespace

HRESULT getClassObject(const CLSID& clsid, const IID& riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    const APO_REG_PROPERTIES* registration = registrationFor(clsid);
    if (registration == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) ClassFactory(registration);
    if (factory == nullptr) return E_OUTOFMEMORY;
    HRESULT result = E_NOINTERFACE;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        // The factory starts at 1; this makes 2 and the Release() below leaves the caller's 1. For
        // an unsupported interface the count goes from 1 to 0 and the factory is deleted.
        factory->AddRef();
        *ppv = static_cast<IClassFactory*>(factory);
        result = S_OK;
    }
    factory->Release();
    return result;
}

// Either count being nonzero gives S_FALSE, which tells COM to keep the library loaded.
HRESULT canUnloadNow() { return liveObjects().load() != 0 || serverLocks().load() != 0 ? S_FALSE : S_OK; }

}  // namespace tallomir::apo
