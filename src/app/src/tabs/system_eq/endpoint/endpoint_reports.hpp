#pragma once
// The output endpoint's background reports: the latency the object reports with its convolution
// hand-off, the live pitch, and the output list's tooltips. Each question to the backend runs on
// a task of its own with a copy of the endpoint id; the frame step takes the answer when it is
// there, and a report for an endpoint no longer chosen is dropped. UI thread, except
// requestLatencyReportRefresh (any thread).
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "audio_backend/audio_backend.hpp"
#include "ui/background_result.hpp"

namespace zemb::system_eq {

// What the latency task read for an endpoint: the convolution hand-off and the latency the
// object reports; all zero where a question failed.
struct LatencyReportStatus {
    ConvolutionLoadState convolutionLoad;
    LatencyReport latency;
};

class EndpointReports {
public:
    EndpointReports(std::shared_ptr<AudioBackend> backend, std::function<double()> clock, std::function<void()> wake);
    ~EndpointReports();
    EndpointReports(const EndpointReports&) = delete;
    EndpointReports& operator=(const EndpointReports&) = delete;

    // `publicationSettled`: no publication is pending or on its way, so a refresh that waits for
    // the one carrying a convolution change may be made.
    void updateLatencyReportAsync(const std::string& endpointId, bool pageActive, bool publicationSettled);
    void updateLivePitchStatusAsync(const std::string& endpointId, bool pageActive);
    // Any thread.
    void requestLatencyReportRefresh();
    // After a convolution change: the report is asked again `seconds` from now, once the
    // publication that carries it is out.
    void refreshLatencyReportAfter(double seconds);
    // No output endpoint: both reports are empty.
    void clearReports();
    // The output list's tooltip: the endpoint id over what the backend says of it now.
    std::string outputEndpointTooltip(const std::string& endpointId) const;
    void waitForTasks();

    // The newest reports and the endpoint each belongs to.
    const LatencyReportStatus& reportedLatency() const { return latencyReport; }
    const std::string& reportedLatencyEndpointId() const { return latencyReportEndpointId; }  // read by tests
    const LivePitchStatus& reportedLivePitch() const { return livePitchStatus; }
    const std::string& reportedLivePitchEndpointId() const { return livePitchEndpointId; }  // read by tests
    // A report taken as the endpoint's newest (what the collecting frame does with an answer).
    void takeLatencyReport(const std::string& endpointId, const LatencyReportStatus& report);
    void takeLivePitchStatus(const std::string& endpointId, const LivePitchStatus& status);

private:
    double now() const { return clock(); }

    std::shared_ptr<AudioBackend> backend;
    std::function<double()> clock;
    std::function<void()> wake;

    LatencyReportStatus latencyReport;
    std::string latencyReportEndpointId;
    double latencyReportTime = 0.0;
    std::atomic<bool> latencyRefreshRequested{true};
    double latencyRefreshDue = 0.0;  // UI time; 0 = none
    BackgroundResult<LatencyReportStatus> latencyTask;
    std::string latencyTaskEndpointId;
    LivePitchStatus livePitchStatus;
    std::string livePitchEndpointId;
    double livePitchTime = 0.0;
    BackgroundResult<LivePitchStatus> livePitchTask;
    std::string livePitchTaskEndpointId;
};

}  // namespace zemb::system_eq
