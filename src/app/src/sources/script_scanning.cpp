#include "sources/script_scanning.hpp"

namespace zemb {

namespace {

bool isQuote(char c) { return c == '"' || c == '\''; }

// White space as script patterns know it.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
    if (at + word.size() > text.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lowerAscii(text[at + i]) != word[i]) return false;
    }
    return true;
}

bool containsNoCase(std::string_view text, std::string_view word) {
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        if (startsWithNoCase(text, i, word)) return true;
    }
    return false;
}

std::size_t skipSpaces(std::string_view text, std::size_t at) {
    while (at < text.size() && isSpace(text[at])) ++at;
    return at;
}

} // namespace

std::string stripScriptComments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            out += c;
            if (c == '\\' && i + 1 < text.size()) {
                out += text[++i];
            } else if (c == quote) {
                quote = 0;
            }
            continue;
        }
        if (c == '"' || c == '\'' || c == '`') {
            quote = c;
            out += c;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            out += ' ';
            const std::size_t end = text.find('\n', i + 2);
            if (end == std::string_view::npos) break;
            i = end - 1;  // the line feed itself is copied next
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            out += ' ';
            const std::size_t end = text.find("*/", i + 2);
            const std::size_t stop = end == std::string_view::npos ? text.size() : end;
            for (std::size_t k = i + 2; k < stop; ++k) {
                if (text[k] == '\n') out += '\n';
            }
            if (end == std::string_view::npos) break;
            i = end + 1;
        } else {
            out += c;
        }
    }
    return out;
}

std::string configValue(std::string_view text, std::string_view key) {
    if (key.empty()) return {};
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        if (at > 0) {
            const char before = text[at - 1];
            if (!isSpace(before) && before != ',' && before != ';') continue;
        }
        std::size_t i = skipSpaces(text, at + key.size());
        if (i >= text.size() || (text[i] != '=' && text[i] != ':')) continue;
        i = skipSpaces(text, i + 1);
        if (i >= text.size() || !isQuote(text[i])) continue;
        const std::size_t start = i + 1;
        std::size_t end = start;
        while (end < text.size() && !isQuote(text[end]) && text[end] != '\r' && text[end] != '\n') ++end;
        if (end < text.size() && isQuote(text[end])) return std::string(text.substr(start, end - start));
    }
    return {};
}

std::vector<std::string> quotedStrings(std::string_view listText) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < listText.size()) {
        if (!isQuote(listText[i])) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < listText.size() && !isQuote(listText[end])) ++end;
        if (end >= listText.size()) break;
        if (end == i + 1) {
            // An empty quoted text: its closing quote may open the next match.
            i = end;
            continue;
        }
        out.emplace_back(listText.substr(i + 1, end - i - 1));
        i = end + 1;
    }
    return out;
}

std::vector<std::string> configScriptReferences(std::string_view page) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        std::size_t tag = std::string_view::npos;
        for (std::size_t i = page.find('<', from); i != std::string_view::npos; i = page.find('<', i + 1)) {
            if (startsWithNoCase(page, i + 1, "script")) {
                tag = i;
                break;
            }
        }
        if (tag == std::string_view::npos) break;
        const std::size_t attributes = tag + 7;
        std::size_t tagEnd = page.find('>', attributes);
        if (tagEnd == std::string_view::npos) tagEnd = page.size();
        // The last "src" of the tag whose quoted value names a config script wins, as a greedy
        // attribute run would choose. Values of successive candidates do not overlap, so the
        // walk stays linear.
        std::size_t matchEnd = std::string_view::npos;
        for (std::size_t p = tagEnd; p-- > attributes;) {
            if (!startsWithNoCase(page, p, "src")) continue;
            std::size_t i = skipSpaces(page, p + 3);
            if (i >= page.size() || page[i] != '=') continue;
            i = skipSpaces(page, i + 1);
            if (i >= page.size() || !isQuote(page[i])) continue;
            const std::size_t start = i + 1;
            std::size_t end = start;
            while (end < page.size() && !isQuote(page[end])) ++end;
            if (end >= page.size()) continue;
            const std::string_view value = page.substr(start, end - start);
            if (value.size() < 3 || !startsWithNoCase(value, value.size() - 3, ".js")) continue;
            if (!containsNoCase(value.substr(0, value.size() - 3), "config")) continue;
            out.emplace_back(value);
            matchEnd = end + 1;
            break;
        }
        // Any later tag that starts before this one ends could only find the same candidates.
        from = matchEnd == std::string_view::npos ? tagEnd : std::max(matchEnd, tagEnd);
        if (from >= page.size()) break;
    }
    return out;
}

} // namespace zemb
