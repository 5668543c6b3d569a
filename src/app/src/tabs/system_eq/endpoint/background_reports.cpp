// The latency and live-pitch reports of the output endpoint: each question to the backend runs
// on a task of its own with a copy of the endpoint id, and the frame step takes the answer when
// it is there. A report for an endpoint no longer chosen is dropped.
#include <chrono>
#include <exception>
#include <system_error>

#include "tabs/system_eq/endpoint/endpoint_reports.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"

namespace zemb {

namespace {

constexpr double kStatusRefreshSeconds = 1.0;
constexpr double kLivePitchPeriodSeconds = 1.0;
// A report that is due at once after another endpoint was chosen.
constexpr double kLongAgo = -1e9;

template <typename T>
bool finished(const std::future<T>& future) {
    return future.valid() && future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The task's answer, or the all-zero record when it failed.
template <typename T>
void settleQuietly(std::future<T>& future) {
    if (!future.valid()) return;
    try {
        future.get();
    } catch (...) {
        // Shutting down: the task's outcome no longer has anyone to tell.
    }
}

template <typename T>
T takeQuietly(std::future<T>& future) {
    try {
        return future.get();
    } catch (...) {
        return T{};
    }
}

}  // namespace


namespace system_eq {

EndpointReports::EndpointReports(std::shared_ptr<AudioBackend> backendIn, std::function<double()> clockIn,
                                 std::function<void()> wakeIn)
    : backend(std::move(backendIn)), clock(std::move(clockIn)), wake(std::move(wakeIn)) {}

EndpointReports::~EndpointReports() {
    settleQuietly(latencyFuture);
    settleQuietly(livePitchFuture);
    settleQuietly(endpointTooltipFuture);
}

void EndpointReports::waitForTasks() {
    if (latencyFuture.valid()) latencyFuture.wait();
    if (livePitchFuture.valid()) livePitchFuture.wait();
    if (endpointTooltipFuture.valid()) endpointTooltipFuture.wait();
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
    if (finished(latencyFuture)) {
        const LatencyReportStatus report = takeQuietly(latencyFuture);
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
    if (latencyFuture.valid()) return;
    if (!latencyRefreshRequested.exchange(false)) return;
    latencyTaskEndpointId = endpointId;
    latencyFuture = std::async(std::launch::async, [backend = backend, id = endpointId, wake = wake] {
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
        if (wake) wake();
        return report;
    });
}

void EndpointReports::updateLivePitchStatusAsync(const std::string& endpointId, bool pageActive) {
    if (finished(livePitchFuture)) {
        const LivePitchStatus status = takeQuietly(livePitchFuture);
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
    if (livePitchFuture.valid() || !pageActive) return;
    // At most once a second, and only on frames the page draws anyway: an idle page stays idle.
    if (now() - livePitchTime < kLivePitchPeriodSeconds) return;
    livePitchTaskEndpointId = endpointId;
    livePitchFuture = std::async(std::launch::async, [backend = backend, id = endpointId, wake = wake] {
        LivePitchStatus status;
        try {
            status = backend->queryLivePitchStatus(id);
        } catch (...) {
            status = {};
        }
        if (wake) wake();
        return status;
    });
}

std::string EndpointReports::outputEndpointTooltip(const std::string& id) {
    if (!backend) return id + "\nNo Tallomir backend";
    if (finished(endpointTooltipFuture)) {
        auto [readId, text] = takeQuietly(endpointTooltipFuture);
        if (!readId.empty()) endpointTooltipStatus[readId] = {std::move(text), now()};
    }
    const auto known = endpointTooltipStatus.find(id);
    const bool due = known == endpointTooltipStatus.end() || now() - known->second.time >= kStatusRefreshSeconds;
    // One read at a time: another item's waits for the pointer to rest on it after this one.
    if (due && !endpointTooltipFuture.valid()) {
        try {
            endpointTooltipFuture = std::async(std::launch::async, [backend = backend, id, wake = wake] {
                std::string text = backend->describeOutputStatus(id);
                if (wake) wake();
                return std::pair(id, std::move(text));
            });
        } catch (const std::system_error&) {
            endpointTooltipFuture = {};  // no thread now: the next frame over the item asks again
        }
    }
    return known == endpointTooltipStatus.end() ? id : id + "\n" + known->second.text;
}

}  // namespace system_eq

}  // namespace zemb
