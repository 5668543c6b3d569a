/*
 * Drives the analysis service for one endpoint at a time and holds a copy of its results for
 * drawing. Syncing is a poll: it compares the service's generation counter with the last one seen
 * and copies the results only when it has moved.
 */
#include "tabs/system_eq/tiles/resonance_analysis.hpp"

#include <utility>

#include "audio_backend/audio_backend.hpp"

namespace zemb::system_eq {

// The service is given the member wake, as wakeIn has already been moved from; this relies on wake
// being declared before resonanceService.
ResonanceAnalysis::ResonanceAnalysis(std::shared_ptr<AudioBackend> backendIn, std::function<void()> wakeIn)
    : backend(std::move(backendIn)),
      wake(std::move(wakeIn)),
      resonanceService(std::make_unique<app::ResonanceAnalysisService>(wake)) {}

ResonanceAnalysis::~ResonanceAnalysis() = default;

void ResonanceAnalysis::syncResonanceEndpoint(const std::string& endpointId) {
    if (resonanceEndpointId != endpointId) {
        resonanceEndpointId = endpointId;
        resonanceService->setEndpoint(backend, endpointId);
        resonanceRunning = resonanceService->enabled();
        resonanceUnavailable = false;
        resonanceResults.clear();
        // Taking the current generation as seen keeps results from before the switch from being
        // fetched as new.
        resonanceGeneration = resonanceService->resultsGeneration();
    }
    if (resonanceRunning && resonanceService->resultsGeneration() != resonanceGeneration) {
        resonanceGeneration = resonanceService->resultsGeneration();
        takeResults(resonanceService->results());
    }
}

void ResonanceAnalysis::toggleResonanceAnalysis() {
    if (!resonanceService) return;
    if (resonanceRunning) {
        resonanceService->setEnabled(false);
        resonanceRunning = false;
        return;
    }
    resonanceRunning = resonanceService->setEnabled(true);
    resonanceUnavailable = !resonanceRunning;
}

void ResonanceAnalysis::clearResonanceResults() {
    if (resonanceService) resonanceService->clearResults();
    resonanceResults.clear();
}

}  // namespace zemb::system_eq
