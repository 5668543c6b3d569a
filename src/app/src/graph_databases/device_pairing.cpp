#include "graph_databases/device_pairing.hpp"

#include "sources/source_identity.hpp"

#include <functional>
#include <nlohmann/json.hpp>

namespace zemb {

namespace {

bool isAsciiLetterOrDigit(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Replaces, left to right and without overlap, every word that `word` recognises (standing at
// the start or after a space, and followed by the end or a space, that space included) by one
// space. `word` returns where the word ends, or npos.
std::string replaceStandaloneWords(const std::string& text,
                                   const std::function<std::size_t(const std::string&, std::size_t)>& word) {
    const auto wordEndAt = [&](std::size_t start) -> std::size_t {
        const std::size_t end = word(text, start);
        if (end == std::string::npos) return std::string::npos;
        if (end == text.size()) return end;
        return text[end] == ' ' ? end + 1 : std::string::npos;
    };
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = std::string::npos;
        if (i == 0) end = wordEndAt(0);
        if (end == std::string::npos && text[i] == ' ') end = wordEndAt(i + 1);
        if (end != std::string::npos) {
            out += ' ';
            i = end;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// "l" or "r", optionally followed by 1 to 3, as a word of its own.
std::size_t channelWordEnd(const std::string& text, std::size_t at) {
    if (at >= text.size() || (text[at] != 'l' && text[at] != 'r')) return std::string::npos;
    const std::size_t withDigit = at + 2;
    if (at + 1 < text.size() && text[at + 1] >= '1' && text[at + 1] <= '3' &&
        (withDigit == text.size() || text[withDigit] == ' ')) {
        return withDigit;
    }
    return at + 1;
}

// "sample", "unit" or "set", a space and a number.
std::size_t sampleWordEnd(const std::string& text, std::size_t at) {
    for (std::string_view word : {"sample", "unit", "set"}) {
        if (text.compare(at, word.size(), word) != 0) continue;
        std::size_t i = at + word.size();
        if (i >= text.size() || text[i] != ' ') return std::string::npos;
        const std::size_t digits = ++i;
        while (i < text.size() && isDigit(text[i])) ++i;
        return i > digits ? i : std::string::npos;
    }
    return std::string::npos;
}

}  // namespace

std::string normalizeNameText(std::string_view text) {
    std::string spaced;
    spaced.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 128 || isAsciiLetterOrDigit(byte) || c == '+' || c == '-') {
            spaced += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        } else {
            spaced += ' ';
        }
    }
    std::string out;
    for (const char c : spaced) {
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += c;
    }
    return trimWhitespace(out);
}

std::string deviceIdentityOf(const CatalogEntry& entry) {
    const std::string brand = normalizeNameText(entry.brand);
    const std::string model = normalizeNameText(entry.model);
    if (model.rfind(brand + " ", 0) == 0) return model;
    return trimWhitespace(brand + " " + model);
}

std::string normalizeDeviceName(const CatalogEntry& entry) {
    std::string variant = normalizeNameText(entry.variantLabel);
    if (variant.empty()) {
        std::string stem = normalizeNameText(entry.fileStem);
        const std::string model = normalizeNameText(entry.model);
        const std::string brand = normalizeNameText(entry.brand);
        if (stem.rfind(brand + " ", 0) == 0) stem = trimWhitespace(stem.substr(brand.size() + 1));
        if (stem.rfind(model, 0) == 0) {
            variant = trimWhitespace(stem.substr(model.size()));
        } else if (stem != normalizeNameText(entry.brand + " " + entry.model)) {
            variant = stem;
        }
    }
    variant = replaceStandaloneWords(variant, channelWordEnd);
    variant = replaceStandaloneWords(variant, sampleWordEnd);
    variant = trimWhitespace(variant);
    if (variant == "default" || variant == "stock" || variant == "normal" || variant == "standard") variant.clear();
    return variant;
}

}  // namespace zemb
