/*
 * Presents a list of audio endpoints as reference-counted COM objects. The collection makes a
 * Device for each Item call, and a Device makes a PropertyStore for each OpenPropertyStore call,
 * so every object handed out is new and carries one reference that its caller has to release.
 * Devices pass state queries on to their endpoint, while a property store works from values copied
 * when it was opened. Strings and blobs are returned in task memory, which the caller frees.
 */
#include "platform/audio_device_collection.hpp"

#include "platform/com/guid.hpp"
#include "platform/com/runtime.hpp"
#include "platform/registry.hpp"
#include "platform/text.hpp"

#include <atomic>
#include <cstring>
#include <optional>

namespace platform {
namespace {

using namespace com;

// Reference counting shared by the objects below; each answers for its own interfaces.
template <typename Self>
class Counted {
public:
    // Gives the new count, as AddRef does; the count starts at 1 for whoever created the object.
    ULONG addReference() { return ++references_; }
    ULONG releaseReference(Self* self) {
        // The count is kept in a local because this counter is a member of self and is gone after
        // the delete.
        const ULONG left = --references_;
        if (left == 0) delete self;
        return left;
    }

private:
    std::atomic<ULONG> references_{1};
};

// QueryInterface of an object that answers for IUnknown and one interface of its own.
template <typename Interface>
HRESULT answerOwnInterface(Interface* self, REFIID riid, REFIID own, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The out pointer is already null here, so a refused interface leaves the caller with null
    // rather than a stale pointer.
    if (riid != IID_IUnknown && riid != own) return E_NOINTERFACE;
    *ppv = self;
    self->AddRef();
    return S_OK;
}

// "{fmtid},pid" as the registry names a property.
std::optional<PROPERTYKEY> propertyKeyOf(const std::string& name) {
    // Splits at the last comma, so a braced GUID followed by ",14" gives that GUID and pid 14.
    // Names of another form give nothing.
    const auto comma = name.rfind(',');
    if (comma == std::string::npos) return std::nullopt;
    auto fmtid = parseGuid(std::string_view(name).substr(0, comma));
    const std::string number = name.substr(comma + 1);
    // At most 10 digits and nothing else, so stoull below can neither throw nor overflow. Ten
    // digits can still pass 32 bits, as 4294967296 does, which the next check catches.
    if (!fmtid || number.empty() || number.size() > 10 || number.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long long pid = std::stoull(number);
    if (pid > 0xFFFFFFFFull) return std::nullopt;
    return PROPERTYKEY{*fmtid, static_cast<std::uint32_t>(pid)};
}

// Copies bytes into memory from CoTaskMemAlloc and adds extraZeros zero bytes, 2 of them for a
// UTF-16 terminator. Gives null when the allocation fails; otherwise the caller owns the memory.
template <typename T>
T* copyToTaskMemory(const std::uint8_t* bytes, std::size_t size, std::size_t extraZeros) {
    auto* memory = static_cast<std::uint8_t*>(CoTaskMemAlloc(size + extraZeros));
    if (!memory) return nullptr;
    if (size) std::memcpy(memory, bytes, size);
    std::memset(memory + size, 0, extraZeros);
    return reinterpret_cast<T*>(memory);
}

class PropertyStore final : public IPropertyStore {
public:
    explicit PropertyStore(EndpointPropertyStore store) {
        // keys_ and values_ grow together, so one index serves both. Values whose names are not
        // property keys are left out, and GetCount can therefore be lower than the count of the
        // underlying store.
        for (std::uint32_t i = 0; i < store.count(); ++i)
            if (auto key = propertyKeyOf(store.nameAt(i))) {
                keys_.push_back(*key);
                values_.push_back(*store.value(store.nameAt(i)));
            }
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return answerOwnInterface<IPropertyStore>(this, riid, IID_IPropertyStore, ppv);
    }
    ULONG AddRef() override { return count_.addReference(); }
    ULONG Release() override { return count_.releaseReference(this); }
    HRESULT GetCount(std::uint32_t* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<std::uint32_t>(keys_.size());
        return S_OK;
    }
    HRESULT GetAt(std::uint32_t index, PROPERTYKEY* key) override {
        if (!key) return E_POINTER;
        if (index >= keys_.size()) return E_INVALIDARG;
        *key = keys_[index];
        return S_OK;
    }
    // Strings as VT_LPWSTR, double-words as VT_UI4, anything else as VT_BLOB; a missing key is VT_EMPTY.
    HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) override {
        // The caller's PROPVARIANT is overwritten without being cleared, so it must not own memory
        // on entry.
        if (!value) return E_POINTER;
        *value = PROPVARIANT{};
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            if (keys_[i].fmtid != key.fmtid || keys_[i].pid != key.pid) continue;
            const auto& property = values_[i];
            if (property.type == REG_SZ || property.type == REG_EXPAND_SZ) {
                // An odd trailing byte is dropped, 7 bytes becoming 6, and the two added zeros end
                // the string even when the registry data has no terminator.
                value->pwszVal =
                    copyToTaskMemory<char16_t>(property.bytes.data(), property.bytes.size() & ~std::size_t{1}, 2);
                // The tag tells the caller which union member to read and what to free.
                value->vt = VT_LPWSTR;
            } else if (property.type == REG_DWORD && property.bytes.size() == 4) {
                std::memcpy(&value->ulVal, property.bytes.data(), 4);
                value->vt = VT_UI4;
            } else {
                value->blob.pBlobData = copyToTaskMemory<std::uint8_t>(property.bytes.data(), property.bytes.size(), 0);
                value->blob.cbSize = static_cast<std::uint32_t>(property.bytes.size());
                value->vt = VT_BLOB;
            }
            // VT_UI4 is tested first because it allocates nothing, and a value of 0 would
            // otherwise look like a null pointer.
            return value->vt == VT_UI4 || value->pwszVal ? S_OK : E_OUTOFMEMORY;
        }
        return S_OK;
    }
    HRESULT SetValue(const PROPERTYKEY&, const PROPVARIANT&) override { return STG_E_ACCESSDENIED; }
    HRESULT Commit() override { return STG_E_ACCESSDENIED; }

private:
    // Private, so that the object can't be put on the stack or deleted directly; the friend
    // declaration lets Counted delete it on the last Release.
    ~PropertyStore() = default;
    friend class Counted<PropertyStore>;
    Counted<PropertyStore> count_;
    std::vector<PROPERTYKEY> keys_;
    std::vector<EndpointProperty> values_;
};

// One object with two interfaces, whose single count serves both. The casts in QueryInterface pick
// the right base pointer, and IUnknown is answered through IMMDevice each time, so its pointer
// stays the same for the object's whole life, as COM identity requires.
class Device final : public IMMDevice, public IMMEndpoint {
public:
    explicit Device(AudioEndpoint endpoint) : endpoint_(std::move(endpoint)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IMMDevice)
            *ppv = static_cast<IMMDevice*>(this);
        else if (riid == IID_IMMEndpoint)
            *ppv = static_cast<IMMEndpoint*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return count_.addReference(); }
    ULONG Release() override { return count_.releaseReference(this); }
    HRESULT Activate(REFIID, std::uint32_t, void*, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT OpenPropertyStore(std::uint32_t, IPropertyStore** store) override {
        if (!store) return E_POINTER;
        *store = nullptr;
        // Opened anew on each call, so a store shows the values as of its own opening. The access
        // mode is not looked at.
        auto properties = endpoint_.openPropertyStore();
        if (!properties) return hresultFromWin32(properties.code());
        *store = new PropertyStore(std::move(*properties));
        return S_OK;
    }
    HRESULT GetId(char16_t** id) override {
        if (!id) return E_POINTER;
        const auto text = utf8ToUtf16Lenient(endpoint_.id());
        *id = copyToTaskMemory<char16_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size() * 2, 2);
        return *id ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetState(std::uint32_t* state) override {
        if (!state) return E_POINTER;
        // Asked of the endpoint on each call, so a device object that is kept around reports a
        // later change of state.
        auto current = endpoint_.state();
        if (!current) return hresultFromWin32(current.code());
        *state = *current;
        return S_OK;
    }
    HRESULT GetDataFlow(std::uint32_t* flow) override {
        if (!flow) return E_POINTER;
        *flow = endpoint_.flow() == eCapture ? eCaptureFlow : eRenderFlow;
        return S_OK;
    }

private:
    ~Device() = default;
    friend class Counted<Device>;
    Counted<Device> count_;
    AudioEndpoint endpoint_;
};

class DeviceCollection final : public IMMDeviceCollection {
public:
    explicit DeviceCollection(std::vector<AudioEndpoint> endpoints) : endpoints_(std::move(endpoints)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return answerOwnInterface<IMMDeviceCollection>(this, riid, IID_IMMDeviceCollection, ppv);
    }
    ULONG AddRef() override { return count_.addReference(); }
    ULONG Release() override { return count_.releaseReference(this); }
    HRESULT GetCount(std::uint32_t* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<std::uint32_t>(endpoints_.size());
        return S_OK;
    }
    HRESULT Item(std::uint32_t index, IMMDevice** device) override {
        if (!device) return E_POINTER;
        *device = nullptr;
        // Two calls with the same index give two separate Device objects, so compare devices by id
        // and not by pointer.
        if (index >= endpoints_.size()) return E_INVALIDARG;
        *device = new Device(endpoints_[index]);
        return S_OK;
    }

private:
    ~DeviceCollection() = default;
    friend class Counted<DeviceCollection>;
    Counted<DeviceCollection> count_;
    std::vector<AudioEndpoint> endpoints_;
};

}  // namespace

IMMDeviceCollection* createAudioDeviceCollection(const std::vector<AudioEndpoint>& endpoints) {
    // The vector is copied, so the caller's list may change or go away while the collection lives.
    return new DeviceCollection(endpoints);
}

}  // namespace platform
