// The page's endpoint watcher: while the page shows (or the saved endpoint is missing, so that
// its return is noticed) a watcher counts the system's endpoint changes and the frame that sees
// the count move lists the endpoints again; a watcher without notifications is replaced by a
// listing every 5 s.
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
    refreshOutputEndpoints();
}

void OutputEndpoint::updateDeviceDiscovery() {
    if (!tab.pageViews().pageActive && !savedEndpointMissing_) deviceWatcher_.reset();
    if (!tab.backend || !deviceWatcher_) return;
    const bool busy = task.running() || tab.publisher().endpointHeldByMeasurement();
    if (deviceWatcher_->isListening()) {
        if (deviceWatcher_->changeCount() != seenWatcherChange && !busy) refreshOutputEndpoints();
        return;
    }
    const double since = tab.now() - lastEndpointListTime;
    if (since < kListingPeriodSeconds) {
        tab.requestFrameIn(kListingPeriodSeconds - since);
    } else if (busy) {
        tab.requestFrameIn(kHeldRetrySeconds);
    } else {
        refreshOutputEndpoints();
    }
}

void OutputEndpoint::releaseDeviceWatcher() {
    if (!savedEndpointMissing_) deviceWatcher_.reset();
}

}  // namespace system_eq

}  // namespace zemb
