#pragma once
// The configurator's two text conversions between its wide texts (UTF-16) and UTF-8. Both are
// lenient: a unit or byte sequence that has no form in the other encoding becomes U+FFFD.
//
// Threads: pure; any thread.

#include <string>
#include <string_view>

namespace tallomir::windows {

std::string narrowUtf8(std::u16string_view text);
std::u16string widenUtf8(std::string_view text);

}  // namespace tallomir::windows
