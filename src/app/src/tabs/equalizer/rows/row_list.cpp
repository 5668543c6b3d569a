#include "tabs/equalizer/rows/row_list.hpp"

#include <algorithm>

namespace zemb::equalizer {

void RowList::replaceMeasurement(std::size_t row, std::shared_ptr<Measurement> changed) {
    std::shared_ptr<Measurement>& place = measurements_.at(row).measurement;
    // A replacement whose old measurement nobody holds any more can never be asked for, and one
    // whose copy is gone has nothing left to find.
    std::erase_if(replacements_, [](const auto& entry) { return entry.first.expired() || entry.second.expired(); });
    if (place && changed && place != changed) {
        // Earlier measurements that led to this one lead to the new copy at once: the copies
        // between them may be held by nobody once replaced.
        for (auto& entry : replacements_)
            if (entry.second.lock() == place) entry.second = changed;
        replacements_.emplace_back(place, changed);
    }
    place = std::move(changed);
}

std::shared_ptr<Measurement> RowList::currentFor(const std::shared_ptr<Measurement>& measurement) const {
    if (!measurement) return measurement;
    const auto found = std::find_if(replacements_.begin(), replacements_.end(),
                                    [&](const auto& entry) { return entry.first.lock() == measurement; });
    if (found == replacements_.end()) return measurement;
    std::shared_ptr<Measurement> copy = found->second.lock();
    return copy ? copy : measurement;
}

}  // namespace zemb::equalizer
