#include "tabs/equalizer/rows/row_list.hpp"

#include <algorithm>

namespace zemb::equalizer {

void RowList::replaceMeasurement(std::size_t row, std::shared_ptr<Measurement> changed) {
    std::shared_ptr<Measurement>& place = measurements_.at(row).measurement;
    // A replacement whose old measurement nobody holds any more can never be asked for.
    std::erase_if(replacements_, [](const auto& entry) { return entry.first.expired() || entry.second.expired(); });
    if (place && changed && place != changed) replacements_.emplace_back(place, changed);
    place = std::move(changed);
}

std::shared_ptr<Measurement> RowList::currentFor(const std::shared_ptr<Measurement>& measurement) const {
    std::shared_ptr<Measurement> current = measurement;
    // Each copy follows at most one measurement, so the chain is walked at most once per entry.
    for (std::size_t step = 0; current && step < replacements_.size(); ++step) {
        const auto next = std::find_if(replacements_.begin(), replacements_.end(),
                                       [&](const auto& entry) { return entry.first.lock() == current; });
        if (next == replacements_.end()) break;
        std::shared_ptr<Measurement> copy = next->second.lock();
        if (!copy) break;
        current = std::move(copy);
    }
    return current;
}

}  // namespace zemb::equalizer
