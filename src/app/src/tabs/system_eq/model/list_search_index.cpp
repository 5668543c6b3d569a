/*
 * Keeps one visible flag per list name for a typed search text, found anywhere in the name. Names
 * and text pass through the same normalization, so case and outer spaces do not matter. Changes to
 * either side lead to refilter, while repeated calls with the same input return early.
 */
#include "tabs/system_eq/model/list_search_index.hpp"

#include <cctype>

namespace zemb::system_eq {

std::string normalizeSearchText(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    std::string out = text.substr(begin, end - begin);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

void ListSearchIndex::syncNames(const std::vector<std::string>& names) {
    // FNV-1a over the count and every name followed by 0xFF, so "ab","c" and "a","bc" differ.
    std::uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](std::uint8_t byte) {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    // The count is hashed as eight bytes, lowest first.
    for (int shift = 0; shift < 64; shift += 8) mix(static_cast<std::uint8_t>(names.size() >> shift));
    for (const std::string& name : names) {
        for (const char c : name) mix(static_cast<std::uint8_t>(c));
        mix(0xFF);
    }
    // The flag lets the first call through even if the list is empty.
    if (haveNames_ && hash == namesHash_ && names.size() == names_.size()) return;
    haveNames_ = true;
    namesHash_ = hash;
    names_.clear();
    names_.reserve(names.size());
    for (const std::string& name : names) names_.push_back(normalizeSearchText(name));
    refilter();
}

void ListSearchIndex::setQuery(const std::string& text) {
    std::string normalized = normalizeSearchText(text);
    if (normalized == normalizedQuery_ && visible_.size() == names_.size()) return;
    normalizedQuery_ = std::move(normalized);
    refilter();
}

void ListSearchIndex::refilter() {
    // All names start visible, and an empty query leaves them so.
    visible_.assign(names_.size(), 1);
    if (normalizedQuery_.empty()) return;
    for (std::size_t i = 0; i < names_.size(); ++i)
        visible_[i] = names_[i].find(normalizedQuery_) != std::string::npos ? 1 : 0;
}

}  // namespace zemb::system_eq
