// The output endpoint's status (the backend's sentence, diagnosis, engine format and whether the
// object is active), read in the frame that asks for it: the page draws the answer in that frame.
#include "tabs/system_eq/endpoint/endpoint_reports.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"

namespace zemb::system_eq {

namespace {

constexpr double kBackendStatusPeriodSeconds = 1.0;

}  // namespace

double OutputEndpoint::refreshBackendStatus() {
    if (tab.backend && !endpointId_.empty()) {
        backendStatusText_.set(tab.backend->describeOutputStatus(endpointId_));
        endpointDiagnosis_ = tab.backend->diagnoseEndpoint(endpointId_);
        endpointFormat_ = tab.backend->queryEndpointDeviceFormat(endpointId_);
        outputActive_ = tab.backend->isOutputActive(endpointId_);
    } else {
        backendStatusText_.set(tab.backend ? "No output endpoint" : "No Tallomir backend");
        endpointDiagnosis_ = {};
        endpointFormat_ = {};
        tab.endpointReports().clearReports();
        outputActive_ = false;
    }
    lastBackendStatusTime = tab.now();
    return lastBackendStatusTime;
}

double OutputEndpoint::refreshBackendStatusIfDue() {
    const double elapsed = tab.now() - lastBackendStatusTime;
    if (elapsed >= kBackendStatusPeriodSeconds) return refreshBackendStatus();
    return elapsed;
}

}  // namespace zemb::system_eq
