/*
 * Holds back the status text of each desktop opening until its answer arrives. Openings are queued
 * with their target and two texts; settling matches answers to them by target, shows the fitting
 * text and drops the entry. Several answers in one call each set the status, so the last text set
 * is the one left standing.
 */
#include "tabs/measurements/frame/pending_openings.hpp"

#include <algorithm>

namespace zemb::measurements {

void PendingOpenings::add(std::string target, std::string opened, std::string failed) {
    openings_.push_back({std::move(target), std::move(opened), std::move(failed)});
}

void PendingOpenings::settle(const std::vector<platform::DesktopOpenings::Answer>& answers, LoggedStatus& status) {
    for (const platform::DesktopOpenings::Answer& answer : answers) {
        // The earliest entry with the target wins, so two openings of the same file are answered
        // in the order they were added. The entry is copied before it is erased because erasing
        // invalidates the iterator.
        const auto it = std::find_if(openings_.begin(), openings_.end(),
                                     [&](const Opening& o) { return o.target == answer.target; });
        // An opening started by someone else sharing the openings still has its failure told.
        const Opening opening =
            it != openings_.end() ? *it : Opening{answer.target, {}, "Could not open " + answer.target};
        if (it != openings_.end()) openings_.erase(it);
        if (!answer.opened)
            status.set(opening.failed);
        else if (!opening.opened.empty())
            status.set(opening.opened);
    }
}

}  // namespace zemb::measurements
