/*
 * Turns the bytes of a simple RTF document into plain UTF-8 text in one pass. rtfToText walks the
 * input with one index and keeps a stack with a flag for each open group that tells whether its
 * text is dropped. Escaped bytes go through hexDigit and fromCodePage1252, while other characters
 * are copied as they are. Damaged input raises no error: stray braces, cut-off escapes and unknown
 * control words are passed over.
 */
#include "rtf_text.hpp"

#include <cctype>
#include <cstddef>
#include <vector>

namespace zemb::setup {

namespace {

// Windows-1252 as UTF-8 (the range 0x80–0x9F differs from Latin-1).
std::string fromCodePage1252(unsigned char c) {
    static const char16_t kHigh[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                       0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    // Outside 0x80 to 0x9F the byte is its own code point: 0xE9 takes the two-byte form and gives
    // C3 A9.
    const char32_t code = (c >= 0x80 && c < 0xA0) ? kHigh[c - 0x80] : c;
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// The value of one hexadecimal digit, or -1.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string rtfToText(std::string_view rtf) {
    std::string out;
    std::vector<bool> skipping{false};  // per group: its text is not shown
    for (std::size_t i = 0; i < rtf.size(); ++i) {
        const char c = rtf[i];
        if (c == '{') {
            // An inner group inherits the flag, so whatever is nested in a skipped group stays
            // hidden.
            skipping.push_back(skipping.back());
            continue;
        }
        if (c == '}') {
            // The bottom entry stays, so back() is valid even after a surplus closing brace.
            if (skipping.size() > 1) skipping.pop_back();
            continue;
        }
        if (c == '\r' || c == '\n') continue;
        if (c != '\\') {
            if (!skipping.back()) out += c;
            continue;
        }
        if (i + 1 >= rtf.size()) break;
        const char next = rtf[i + 1];
        if (next == '\\' || next == '{' || next == '}') {
            if (!skipping.back()) out += next;
            ++i;
            continue;
        }
        if (next == '*') {
            skipping.back() = true;
            ++i;
            continue;
        }
        if (next == '\'') {
            // A damaged escape (not two hexadecimal digits) is dropped; the text after it stays.
            const int high = i + 2 < rtf.size() ? hexDigit(rtf[i + 2]) : -1;
            const int low = i + 3 < rtf.size() ? hexDigit(rtf[i + 3]) : -1;
            if (high < 0 || low < 0) {
                ++i;
                continue;
            }
            if (!skipping.back()) out += fromCodePage1252(static_cast<unsigned char>(high * 16 + low));
            // With the loop's own step this passes four characters: backslash, quote and two
            // digits.
            i += 3;
            continue;
        }
        std::size_t end = i + 1;
        while (end < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[end]))) ++end;
        const std::string word(rtf.substr(i + 1, end - i - 1));
        if (end < rtf.size() && (rtf[end] == '-' || std::isdigit(static_cast<unsigned char>(rtf[end])))) {
            ++end;
            while (end < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[end]))) ++end;
        }
        if (end < rtf.size() && rtf[end] == ' ') ++end;  // the delimiter belongs to the word
        // The loop adds one. In "\fs24 Hi" end points at H, so i rests on the space before it.
        i = end - 1;
        // The flag holds until the closing brace of the group pops it.
        if (word == "fonttbl" || word == "colortbl" || word == "stylesheet" || word == "info") skipping.back() = true;
        if (skipping.back()) continue;
        // Whole words are compared, so \pard does not break a line.
        if (word == "par" || word == "line") out += '\n';
        else if (word == "tab") out += '\t';
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace zemb::setup
