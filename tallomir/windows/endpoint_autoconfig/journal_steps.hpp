#pragma once
// The two ways a run or a detach goes back: rolling one failed candidate back to the baseline
// (the transaction stays open for the next candidate), and restoring everything a failed run or
// detach changed, then reloading the engine and retiring the journal.
//
// Threads: the command's thread.

#include "tallomir/windows/endpoint_autoconfig/endpoint_auto_configure_platform.hpp"

#include <string>

namespace tallomir::windows {

// Undoes one failed candidate: ends its verification session, journals "restoring", restores,
// empties the journal's changes and journals "baseline-captured". On failure the attempt's
// failure code and `outcome` say why and false comes back. Times itself into the attempt.
bool rollBackAttempt(IEndpointAutoConfigurePlatform& platform, TransactionJournal& journal,
                     AutoConfigureAttempt& attempt, AutoConfigureOutcome& outcome);

// Puts back everything the journal names, reloads the engine when it was restarted and retires
// the journal, appending "-restore-required", "-effect-key-restore-required", "-restored",
// "-restored-graph-restart-required" or "-journal-cleanup-required" to the summary as needed.
// Nothing happens for a journal that was never opened (no endpoint id).
void restoreAfterFailure(IEndpointAutoConfigurePlatform& platform, TransactionJournal& journal,
                         AutoConfigureOutcome& outcome, std::string& summary, bool graphRestarted);

// Drops what a restore put back (changes, plan and created-key record files); the created key
// stays for the final restore. The schema falls back to 2 once nothing of schema 3 is left.
void forgetRestoredChanges(TransactionJournal& journal);

}  // namespace tallomir::windows
