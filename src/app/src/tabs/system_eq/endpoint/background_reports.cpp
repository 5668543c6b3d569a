// The latency and live-pitch reports of the output endpoint: each question to the backend runs
// on a task of its own with a copy of the endpoint id, and the frame step takes the answer when
// it is there. A report for an endpoint no longer chosen is dropped.
#include <exception>
#include <system_error>

#include "tabs/system_eq/endpoint/endpoint_reports.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"

namespace zemb {

namespace {

constexpr double kLivePitchPeriodSeconds = 1.0;
// A report that is due at once after another endpoint was chosen.
constexpr double kLongAgo = -1e9;

// The task's answer, or the all-zero record when it failed.
template <typename T>
T takeQuietly(BackgroundResult<T>& task) {
    try {
        return task.take().value_or(T{});
    } catch (...) {
        return T{};
    }
}

}  // namespace


namespace system_eq {

EndpointReports::EndpointReports(std::shared_ptr<AudioBackend> backendIn, std::function<double()> clockIn,
                                 std::function<void()> wakeIn)
    : backend(std::move(backendIn)), clock(std::move(clockIn)), wake(std::move(wakeIn)) {}

// Shutting down: the tasks are waited for as their holders go, their answers untold.
EndpointReports::~EndpointReports() = default;

void EndpointReports::waitForTasks() {
    latencyTask.wait();
    livePitchTask.wait();
}

void EndpointReports::takeLatencyReport(const std::string& endpointId, const LatencyReportStatus& report) {
    latencyReport = report;
    latencyReportEndpointId = endpointId;
    latencyReportTime = now();
}

void EndpointReports::takeLivePitchStatus(const std::string& endpointId, const LivePitchStatus& status) {
    livePitchStatus = status;
    livePitchEndpointId = endpointId;
    livePitchTime = now();
}

void EndpointReports::refreshLatencyReportAfter(double seconds) { latencyRefreshDue = now() + seconds; }

void EndpointReports::clearReports() {
    livePitchStatus = {};
    livePitchEndpointId.clear();
    livePitchTime = now();
    latencyReport = {};
    latencyReportEndpointId.clear();
    latencyReportTime = now();
}

void EndpointReports::requestLatencyReportRefresh() {
    latencyRefreshRequested.exchange(true);
    if (wake) wake();
}

void EndpointReports::updateLatencyReportAsync(const std::string& endpointId, bool pageActive,
                                               bool publicationSettled) {
    if (latencyTask.ready()) {
        const LatencyReportStatus report = takeQuietly(latencyTask);
        if (latencyTaskEndpointId == endpointId) takeLatencyReport(latencyTaskEndpointId, report);
        latencyTaskEndpointId.clear();
    }
    if (!backend || endpointId.empty()) {
        latencyReport = {};
        latencyReportEndpointId.clear();
        latencyReportTime = now();
        return;
    }
    if (latencyReportEndpointId != endpointId) {
        latencyReport = {};
        latencyReportEndpointId = endpointId;
        latencyReportTime = kLongAgo;
        latencyRefreshRequested.store(true);
    }
    if (!pageActive) return;
    // After a convolution change the report waits for the publication that carries it.
    if (latencyRefreshDue > 0.0 && now() >= latencyRefreshDue && publicationSettled) {
        latencyRefreshDue = 0.0;
        latencyRefreshRequested.store(true);
    }
    if (latencyTask.running()) return;
    if (!latencyRefreshRequested.exchange(false)) return;
    latencyTaskEndpointId = endpointId;
    // Each task's wake comes once its answer is in place, so the frame it brings takes it.
    latencyTask.start([backend = backend, id = endpointId] {
        LatencyReportStatus report;
        try {
            report.convolutionLoad = backend->queryConvolutionLoadState(id);
        } catch (...) {
            report.convolutionLoad = {};
        }
        try {
            report.latency = backend->queryLatencyReport(id);
        } catch (...) {
            report.latency = {};
        }
        return report;
    }, wake);
}

void EndpointReports::updateLivePitchStatusAsync(const std::string& endpointId, bool pageActive) {
    if (livePitchTask.ready()) {
        const LivePitchStatus status = takeQuietly(livePitchTask);
        if (livePitchTaskEndpointId == endpointId) takeLivePitchStatus(livePitchTaskEndpointId, status);
        livePitchTaskEndpointId.clear();
    }
    if (!backend || endpointId.empty()) {
        livePitchStatus = {};
        livePitchEndpointId.clear();
        livePitchTime = now();
        return;
    }
    if (livePitchEndpointId != endpointId) {
        livePitchStatus = {};
        livePitchEndpointId = endpointId;
        livePitchTime = kLongAgo;
    }
    if (livePitchTask.running() || !pageActive) return;
    // At most once a second, and only on frames the page draws anyway: an idle page stays idle.
    if (now() - livePitchTime < kLivePitchPeriodSeconds) return;
    livePitchTaskEndpointId = endpointId;
    livePitchTask.start([backend = backend, id = endpointId] {
        LivePitchStatus status;
        try {
            status = backend->queryLivePitchStatus(id);
        } catch (...) {
            status = {};
        }
        return status;
    }, wake);
}

std::string EndpointReports::outputEndpointTooltip(const std::string& id) const {
    return id + "\n" + (backend ? backend->describeOutputStatus(id) : std::string("No Tallomir backend"));
}

}  // namespace system_eq

}  // namespace zemb
