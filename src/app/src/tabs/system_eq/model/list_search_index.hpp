#pragma once
// The search of a long list (profiles, presets): names trimmed and lower-cased once, and a row
// shown when the query, trimmed and lower-cased alike, occurs in its name. The names are read
// again only when the row count or the names change. UI thread.
#include <cstdint>
#include <string>
#include <vector>

namespace zemb::system_eq {

class ListSearchIndex {
public:
    char query[128] = {};

    // Rebuilds the name cache when the row count or the names' hash changed, then refilters.
    void syncNames(const std::vector<std::string>& names);
    // Normalises and applies a query; the flags change only when the normalised query does.
    void setQuery(const std::string& text);
    void refilter();
    // A row beyond the flags counts as shown.
    bool visible(std::size_t row) const { return row >= visible_.size() || visible_[row] != 0; }
    bool filtering() const { return !normalizedQuery_.empty(); }

private:
    std::vector<std::string> names_;
    std::uint64_t namesHash_ = 0;
    bool haveNames_ = false;
    std::string normalizedQuery_;
    std::vector<std::uint8_t> visible_;
};

// Leading and trailing white space removed, every byte lower-cased.
std::string normalizeSearchText(const std::string& text);

}  // namespace zemb::system_eq
