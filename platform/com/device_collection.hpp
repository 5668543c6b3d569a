#pragma once
// The device objects an audio engine hands a processing object in its init record, declared from
// what the object's code uses: the collection (IMMDeviceCollection), each device (IMMDevice: its
// id and property store), its endpoint side (IMMEndpoint: the data flow) and the read-only
// property store (IPropertyStore) with its keys and variants. Slots are in the Windows order;
// records in the 64-bit byte layout, with a check on every size and offset that matters.
#include "platform/com/unknown.hpp"

#include <cstddef>
#include <cstdint>

namespace platform::com {

inline constexpr IID IID_IMMDeviceCollection{
    0x0BD7A1BE, 0x7A1A, 0x44DB, {0x83, 0x97, 0xCC, 0x53, 0x92, 0x38, 0x7B, 0x5E}};
inline constexpr IID IID_IMMDevice{0xD666063F, 0x1587, 0x4E43, {0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F}};
inline constexpr IID IID_IMMEndpoint{0x1BE09788, 0x6894, 0x4089, {0x85, 0x86, 0x9A, 0x2A, 0x6C, 0x26, 0x5A, 0xC5}};
inline constexpr IID IID_IPropertyStore{0x886D8EEB, 0x8CF2, 0x4446, {0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99}};

inline constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);
inline constexpr std::uint32_t STGM_READ = 0;

// ---------------------------------------------------------------------------------------------
// Property keys and values
// ---------------------------------------------------------------------------------------------

struct PROPERTYKEY {
    GUID fmtid;
    std::uint32_t pid;
};
static_assert(sizeof(PROPERTYKEY) == 20 && offsetof(PROPERTYKEY, pid) == 16);

enum : std::uint16_t { VT_EMPTY = 0, VT_UI4 = 19, VT_LPWSTR = 31, VT_BLOB = 65 };

// A value; the store allocates strings and blobs with CoTaskMemAlloc, PropVariantClear frees them.
struct PROPVARIANT {
    std::uint16_t vt;
    std::uint16_t wReserved1, wReserved2, wReserved3;
    union {
        std::uint32_t ulVal;  // VT_UI4
        char16_t* pwszVal;    // VT_LPWSTR, terminated
        struct {
            std::uint32_t cbSize;
            std::uint8_t* pBlobData;
        } blob;  // VT_BLOB
    };
};
static_assert(sizeof(PROPVARIANT) == 24);
static_assert(offsetof(PROPVARIANT, ulVal) == 8 && offsetof(PROPVARIANT, pwszVal) == 8);
static_assert(offsetof(PROPVARIANT, blob.pBlobData) == 16);

// Frees what a value holds and makes it empty.
HRESULT PropVariantClear(PROPVARIANT* value);

// ---------------------------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------------------------

class IPropertyStore : public IUnknown {
public:
    virtual HRESULT GetCount(std::uint32_t* count) = 0;                              // slot 3
    virtual HRESULT GetAt(std::uint32_t index, PROPERTYKEY* key) = 0;                // slot 4
    virtual HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) = 0;        // slot 5
    virtual HRESULT SetValue(const PROPERTYKEY& key, const PROPVARIANT& value) = 0;  // slot 6
    virtual HRESULT Commit() = 0;                                                    // slot 7

protected:
    ~IPropertyStore() = default;
};

enum EDataFlowValue : std::uint32_t { eRenderFlow = 0, eCaptureFlow = 1 };

class IMMDevice : public IUnknown {
public:
    virtual HRESULT Activate(REFIID iid, std::uint32_t context, void* parameters, void** object) = 0;  // slot 3
    virtual HRESULT OpenPropertyStore(std::uint32_t access, IPropertyStore** store) = 0;               // slot 4
    // The id in task memory (CoTaskMemFree), UTF-16 and terminated.
    virtual HRESULT GetId(char16_t** id) = 0;            // slot 5
    virtual HRESULT GetState(std::uint32_t* state) = 0;  // slot 6

protected:
    ~IMMDevice() = default;
};

class IMMEndpoint : public IUnknown {
public:
    virtual HRESULT GetDataFlow(std::uint32_t* flow) = 0;  // slot 3: eRenderFlow or eCaptureFlow

protected:
    ~IMMEndpoint() = default;
};

class IMMDeviceCollection : public IUnknown {
public:
    virtual HRESULT GetCount(std::uint32_t* count) = 0;                 // slot 3
    virtual HRESULT Item(std::uint32_t index, IMMDevice** device) = 0;  // slot 4

protected:
    ~IMMDeviceCollection() = default;
};

}  // namespace platform::com
