#include "platform/com/runtime.hpp"

#include "platform/modules.hpp"
#include "platform/registry.hpp"
#include "platform/text.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

namespace platform::com {
namespace {

struct Apartment {
    std::uint32_t model = 0;
    std::uint32_t entries = 0;  // successful CoInitializeEx calls not yet undone
};
thread_local Apartment apartment;

// Libraries loaded for in-process classes, kept until CoFreeUnusedLibraries lets them go.
std::mutex librariesMutex;
std::map<std::filesystem::path, Module>& libraries() {
    static std::map<std::filesystem::path, Module> loaded;
    return loaded;
}

std::string classKeyPath(REFCLSID clsid) { return "SOFTWARE\\Classes\\CLSID\\" + guidToString(clsid); }

// The library path of an in-process class, from the default value of its InprocServer32 key.
std::optional<std::filesystem::path> inprocServerPath(REFCLSID clsid) {
    auto key = openRegistryKey(RegistryHive::LocalMachine, classKeyPath(clsid) + "\\InprocServer32", KEY_QUERY_VALUE);
    if (!key) return std::nullopt;
    std::uint32_t type = 0, size = 0;
    if (!queryRegistryValue(*key, "", type, nullptr, size) || (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    if (!queryRegistryValue(*key, "", type, bytes.data(), size)) return std::nullopt;
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2) text += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    if (auto end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
    auto path = utf16ToUtf8Strict(text);
    if (!path || path->empty()) return std::nullopt;
    return std::filesystem::path(*path);
}

}  // namespace

HRESULT CoInitializeEx(void*, std::uint32_t model) {
    if (model != COINIT_MULTITHREADED && model != COINIT_APARTMENTTHREADED) return E_INVALIDARG;
    if (apartment.entries > 0) {
        if (apartment.model != model) return RPC_E_CHANGED_MODE;
        ++apartment.entries;
        return S_FALSE;
    }
    apartment = {model, 1};
    return S_OK;
}

void CoUninitialize() {
    if (apartment.entries > 0) --apartment.entries;
}

void* CoTaskMemAlloc(std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }
void CoTaskMemFree(void* block) { std::free(block); }

HRESULT CoGetClassObject(REFCLSID clsid, std::uint32_t context, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (apartment.entries == 0) return CO_E_NOTINITIALIZED;
    if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    const auto path = inprocServerPath(clsid);
    if (!path) return REGDB_E_CLASSNOTREG;
    DllGetClassObjectFunction getClassObject = nullptr;
    {
        std::lock_guard lock(librariesMutex);
        auto found = libraries().find(*path);
        if (found == libraries().end()) {
            auto module = loadModule(*path);
            if (!module) return hresultFromWin32(module.code());
            found = libraries().emplace(*path, std::move(*module)).first;
        }
        getClassObject = reinterpret_cast<DllGetClassObjectFunction>(found->second.symbol("DllGetClassObject"));
    }
    if (!getClassObject) return hresultFromWin32(ERROR_PROC_NOT_FOUND);
    return getClassObject(clsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, std::uint32_t context, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    const HRESULT got = CoGetClassObject(clsid, context, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (failed(got)) return got;
    const HRESULT created = factory->CreateInstance(outer, riid, ppv);
    factory->Release();
    return created;
}

void CoFreeUnusedLibraries() {
    std::lock_guard lock(librariesMutex);
    for (auto it = libraries().begin(); it != libraries().end();) {
        auto canUnload = reinterpret_cast<DllCanUnloadNowFunction>(it->second.symbol("DllCanUnloadNow"));
        if (canUnload && canUnload() == S_OK)
            it = libraries().erase(it);
        else
            ++it;
    }
}

Status registerInprocServer(REFCLSID clsid, const std::filesystem::path& library, const std::string& threadingModel) {
    auto created =
        createRegistryKey(RegistryHive::LocalMachine, classKeyPath(clsid) + "\\InprocServer32", KEY_SET_VALUE);
    if (!created) return created.status();
    if (auto status = setRegistryValue(created->key, "", REG_SZ, registryStringBytes(library.string())); !status)
        return status;
    return setRegistryValue(created->key, "ThreadingModel", REG_SZ, registryStringBytes(threadingModel));
}

}  // namespace platform::com
