#include "native_ui/web_view/web_view_text.hpp"

#include <cstdint>
#include <cstdio>

namespace native_ui {

namespace {

bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string withHresult(std::string_view text, platform::HRESULT code) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%X", static_cast<unsigned>(static_cast<std::uint32_t>(code)));
    std::string out(text);
    out += " (0x";
    out += digits;
    out += ')';
    return out;
}

std::string trimAsciiSpace(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isCSpace(text[begin])) ++begin;
    while (end > begin && isCSpace(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lowerAscii(text[i]) != lowerAscii(prefix[i])) return false;
    }
    return true;
}

bool isHttpUrl(std::string_view text) {
    const std::string trimmed = trimAsciiSpace(text);
    return startsWithNoCase(trimmed, "https://") || startsWithNoCase(trimmed, "http://");
}

}  // namespace native_ui
