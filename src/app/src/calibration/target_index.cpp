/*
 * Refreshes the stored targets in one pass: the contract check fetches the index and judges it
 * against the state file and the current sequence, the payload is parsed, and the store takes the
 * result. Each way out returns one line of status text, which is all the caller learns.
 */
#include "calibration/target_index.hpp"

namespace zemb {

std::string updateTargetsFromIndex(const TargetIndexSettings& settings, const OriginFetch& fetch,
                                   FetchCancellation& cancellation) {
    if (settings.store == nullptr || !fetch) return "Targets unavailable";
    const std::shared_ptr<const PublishedTargets> current = settings.store->current();
    IndexContract contract;
    contract.url = settings.origin + "/updates/targets/zembroline/index.json";
    contract.maxBytes = 4194304;
    contract.kind = "zembroline-target-index";
    contract.trustedKeys = settings.trustedKeys;
    contract.acceptDevelopmentKeys = settings.acceptDevelopmentKeys;
    contract.statePath = settings.statePath;
    contract.currentSequence = current->sequence;
    const IndexContractResult index = checkIndexContract(contract, fetch, cancellation);
    switch (index.code) {
        case 0: return "Targets unavailable: " + index.message;
        case 1: return "Targets refused: " + index.message;
        case 2: return "Targets up to date (" + targetCountText(current->targets.size()) + ")";
        default: break;
    }
    PublishedTargets next;
    std::string error;
    if (!parsePublishedTargets(index.payload, next, error)) return "Targets refused: " + error;
    // Counted before the move below gives the set away.
    const std::size_t count = next.targets.size();
    // Installing precedes the sequence write; reversed, a failed install would leave a recorded
    // sequence whose targets were never stored.
    if (!settings.store->install(std::move(next), error)) return "Targets not saved: " + error;
    (void)writeContentHighWater(settings.statePath, index.sequence);
    return "Targets updated (" + targetCountText(count) + ")";
}

}  // namespace zemb
