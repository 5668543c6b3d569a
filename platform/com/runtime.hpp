#pragma once
// The COM runtime a process needs for in-process objects: apartments per thread
// (CoInitializeEx / CoUninitialize), task memory (CoTaskMemAlloc / CoTaskMemFree) and object
// creation through the registry (CoCreateInstance): the key InprocServer32 under
// HKLM\SOFTWARE\Classes\CLSID\{clsid} names the library, which is loaded once and asked for its class factory through
// its exported DllGetClassObject. CoFreeUnusedLibraries unloads libraries whose DllCanUnloadNow
// says S_OK.
#include "platform/com/unknown.hpp"

#include <cstddef>
#include <filesystem>
#include <string>

namespace platform::com {

inline constexpr std::uint32_t COINIT_MULTITHREADED = 0x0;
inline constexpr std::uint32_t COINIT_APARTMENTTHREADED = 0x2;
inline constexpr std::uint32_t CLSCTX_INPROC_SERVER = 0x1;

// Enters the calling thread into an apartment: S_OK the first time, S_FALSE when it is already in
// one of the same model (each success needs its CoUninitialize), RPC_E_CHANGED_MODE for the other
// model.
HRESULT CoInitializeEx(void* reserved, std::uint32_t model);
// Leaves once; the thread's apartment ends with its last CoUninitialize.
void CoUninitialize();

void* CoTaskMemAlloc(std::size_t bytes);
void CoTaskMemFree(void* block);

// Creates an object of a registered in-process class: CO_E_NOTINITIALIZED outside an
// apartment, REGDB_E_CLASSNOTREG when the class has no InprocServer32 entry, the library's
// loading error as an HRESULT (126, 193, 127 when it exports no DllGetClassObject), or the
// factory's own result.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, std::uint32_t context, REFIID riid, void** ppv);

// CoGetClassObject for an in-process class, with the same errors as CoCreateInstance.
HRESULT CoGetClassObject(REFCLSID clsid, std::uint32_t context, REFIID riid, void** ppv);

// Unloads the libraries whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// Registers an in-process class under HKLM (what a library's installer does): the library path as
// the default value of InprocServer32 and the threading model. Needs an administrator's token.
// For tests.
Status registerInprocServer(REFCLSID clsid, const std::filesystem::path& library,
                            const std::string& threadingModel = "Both");

}  // namespace platform::com
