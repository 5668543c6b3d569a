// The page's endpoint watcher: while the page shows (or the saved endpoint is missing, so that
// its return is noticed) a watcher counts the system's endpoint changes and the frame step lists
// the endpoints again when the count moved; a watcher without notifications is replaced by a
// listing every 5 s.
#include <optional>
#include <system_error>

#include "tabs/system_eq/endpoint/endpoint_reports.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"

namespace zemb {

namespace {

constexpr double kListingPeriodSeconds = 5.0;
constexpr double kHeldRetrySeconds = 0.5;

}  // namespace

void SystemEQTab::setActive(bool shown) {
    if (shown) {
        if (!pageViewsRole->pageActive) {
            curvesRole->setCurvesDirty(true);
            pageViewsRole->pageActive = true;
            endpointReportsRole->requestLatencyReportRefresh();
        }
        outputEndpointRole->ensureDeviceWatcher();
        return;
    }
    if (!pageViewsRole->pageActive) return;
    pageViewsRole->pageActive = false;
    outputEndpointRole->releaseDeviceWatcher();
    // A preview or audition heard through the object ends with the page: the active preset
    // is published again.
    const bool previewShown = pageViewsRole->previewPreset >= 0 || pageViewsRole->auditionBand >= 0;
    pageViewsRole->previewPreset = -1;
    pageViewsRole->previewWithoutEq = false;
    pageViewsRole->auditionBand = -1;
    pageViewsRole->auditionBandCandidate = -1;
    pageViewsRole->hoveredBand = -1;
    pageViewsRole->highlightedBand = -1;
    if (previewShown) {
        publisherRole->setPublishPending(true);
        curvesRole->setCurvesDirty(true);
        requestFrameNow();
    }
}

namespace system_eq {

void OutputEndpoint::ensureDeviceWatcher() {
    if (deviceWatcher_) return;
    deviceWatcher_ = makeWatcher([wake = wake] {
        if (wake) wake();
    });
    seenWatcherChange = deviceWatcher_ ? deviceWatcher_->changeCount() : 0;
    startOutputEndpointListing();
}

void OutputEndpoint::startOutputEndpointListing() {
    if (!tab.backend) {
        refreshOutputEndpoints();  // says so; nothing to ask
        return;
    }
    if (tab.publisher().endpointHeldByMeasurement() || endpointListing.running()) return;
    // Changes counted from here on are seen on a later frame, not lost to this listing.
    if (deviceWatcher_) seenWatcherChange = deviceWatcher_->changeCount();
    lastEndpointListTime = tab.now();
    try {
        // The wake comes once the list is in place, so the frame it brings takes it.
        endpointListing.start([backend = tab.backend] { return backend->listOutputEndpoints(); }, wake);
    } catch (const std::system_error&) {
        // No thread now: the next change or period lists again.
    }
}

void OutputEndpoint::collectOutputEndpointListing() {
    if (!endpointListing.ready() || task.running() || tab.publisher().endpointHeldByMeasurement()) return;
    std::optional<std::vector<AudioEndpointEntry>> listed;
    try {
        listed = endpointListing.take();
    } catch (...) {
        return;  // a tab.backend that failed to answer leaves the list as shown
    }
    if (listed) takeOutputEndpointListing(std::move(*listed));
}

void OutputEndpoint::updateDeviceDiscovery() {
    if (!tab.pageViews().pageActive && !savedEndpointMissing_) deviceWatcher_.reset();
    collectOutputEndpointListing();
    if (!tab.backend || !deviceWatcher_) return;
    const bool busy = task.running() || tab.publisher().endpointHeldByMeasurement();
    if (deviceWatcher_->isListening()) {
        if (deviceWatcher_->changeCount() != seenWatcherChange && !busy) startOutputEndpointListing();
        return;
    }
    const double since = tab.now() - lastEndpointListTime;
    if (since < kListingPeriodSeconds) {
        tab.requestFrameIn(kListingPeriodSeconds - since);
    } else if (busy) {
        tab.requestFrameIn(kHeldRetrySeconds);
    } else {
        startOutputEndpointListing();
    }
}

void OutputEndpoint::releaseDeviceWatcher() {
    if (!savedEndpointMissing_) deviceWatcher_.reset();
}

}  // namespace system_eq

}  // namespace zemb
