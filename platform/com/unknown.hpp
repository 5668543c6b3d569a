#pragma once
// IUnknown and IClassFactory: the binary interfaces every in-process object and class factory
// offers. Slots are in the Windows order; there are no virtual destructors (they would add
// slots), so an object is only ever destroyed by its own Release.
#include "platform/com/guid.hpp"
#include "platform/errors.hpp"

#include <cstdint>

namespace platform::com {

using ULONG = std::uint32_t;
using BOOL = std::int32_t;

inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;  // slot 0
    virtual ULONG AddRef() = 0;                                   // slot 1
    virtual ULONG Release() = 0;                                  // slot 2

protected:
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;  // slot 3
    virtual HRESULT LockServer(BOOL lock) = 0;                                     // slot 4

protected:
    ~IClassFactory() = default;
};

// The exported entry points of an in-process server.
using DllGetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID riid, void** ppv);
using DllCanUnloadNowFunction = HRESULT (*)();

}  // namespace platform::com
