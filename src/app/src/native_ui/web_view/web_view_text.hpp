#pragma once
// Small text helpers of the web-view panel: status texts with their HRESULT and the check that
// keeps the panel to web addresses.
#include "platform/errors.hpp"

#include <string>
#include <string_view>

namespace native_ui {

// `text` followed by " (0x" + the code in upper-case hexadecimal without leading zeros + ")".
std::string withHresult(std::string_view text, platform::HRESULT code);

// `text` without the leading and trailing bytes that isspace accepts in the C locale.
std::string trimAsciiSpace(std::string_view text);

// True when `text` starts with `prefix`, comparing bytes after tolower on both sides.
bool startsWithNoCase(std::string_view text, std::string_view prefix);

// True when the trimmed text starts with "https://" or "http://", in any case.
bool isHttpUrl(std::string_view text);

}  // namespace native_ui
