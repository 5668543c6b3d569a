/*
 * Hands both conversions to the platform's lenient converters, so malformed text is converted
 * rather than refused.
 */
#include "tallomir/windows/endpoint_platform/configurator_strings.hpp"

#include "platform/text.hpp"

namespace tallomir::windows {

std::string narrowUtf8(std::u16string_view text) { return platform::utf16ToUtf8Lenient(text); }

std::u16string widenUtf8(std::string_view text) { return platform::utf8ToUtf16Lenient(text); }

}  // namespace tallomir::windows
