// The resonance panel's analysis, owned by the tab: it follows the selected endpoint and hands
// its newest results to the panel.

#include "tabs/system_eq/system_eq_tab.hpp"

namespace zemb {

void SystemEQTab::syncResonanceEndpoint() {
    if (!backend) return;
    if (!resonanceService) resonanceService = std::make_unique<app::ResonanceAnalysisService>(wake);
    if (resonanceEndpointId != endpointId) {
        resonanceEndpointId = endpointId;
        resonanceService->setEndpoint(backend, endpointId);
        resonanceRunning = resonanceService->enabled();
        resonanceUnavailable = false;
        resonanceResults.clear();
        resonanceGeneration = resonanceService->resultsGeneration();
    }
    if (resonanceRunning && resonanceService->resultsGeneration() != resonanceGeneration) {
        resonanceGeneration = resonanceService->resultsGeneration();
        resonanceResults = resonanceService->results();
    }
}

void SystemEQTab::toggleResonanceAnalysis() {
    if (!resonanceService) return;
    if (resonanceRunning) {
        resonanceService->setEnabled(false);
        resonanceRunning = false;
        return;
    }
    resonanceRunning = resonanceService->setEnabled(true);
    resonanceUnavailable = !resonanceRunning;
}

void SystemEQTab::clearResonanceResults() {
    if (resonanceService) resonanceService->clearResults();
    resonanceResults.clear();
}

}  // namespace zemb
