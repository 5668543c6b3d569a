#pragma once
// Byte-wise text helpers of the System EQ documents and texts (ASCII only, locale-free).
#include <string>
#include <string_view>

namespace zemb {

// Without leading and trailing space, tab, line feed, vertical tab, form feed and carriage return.
std::string_view trimSpace(std::string_view text);
// "A".."Z" to upper or lower case; every other byte unchanged.
std::string upperAscii(std::string_view text);
std::string lowerAscii(std::string_view text);
bool endsWith(std::string_view text, std::string_view suffix);

}  // namespace zemb
