#pragma once
// UTF-16 <-> UTF-8 conversion, for the places where text is compared or exchanged as UTF-16
// (registry string values, the processing object's binary interface).
//
// Strict conversions refuse malformed input with ERROR_NO_UNICODE_TRANSLATION (1113), as the
// Windows conversions do when asked to fail on invalid characters. Lenient conversions replace
// each malformed piece with U+FFFD: an unpaired surrogate, or in UTF-8 the longest start of a
// valid sequence (at least one byte).
#include "platform/errors.hpp"

#include <string>
#include <string_view>

namespace platform {

Result<std::string> utf16ToUtf8Strict(std::u16string_view text);
std::string utf16ToUtf8Lenient(std::u16string_view text);

Result<std::u16string> utf8ToUtf16Strict(std::string_view text);
std::u16string utf8ToUtf16Lenient(std::string_view text);

}  // namespace platform
