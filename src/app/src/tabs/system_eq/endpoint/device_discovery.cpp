// The page's endpoint watcher: while the page shows (or the saved endpoint is missing, so that
// its return is noticed) a watcher counts the system's endpoint changes and the frame step lists
// the endpoints again when the count moved; a watcher without notifications is replaced by a
// listing every 5 s.
#include <chrono>
#include <system_error>

#include "tabs/system_eq/endpoint/endpoint_reports.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"

namespace zemb {

namespace {

constexpr double kListingPeriodSeconds = 5.0;
constexpr double kHeldRetrySeconds = 0.5;

}  // namespace

void SystemEQTab::setActive(bool shown) {
    if (shown) {
        if (!pageActive) {
            curvesDirty = true;
            pageActive = true;
            endpointReportsRole->requestLatencyReportRefresh();
        }
        ensureDeviceWatcher();
        return;
    }
    if (!pageActive) return;
    pageActive = false;
    if (!savedEndpointMissing) deviceWatcher.reset();
    // A preview or audition heard through the object ends with the page: the active preset
    // is published again.
    const bool previewShown = previewPreset >= 0 || auditionBand >= 0;
    previewPreset = -1;
    previewWithoutEq = false;
    auditionBand = -1;
    auditionBandCandidate = -1;
    hoveredBand = -1;
    highlightedBand = -1;
    if (previewShown) {
        publishPending = true;
        curvesDirty = true;
        requestFrameNow();
    }
}

void SystemEQTab::ensureDeviceWatcher() {
    if (deviceWatcher) return;
    deviceWatcher = makeWatcher([wake = frameHooks.waker()] {
        if (wake) wake();
    });
    seenWatcherChange = deviceWatcher ? deviceWatcher->changeCount() : 0;
    startOutputEndpointListing();
}

void SystemEQTab::startOutputEndpointListing() {
    if (!backend) {
        refreshOutputEndpoints();  // says so; nothing to ask
        return;
    }
    if (endpointHeldByMeasurement || endpointListFuture.valid()) return;
    // Changes counted from here on are seen on a later frame, not lost to this listing.
    if (deviceWatcher) seenWatcherChange = deviceWatcher->changeCount();
    lastEndpointListTime = now();
    try {
        endpointListFuture = std::async(std::launch::async, [backend = backend, wake = frameHooks.waker()] {
            std::vector<AudioEndpointEntry> listed = backend->listOutputEndpoints();
            if (wake) wake();
            return listed;
        });
    } catch (const std::system_error&) {
        endpointListFuture = {};  // no thread now: the next change or period lists again
    }
}

void SystemEQTab::collectOutputEndpointListing() {
    if (!endpointListFuture.valid() || endpointTaskRunning || endpointHeldByMeasurement) return;
    if (endpointListFuture.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    std::vector<AudioEndpointEntry> listed;
    try {
        listed = endpointListFuture.get();
    } catch (...) {
        return;  // a backend that failed to answer leaves the list as shown
    }
    takeOutputEndpointListing(std::move(listed));
}

void SystemEQTab::updateDeviceDiscovery() {
    if (!pageActive && !savedEndpointMissing) deviceWatcher.reset();
    collectOutputEndpointListing();
    if (!backend || !deviceWatcher) return;
    const bool busy = endpointTaskRunning || endpointHeldByMeasurement;
    if (deviceWatcher->isListening()) {
        if (deviceWatcher->changeCount() != seenWatcherChange && !busy) startOutputEndpointListing();
        return;
    }
    const double since = now() - lastEndpointListTime;
    if (since < kListingPeriodSeconds) {
        requestFrameAfterSeconds(kListingPeriodSeconds - since);
    } else if (busy) {
        requestFrameAfterSeconds(kHeldRetrySeconds);
    } else {
        startOutputEndpointListing();
    }
}

}  // namespace zemb
