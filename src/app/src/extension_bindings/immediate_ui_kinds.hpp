#pragma once
// What the interpreter's source files share: result codes, the option-bit and
// enumeration maps and the command groups outside the main dispatch.
#include "extensions/v1/extension_interface.hpp"
#include "ui/theme.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

namespace zemb::immediate_ui {

inline constexpr ZEMBResult kDone = ZEMB_RESULT_OK;
inline constexpr ZEMBResult kBadInput = ZEMB_RESULT_INVALID_ARGUMENT;
inline constexpr ZEMBResult kUnsupported = ZEMB_RESULT_UNAVAILABLE;  // 3
inline constexpr ZEMBResult kTooSmall = ZEMB_RESULT_FAILED;          // 5

using BitMap = std::initializer_list<std::pair<std::uint32_t, int>>;

// The union of the library values of the bits in `bits`; nothing when a bit is not in `map`.
std::optional<int> mapBits(std::uint64_t bits, BitMap map);

// Slider options (AlwaysClamp, Logarithmic), shared with the drag-field record.
std::optional<int> sliderFlags(std::uint64_t bits);

// A font role's own text colour, else the theme's primary text colour.
std::uint32_t roleTextColour(const Theme& theme, FontRole role);

// An owned, NUL-terminated copy of a view (null data reads as empty).
std::string ownedText(const ZEMBStringViewV1& view);

// Kinds 180-190 and 194: the program's themed widgets.
ZEMBResult runThemedWidget(const Theme& theme, ZEMBImmediateUiCommandV1& c);
// Kinds 197 and 198: theme fonts and their text colours.
ZEMBResult pushThemeFont(const Theme& theme, ZEMBImmediateUiCommandV1& c);
ZEMBResult popThemeFont();
// Kind 195: the program's context menu at the pointer, answered on the choosing click through a
// replay of the gesture that opened it (context_menu_replay.hpp); each owner's answer is its own.
ZEMBResult runContextMenu(ZEMBImmediateUiCommandV1& c, std::size_t owner);

}  // namespace zemb::immediate_ui
