// The noise tile's player and the resonance panel's analysis, owned by the tab: settings go to
// the player as one set, and the analysis follows the selected endpoint.
#include <system_error>

#include "logging/logger.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"

namespace zemb {

// Pushes the whole noise state to the player, so it has to be called after a change to any of the
// noise fields. The player is created on the first start and kept when stopped.
void SystemEQTab::updateNoiseSignal() {
    if (!noisePlaying) {
        if (testSignalPlayer) testSignalPlayer->stop();
        return;
    }
    if (!testSignalPlayer) {
        // On failure noisePlaying is left as it is and no player exists, so the next call tries to
        // create one again.
        try {
            testSignalPlayer = std::make_unique<TestSignalPlayer>();
        } catch (const std::system_error& error) {
            logging::write(LogLevel::Warn, "system-eq", std::string("Test signal unavailable: ") + error.what());
            statusText.set("The test signal cannot be played on this machine");
            return;
        }
    }
    TestSignalSettings settings;
    // A kind outside 0..3 falls back to 1, so 7 is played as mode 1.
    settings.mode = noiseKind < 0 || noiseKind > 3 ? 1 : noiseKind;
    settings.gain = noiseVolume;
    settings.slopeDbPerOctave = noiseFilterSlope;
    // The player plays only inside ranges: the whole spectrum stands for "no regions".
    settings.rangesEnabled = true;
    settings.ranges = testSignalRegions.empty()
                          ? std::vector<TestSignalRange>{{kTestSignalMinHz, kTestSignalMaxHz}}
                          : testSignalRegions;
    testSignalPlayer->setBands(settings);
}

void SystemEQTab::syncResonanceEndpoint() {
    if (!backend) return;
    if (!resonanceService) resonanceService = std::make_unique<app::ResonanceAnalysisService>(wake);
    // The service is pointed at the endpoint only when the id changes, so this can be called
    // repeatedly. Old results are dropped, and the current generation is taken as seen so that
    // they are not fetched again below.
    if (resonanceEndpointId != endpointId) {
        resonanceEndpointId = endpointId;
        resonanceService->setEndpoint(backend, endpointId);
        resonanceRunning = resonanceService->enabled();
        resonanceUnavailable = false;
        resonanceResults.clear();
        resonanceGeneration = resonanceService->resultsGeneration();
    }
    // The results are copied only when the counter has moved, not on every call.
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
    // setEnabled reports whether the analysis really started; a refusal leaves it off and marks it
    // unavailable until a later start succeeds or the endpoint changes.
    resonanceRunning = resonanceService->setEnabled(true);
    resonanceUnavailable = !resonanceRunning;
}

void SystemEQTab::clearResonanceResults() {
    if (resonanceService) resonanceService->clearResults();
    resonanceResults.clear();
}

}  // namespace zemb
