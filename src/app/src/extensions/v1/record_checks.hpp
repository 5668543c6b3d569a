#pragma once
// Small checks every capability runs on what a module hands over: the size-and-version header,
// identifier and text views, finite numbers and all-zero byte runs.
#include "extensions/v1/extension_interface.hpp"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace zemb::extensions::v1 {

// Not null, `size` at least what we know, `version` 1.
template <typename Record>
bool headerAccepts(const Record* record, std::uint32_t knownSize = sizeof(Record)) {
    return record != nullptr && record->size >= knownSize && record->version == 1;
}

// The bytes of a view; a null `data` reads as empty.
inline std::string_view viewText(const ZEMBStringViewV1& view) {
    return view.data == nullptr ? std::string_view{} : std::string_view(view.data, view.size);
}

// An identifier: data not null, size not 0, no NUL.
inline bool isIdentifier(const ZEMBStringViewV1* view) {
    return view != nullptr && view->data != nullptr && view->size != 0 &&
           std::memchr(view->data, 0, view->size) == nullptr;
}

// A view within `maxBytes`; empty only when allowed; data not null when size is not 0.
inline bool isTextWithin(const ZEMBStringViewV1& view, std::uint32_t maxBytes, bool allowEmpty) {
    if (view.size > maxBytes) return false;
    if (view.size == 0) return allowEmpty;
    return view.data != nullptr;
}

// A float whose exponent bits are not all ones.
inline bool isFiniteFloat(float value) { return std::isfinite(value); }

inline bool allZero(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

}  // namespace zemb::extensions::v1
