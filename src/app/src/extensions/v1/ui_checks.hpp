/*
 * Small predicates that the canvas operations combine with && to accept or refuse a module's
 * arguments before acting on them.
 */
#pragma once
// Argument checks shared by the UI operations.
#include "extensions/v1/record_checks.hpp"
#include "extensions/v1/ui_service.hpp"

namespace zemb::extensions::v1 {

inline bool uiIdentifier(const ZEMBStringViewV1* view) {
    return view != nullptr && isTextWithin(*view, kUiIdentifierBytes, false);
}
inline bool uiIdentifier(const ZEMBStringViewV1& view) { return isTextWithin(view, kUiIdentifierBytes, false); }
inline bool uiText(const ZEMBStringViewV1& view, bool allowEmpty) { return isTextWithin(view, kUiTextBytes, allowEmpty); }
inline bool uiText(const ZEMBStringViewV1* view, bool allowEmpty) { return view != nullptr && uiText(*view, allowEmpty); }
// The finite test is needed because positive infinity would pass the comparison alone.
inline bool finiteNonNegative(float value) { return isFiniteFloat(value) && value >= 0.0f; }
inline bool finitePositive(float value) { return isFiniteFloat(value) && value > 0.0f; }
// Flags travel as 32-bit numbers, so 2 is refused instead of counting as true.
inline bool flagValue(std::uint32_t value) { return value <= 1; }
inline bool colorRole(std::uint32_t role) { return role <= 7; }

}  // namespace zemb::extensions::v1
