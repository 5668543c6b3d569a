#pragma once
// The two lists of the Measurements tab and the selection of one list: plain, Ctrl and Shift
// clicks over the rows in view, with an optional limit on how many ids it holds.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "measurements/measurement_library.hpp"

namespace zemb {

// Local: installed entries. Indexed: indexed entries not installed yet.
enum class MeasurementListKind : int { Local = 0, Indexed = 1 };

// The list an entry is shown in; false when it belongs to neither.
bool belongsToList(const MeasurementLibraryEntry& entry, MeasurementListKind kind);

struct SelectionClickResult {
    bool changed = false;     // the id set differs from before the click
    std::size_t refused = 0;  // ids the limit kept out
};

struct MeasurementSelection {
    static constexpr std::size_t kIndexedLimit = 10;

    std::unordered_set<std::string> ids;
    std::string anchor;     // the id of the last plain or Ctrl click; empty for none
    std::size_t limit = 0;  // 0: no limit

    bool contains(const MeasurementLibraryEntry& entry) const { return ids.contains(entry.id); }
    bool contains(const std::string& id) const { return ids.contains(id); }
    void clear() {
        ids.clear();
        anchor.clear();
    }

    // Applies a click on the row at `position` among `rowCount` rows in view; `idAt` gives the
    // entry id of any row in view. Nothing happens for a position beyond the rows.
    SelectionClickResult applyClick(std::size_t rowCount, std::size_t position,
                                    const std::function<std::string_view(std::size_t)>& idAt, bool ctrl, bool shift);

private:
    bool full() const { return limit != 0 && ids.size() >= limit; }
};

}  // namespace zemb
