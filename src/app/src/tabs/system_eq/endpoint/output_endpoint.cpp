// The output endpoint's life: what it is made with, the saved choice restored from layout.json,
// and the waits for its listing, status read and endpoint task (tests and shutdown).
#include "tabs/system_eq/endpoint/output_endpoint.hpp"

#include <utility>

#include "tabs/system_eq/system_eq_tab.hpp"

namespace zemb::system_eq {

OutputEndpoint::OutputEndpoint(SystemEQTab& tabIn, std::function<void()> wakeIn, WatcherFactory makeWatcherIn)
    : tab(tabIn), wake(wakeIn), makeWatcher(std::move(makeWatcherIn)), task(std::move(wakeIn)) {}

OutputEndpoint::~OutputEndpoint() {
    // Shutting down: the answers still out no longer have anyone to tell.
    backendStatusRead.wait();
    endpointListing.wait();
    deviceWatcher_.reset();
    task.wait();
}

void OutputEndpoint::restoreSavedEndpoint(tallomir::windows::EndpointSelection saved) {
    savedEndpoint_ = std::move(saved);
    endpointId_ = savedEndpoint_.id;
}

void OutputEndpoint::waitForTasks() {
    task.waitForResult();
    // A listing is taken at once (unless an endpoint task holds the endpoint), then the status.
    if (endpointListing.running()) {
        endpointListing.wait();
        collectOutputEndpointListing();
    }
    // The status read is taken at once, with the one asked for while it ran.
    while (backendStatusRead.running()) {
        backendStatusRead.wait();
        collectBackendStatus();
    }
}

}  // namespace zemb::system_eq
