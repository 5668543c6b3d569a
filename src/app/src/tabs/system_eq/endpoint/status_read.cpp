// The output endpoint's status (the backend's sentence, diagnosis, engine format and whether the
// object is active) is read on a task of its own with a copy of the endpoint id; the frame takes
// the last answer. A read wakes the page only when its answer differs from what the page showed
// when it started, so an idle page stays idle; an unchanged answer is taken on the next frame the
// page draws anyway.
#include <optional>
#include <system_error>

#include "tabs/system_eq/endpoint/endpoint_reports.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"

namespace zemb {

namespace {

// A refresh asked for while a read runs waits for it: the page looks again this soon.
constexpr double kRereadCheckSeconds = 0.05;
constexpr double kBackendStatusPeriodSeconds = 1.0;

bool sameDiagnosis(const EndpointDiagnosis& a, const EndpointDiagnosis& b) {
    return a.provenance == b.provenance && a.buildVersion == b.buildVersion && a.loadedVersion == b.loadedVersion &&
           a.expectedPath == b.expectedPath && a.registeredPath == b.registeredPath && a.loadedPath == b.loadedPath &&
           a.summary == b.summary && a.details == b.details;
}

bool sameFormat(const EndpointDeviceFormat& a, const EndpointDeviceFormat& b) {
    return a.valid == b.valid && a.sampleRate == b.sampleRate && a.bitsPerSample == b.bitsPerSample &&
           a.isFloat == b.isFloat && a.channels == b.channels;
}

}  // namespace

BackendStatusRead readBackendStatus(AudioBackend& backend, const std::string& endpointId) {
    BackendStatusRead read;
    read.endpointId = endpointId;
    read.status = backend.describeOutputStatus(endpointId);
    read.diagnosis = backend.diagnoseEndpoint(endpointId);
    read.format = backend.queryEndpointDeviceFormat(endpointId);
    read.active = backend.isOutputActive(endpointId);
    return read;
}

bool sameBackendStatus(const BackendStatusRead& a, const BackendStatusRead& b) {
    return a.endpointId == b.endpointId && a.status == b.status && a.active == b.active &&
           sameDiagnosis(a.diagnosis, b.diagnosis) && sameFormat(a.format, b.format);
}

namespace system_eq {

double OutputEndpoint::refreshBackendStatus() {
    if (tab.backend && !endpointId_.empty()) {
        collectBackendStatus();
        if (backendStatusRead.running()) {
            // One read at a time: this one is made again for the current endpoint when it ends.
            backendStatusRereadWanted = true;
            tab.requestFrameIn(kRereadCheckSeconds);
        } else {
            startBackendStatusRead();
        }
    } else {
        backendStatusRereadWanted = false;
        backendStatusEndpointId.clear();
        backendStatusText_.set(tab.backend ? "No output endpoint" : "No Tallomir backend");
        endpointDiagnosis_ = {};
        endpointFormat_ = {};
        tab.endpointReports().clearReports();
        outputActive_ = false;
    }
    lastBackendStatusTime = tab.now();
    return lastBackendStatusTime;
}

void OutputEndpoint::startBackendStatusRead() {
    backendStatusRereadWanted = false;
    backendStatusReadGeneration = backendStatusGeneration;
    BackendStatusRead shown;
    shown.endpointId = backendStatusEndpointId;
    shown.status = backendStatusText_.text();
    shown.diagnosis = endpointDiagnosis_;
    shown.format = endpointFormat_;
    shown.active = outputActive_;
    try {
        // A changed answer wakes the page once it is in place, so the frame it brings shows it.
        backendStatusRead.start([backend = tab.backend, id = endpointId_] { return readBackendStatus(*backend, id); },
                                wake,
                                [shown = std::move(shown)](const BackendStatusRead& read) {
                                    return !sameBackendStatus(read, shown);
                                });
    } catch (const std::system_error&) {
        // No thread now: the status stays as shown and the next due refresh tries again.
    }
}

void OutputEndpoint::takeBackendStatus(const BackendStatusRead& read) {
    // An answer for an endpoint no longer chosen is dropped.
    if (!tab.backend || read.endpointId != endpointId_) return;
    backendStatusEndpointId = read.endpointId;
    backendStatusText_.set(read.status);
    endpointDiagnosis_ = read.diagnosis;
    endpointFormat_ = read.format;
    outputActive_ = read.active;
}

void OutputEndpoint::collectBackendStatus() {
    if (!backendStatusRead.running()) return;
    if (!backendStatusRead.ready()) {
        if (backendStatusRereadWanted) tab.requestFrameIn(kRereadCheckSeconds);
        return;
    }
    try {
        // A read started before the endpoint task's own answer is older than it.
        const std::optional<BackendStatusRead> read = backendStatusRead.take();
        if (read && backendStatusReadGeneration == backendStatusGeneration) takeBackendStatus(*read);
    } catch (...) {
        // A tab.backend that failed to answer leaves the status as shown.
    }
    if (backendStatusRereadWanted && tab.backend && !endpointId_.empty()) startBackendStatusRead();
}

double OutputEndpoint::refreshBackendStatusIfDue() {
    collectBackendStatus();
    const double elapsed = tab.now() - lastBackendStatusTime;
    if (elapsed >= kBackendStatusPeriodSeconds) return refreshBackendStatus();
    return elapsed;
}

bool OutputEndpoint::statusPendingForChosenOutput() const {
    return backendStatusEndpointId != endpointId_ && backendStatusRead.running();
}

}  // namespace system_eq

}  // namespace zemb
