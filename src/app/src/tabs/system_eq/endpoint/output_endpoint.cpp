// The output endpoint's life: what it is made with, the saved choice restored from layout.json,
// and the waits for its endpoint task (tests and shutdown).
#include "tabs/system_eq/endpoint/output_endpoint.hpp"

#include <utility>

#include "tabs/system_eq/system_eq_tab.hpp"

namespace zemb::system_eq {

OutputEndpoint::OutputEndpoint(SystemEQTab& tabIn, std::function<void()> wakeIn, WatcherFactory makeWatcherIn)
    : tab(tabIn), wake(wakeIn), makeWatcher(std::move(makeWatcherIn)), task(std::move(wakeIn)) {}

OutputEndpoint::~OutputEndpoint() {
    // Shutting down: the answer still out no longer has anyone to tell.
    deviceWatcher_.reset();
    task.wait();
}

void OutputEndpoint::restoreSavedEndpoint(tallomir::windows::EndpointSelection saved) {
    savedEndpoint_ = std::move(saved);
    endpointId_ = savedEndpoint_.id;
}

void OutputEndpoint::waitForTasks() {
    task.waitForResult();
}

}  // namespace zemb::system_eq
