#pragma once
// The resonance panel's analysis: it follows the selected endpoint and keeps the newest results
// for the panel and the graph. UI thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio_services/resonance_analysis_service.hpp"

namespace zemb {
class AudioBackend;
}

namespace zemb::system_eq {

class ResonanceAnalysis {
public:
    ResonanceAnalysis(std::shared_ptr<AudioBackend> backend, std::function<void()> wake);
    ~ResonanceAnalysis();
    ResonanceAnalysis(const ResonanceAnalysis&) = delete;
    ResonanceAnalysis& operator=(const ResonanceAnalysis&) = delete;

    // Keeps the analysis on the selected endpoint and takes its newest results.
    void syncResonanceEndpoint(const std::string& endpointId);
    void toggleResonanceAnalysis();
    void clearResonanceResults();
    // Results shown as the newest (what a sync does with the service's).
    void takeResults(std::vector<ResonanceResult> results) { resonanceResults = std::move(results); }

    // The service is there from the start; without a backend or an endpoint it refuses to start.
    bool available() const { return resonanceService != nullptr; }
    bool running() const { return resonanceRunning; }
    // The last start was refused (no capture of the endpoint).
    bool unavailable() const { return resonanceUnavailable; }
    const std::vector<ResonanceResult>& results() const { return resonanceResults; }

private:
    std::shared_ptr<AudioBackend> backend;
    std::function<void()> wake;
    std::unique_ptr<app::ResonanceAnalysisService> resonanceService;
    std::string resonanceEndpointId;
    std::uint64_t resonanceGeneration = 0;
    bool resonanceRunning = false;
    bool resonanceUnavailable = false;
    std::vector<ResonanceResult> resonanceResults;
};

}  // namespace zemb::system_eq
