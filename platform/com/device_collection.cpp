#include "platform/com/device_collection.hpp"

#include "platform/com/runtime.hpp"

namespace platform::com {

HRESULT PropVariantClear(PROPVARIANT* value) {
    if (!value) return E_POINTER;
    if (value->vt == VT_LPWSTR) CoTaskMemFree(value->pwszVal);
    if (value->vt == VT_BLOB) CoTaskMemFree(value->blob.pBlobData);
    *value = PROPVARIANT{};
    return S_OK;
}

}  // namespace platform::com
