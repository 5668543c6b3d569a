#pragma once
// One journaled auto-configure run on one endpoint: settle a journal an interrupted run left,
// open the transaction, create a missing effect key, clear stale traces of the object, hold the
// endpoint's runtime neutral, then try the ladder's candidates one by one (plan, write under the
// journal, restart the audio engine, prove from a fresh engine process). The first proven
// candidate is committed; a failed one is rolled back before the next; a failed run restores
// everything it changed. Every machine effect goes through the platform, every change is
// journaled before it is made, and nothing is thrown: the result says what happened.
//
// Threads: the command's thread; the run is synchronous. The command holds the machine-wide
// transaction lock around it.

#include "tallomir/windows/endpoint_autoconfig/endpoint_auto_configure_platform.hpp"
#include "tallomir/windows/endpoint_autoconfig/journal_steps.hpp"

#include <cstdint>
#include <string>

namespace tallomir::windows {

// The run as the command calls it.
AutoConfigureResult runAutoConfigureTransaction(IEndpointAutoConfigurePlatform& platform,
                                                const AutoConfigureRequest& request);

// The run proper, without the final restore. `graphRestarted` is set just before the first
// audio-engine restart, `effectKeyCreated` when the run created the endpoint's effect key.
void runAutoConfigureAttempts(AutoConfigureResult& result, IEndpointAutoConfigurePlatform& platform,
                              const AutoConfigureRequest& request, TransactionJournal& journal, bool& graphRestarted,
                              bool& effectKeyCreated);

// Whether a failed first proof is worth a full restart: the plan is still in the registry, the
// process was fresh and it carried another candidate (8) or another build (12).
bool needsFullActivation(const CandidateProofResult& proof, bool planIsStillApplied, bool freshProcess);
// Whether a failed proof lets the next candidate be tried: unsupported format, device
// invalidated, initialization failed, or not proved in time for a reason other than 7-12 or 27.
bool proofAllowsFallback(const CandidateProofResult& proof);
// The process named by the proof's record started after the services were seen stopped and is
// none of the engine processes seen before the stop.
bool proofProcessIsFresh(const CandidateProofResult& proof, const ActivationResult& activation);

}  // namespace tallomir::windows
