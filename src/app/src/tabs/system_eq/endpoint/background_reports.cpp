// The latency and live-pitch reports of the output endpoint: each question to the backend runs
// on a task of its own with a copy of the endpoint id, and the frame step takes the answer when
// it is there. A report for an endpoint no longer chosen is dropped.
#include <chrono>
#include <exception>
#include <system_error>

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
T takeQuietly(std::future<T>& future) {
    try {
        return future.get();
    } catch (...) {
        return T{};
    }
}

}  // namespace

double SystemEQTab::refreshBackendStatusIfDue() {
    collectBackendStatus();
    const double elapsed = now() - lastBackendStatusTime;
    if (elapsed >= kStatusRefreshSeconds) return refreshBackendStatus();
    return elapsed;
}

void SystemEQTab::requestLatencyReportRefresh() {
    latencyRefreshRequested.exchange(true);
    wakeUi();
}

void SystemEQTab::updateLatencyReportAsync() {
    if (finished(latencyFuture)) {
        const LatencyReportStatus report = takeQuietly(latencyFuture);
        if (latencyTaskEndpointId == endpointId) {
            latencyReport = report;
            latencyReportEndpointId = latencyTaskEndpointId;
            latencyReportTime = now();
        }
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
    if (latencyRefreshDue > 0.0 && now() >= latencyRefreshDue && !publishPending && !publishInFlight) {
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

void SystemEQTab::updateLivePitchStatusAsync() {
    if (finished(livePitchFuture)) {
        const LivePitchStatus status = takeQuietly(livePitchFuture);
        if (livePitchTaskEndpointId == endpointId) {
            livePitchStatus = status;
            livePitchEndpointId = livePitchTaskEndpointId;
            livePitchTime = now();
        }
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

std::string SystemEQTab::outputEndpointTooltip(const std::string& id) {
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

}  // namespace zemb
