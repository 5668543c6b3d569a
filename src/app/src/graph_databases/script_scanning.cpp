#include "graph_databases/script_scanning.hpp"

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

}  // namespace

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

namespace {

// Position of the first case-blind occurrence of the lower-case `word` at or after `from`.
std::size_t findNoCase(std::string_view text, std::string_view word, std::size_t from) {
    for (std::size_t i = from; i + word.size() <= text.size(); ++i) {
        if (startsWithNoCase(text, i, word)) return i;
    }
    return std::string_view::npos;
}

// After `key`, white space, ":" or "=", white space: the position that follows, or npos.
std::size_t afterAssignment(std::string_view text, std::size_t keyEnd) {
    std::size_t i = skipSpaces(text, keyEnd);
    if (i >= text.size() || (text[i] != ':' && text[i] != '=')) return std::string_view::npos;
    return skipSpaces(text, i + 1);
}

bool isStatementCharacter(char c) { return c != '"' && c != '\'' && c != '<' && c != '>' && c != '\r' && c != '\n'; }

}  // namespace

std::optional<std::string> bracketedListOf(std::string_view text, std::string_view key) {
    if (key.empty()) return std::nullopt;
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        const std::size_t i = afterAssignment(text, at + key.size());
        if (i >= text.size() || text[i] != '[') continue;
        const std::size_t close = text.find(']', i + 1);
        // Without a closing bracket no later declaration can match either.
        if (close == std::string_view::npos) return std::nullopt;
        return std::string(text.substr(i + 1, close - i - 1));
    }
    return std::nullopt;
}

std::vector<std::string> bracketedListsAfterColon(std::string_view text, std::string_view key) {
    std::vector<std::string> lists;
    if (key.empty()) return lists;
    std::size_t at = text.find(key);
    while (at != std::string_view::npos) {
        std::size_t i = skipSpaces(text, at + key.size());
        if (i < text.size() && text[i] == ':') {
            i = skipSpaces(text, i + 1);
            if (i < text.size() && text[i] == '[') {
                const std::size_t close = text.find(']', i + 1);
                if (close == std::string_view::npos) break;
                lists.emplace_back(text.substr(i + 1, close - i - 1));
                at = text.find(key, close + 1);
                continue;
            }
        }
        at = text.find(key, at + 1);
    }
    return lists;
}

std::vector<std::string> diffuseFieldLists(std::string_view text) {
    std::vector<std::string> lists;
    constexpr std::string_view kLabel = "Diffuse Field";
    std::size_t at = text.find("type");
    while (at != std::string_view::npos) {
        std::size_t i = skipSpaces(text, at + 4);
        bool ok = i < text.size() && text[i] == ':';
        if (ok) i = skipSpaces(text, i + 1);
        ok = ok && i < text.size() && isQuote(text[i]) && text.substr(i + 1, kLabel.size()) == kLabel;
        if (ok) i += 1 + kLabel.size();
        ok = ok && i < text.size() && isQuote(text[i]);
        if (ok) i = skipSpaces(text, i + 1);
        ok = ok && i < text.size() && text[i] == ',';
        if (ok) i = skipSpaces(text, i + 1);
        ok = ok && text.substr(i, 5) == "files";
        if (ok) i = skipSpaces(text, i + 5);
        ok = ok && i < text.size() && text[i] == ':';
        if (ok) i = skipSpaces(text, i + 1);
        ok = ok && i < text.size() && text[i] == '[';
        if (ok) {
            const std::size_t close = text.find(']', i + 1);
            if (close == std::string_view::npos) break;
            lists.emplace_back(text.substr(i + 1, close - i - 1));
            at = text.find("type", close + 1);
            continue;
        }
        at = text.find("type", at + 1);
    }
    return lists;
}

std::optional<std::string> digitsAfter(std::string_view text, std::string_view key) {
    if (key.empty()) return std::nullopt;
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        const std::size_t i = afterAssignment(text, at + key.size());
        std::size_t end = i;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (i < text.size() && end > i) return std::string(text.substr(i, end - i));
    }
    return std::nullopt;
}

std::optional<std::string> measurementRigStatement(std::string_view text) {
    for (std::size_t at = findNoCase(text, "measured", 0); at != std::string_view::npos;
         at = findNoCase(text, "measured", at + 1)) {
        std::size_t i = at + 8;
        const std::size_t spaces = skipSpaces(text, i);
        if (spaces == i) continue;
        i = spaces;
        std::size_t wordEnd = std::string_view::npos;
        for (std::string_view word : {"with", "on", "using"}) {
            if (startsWithNoCase(text, i, word)) {
                wordEnd = i + word.size();
                break;
            }
        }
        if (wordEnd == std::string_view::npos) continue;
        std::size_t start = skipSpaces(text, wordEnd);
        if (start < text.size() && text[start] == ':') start = skipSpaces(text, start + 1);
        if (start < text.size() && isStatementCharacter(text[start])) {
            std::size_t end = start;
            while (end < text.size() && isStatementCharacter(text[end])) ++end;
            return std::string(text.substr(start, end - start));
        }
        // A pattern engine would give back a blank or the colon as the whole statement, which
        // names no rig; only a statement of nothing at all lets the search go on.
        for (std::size_t k = wordEnd; k < start && k < text.size(); ++k) {
            if (isStatementCharacter(text[k])) return std::string(1, text[k]);
        }
    }
    return std::nullopt;
}

std::optional<std::string> tipsNamedIn(std::string_view text) {
    std::size_t blockedUntil = 0;
    for (std::size_t at = findNoCase(text, "using", 0); at != std::string_view::npos;
         at = findNoCase(text, "using", at + 1)) {
        const std::size_t start = skipSpaces(text, at + 5);
        if (start == at + 5 || start >= text.size()) continue;
        // A failed earlier search already ruled out every end before the point it reached.
        if (start < blockedUntil) continue;
        std::size_t e = start + 1;
        while (e < text.size()) {
            if (text[e - 1] == '(' || text[e - 1] == ')') break;
            if (!isSpace(text[e])) {
                ++e;
                continue;
            }
            const std::size_t word = skipSpaces(text, e);
            if (startsWithNoCase(text, word, "tips")) return std::string(text.substr(start, e - start));
            e = word;  // every end inside this run of blanks meets the same next word
        }
        if (text[start] == '(' || text[start] == ')') continue;
        blockedUntil = e;
    }
    return std::nullopt;
}

}  // namespace zemb
