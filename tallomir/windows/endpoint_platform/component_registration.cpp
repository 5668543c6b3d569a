// The component-registration transaction: prepare, roll back, finalize, restore and recover.
#include "tallomir/windows/endpoint_platform/component_registration.hpp"

#include <map>
#include <set>
#include <utility>

namespace tallomir::windows {
namespace {

using Address = std::pair<std::string, std::string>;
using State = ComponentRegistrationState;

// A value whose registry content differs from the wanted one, kept with both images so that a
// roll-back can tell what this run may have left there.
struct Pending {
    std::string keyPath;
    std::string valueName;
    RegistryValueSnapshot desired;
    RegistryValueSnapshot baseline;
};

// Entries stay empty, so restoreComponentRegistration hands such a result back untouched.
ComponentRegistrationResult invalid(const char* detail, std::uint64_t changed = 0) {
    return {State::Invalid, changed, false, false, detail, {}};
}

// Puts back only the values this prepare attempted, newest first, then reads them all back.
ComponentRegistrationResult rollBackComponentRegistrationWrites(IComponentRegistrationStore& store,
                                                                const std::vector<Pending>& attempted,
                                                                std::uint64_t changed, const std::string& detail,
                                                                IComponentRegistrationJournal* journal) {
    // Remembers any trouble on the way but does not decide the outcome; the readback below does.
    bool problem = false;
    // The last item attempted may hold either image, because its own write may have been the one
    // that failed.
    for (auto it = attempted.rbegin(); it != attempted.rend(); ++it) {
        const auto current = store.readValue(it->keyPath, it->valueName);
        if (current.status != 0) {
            problem = true;
            continue;
        }
        // Writing is allowed only over the desired or the baseline content. With baseline 1 and
        // desired 2, a current 1 or 2 is set to 1, while a 3 stays as it is.
        if (current.value == it->desired || current.value == it->baseline) {
            if (store.writeValue(it->keyPath, it->valueName, it->baseline) != 0) problem = true;
        } else {
            problem = true;  // someone else's value: left alone
        }
    }
    bool verified = true;
    // The call stands left of && so that each item is read back, even after an earlier one failed.
    for (const auto& item : attempted)
        verified = verifyComponentRegistrationValue(store, item.keyPath, item.valueName, item.baseline) && verified;
    ComponentRegistrationResult result{verified ? State::Restored : State::RecoveryRequired, changed, false, verified,
                                       detail, {}};
    if (verified && problem) result.detail += "; restore write reported an error but baseline readback matched";
    // The journal goes only after the baseline is confirmed; until then it is the record a later
    // recovery works from.
    if (verified && journal && !journal->discard()) {
        // A journal that stays behind would still be found by a later run, so the result asks for
        // recovery although the values are back.
        result.state = State::RecoveryRequired;
        result.rollbackVerified = false;
        result.detail += "; component registration journal cleanup failed";
    }
    return result;
}

}  // namespace

// An absent value reads with status 0, so this also confirms a deletion; a failed read never
// counts as a match.
bool verifyComponentRegistrationValue(IComponentRegistrationStore& store, const std::string& keyPath,
                                      const std::string& valueName, const RegistryValueSnapshot& expected) {
    const auto read = store.readValue(keyPath, valueName);
    return read.status == 0 && read.value == expected;
}

// Works in two passes: all baselines are read and journalled before the first write, so a bad
// address or an unreadable value ends the call with the registry unchanged.
ComponentRegistrationResult prepareComponentRegistration(IComponentRegistrationStore& store,
                                                         const std::vector<ComponentRegistrationWrite>& set,
                                                         IComponentRegistrationJournal* journal) {
    if (set.empty()) return invalid("component registration set is empty");
    std::set<Address> seen;
    std::vector<Pending> pending;
    std::vector<ComponentRegistrationJournalEntry> entries;
    for (const auto& item : set) {
        // An empty value name is allowed, as it means the key's default value. A repeated address
        // is refused because the second baseline would no longer describe the state before the
        // transaction.
        if (item.keyPath.empty() || !seen.insert({item.keyPath, item.valueName}).second)
            return invalid("component registration contains an invalid or duplicate address");
        const auto current = store.readValue(item.keyPath, item.valueName);
        if (current.status != 0) return invalid("component registration baseline could not be read");
        // Only differing values are written, but each one is journalled. Of three values with one
        // differing, pending holds 1, entries 3 and changedValues is 1.
        if (current.value != item.value) pending.push_back({item.keyPath, item.valueName, item.value, current.value});
        entries.push_back({item.keyPath, item.valueName, current.value, item.value});
    }
    // The journal must be durable before the first write; otherwise an interruption between two
    // writes would leave changed values with no record of their baselines.
    if (journal && !journal->write(entries))
        return invalid("component registration journal could not be persisted", pending.size());
    // Entries are handed on only when there is a journal, since finalize discards the journal only
    // while entries is not empty.
    if (pending.empty())
        return {State::Current, 0, true, false, "component registration already matches the bundled APO",
                journal ? entries : std::vector<ComponentRegistrationJournalEntry>{}};
    std::vector<Pending> attempted;
    for (const auto& item : pending) {
        // Listed before the write, because a write that reports failure may still have taken
        // effect and must be rolled back too.
        attempted.push_back(item);
        if (store.writeValue(item.keyPath, item.valueName, item.desired) != 0)
            return rollBackComponentRegistrationWrites(store, attempted, pending.size(),
                                                       "component registration write failed", journal);
        // Success of the write alone is not enough; each value must read back as desired before
        // the next is touched.
        if (!verifyComponentRegistrationValue(store, item.keyPath, item.valueName, item.desired))
            return rollBackComponentRegistrationWrites(store, attempted, pending.size(),
                                                       "component registration verification failed", journal);
    }
    return {State::Refreshed, pending.size(), true, false, "component registration refreshed; awaiting endpoint commit",
            entries};
}

// Reads all entries again, including those that already matched in prepare. On false the result
// keeps its entries, so restoreComponentRegistration can still undo the change.
bool finalizeComponentRegistration(IComponentRegistrationStore& store, ComponentRegistrationResult& result,
                                   IComponentRegistrationJournal* journal) {
    if (!result.verified || (result.state != State::Current && result.state != State::Refreshed)) return false;
    for (const auto& entry : result.entries)
        if (!verifyComponentRegistrationValue(store, entry.keyPath, entry.valueName, entry.desired)) return false;
    // Discard comes before the entries are cleared, so a failed discard leaves the transaction
    // open.
    if (!result.entries.empty() && journal && !journal->discard()) return false;
    result.entries.clear();
    result.detail = "component registration finalized after endpoint commit";
    return true;
}

// Checks the whole journal against the set before it writes anything. A committed transaction is
// only checked, never rewritten; an uncommitted one goes back to its baselines.
ComponentRegistrationState recoverComponentRegistrationEntries(
    IComponentRegistrationStore& store, const std::vector<ComponentRegistrationJournalEntry>& entries,
    const std::vector<ComponentRegistrationWrite>& set, bool committed) {
    if (entries.empty()) return State::Invalid;
    std::map<Address, RegistryValueSnapshot> known;
    for (const auto& item : set)
        if (item.keyPath.empty() || !known.emplace(Address{item.keyPath, item.valueName}, item.value).second)
            return State::Invalid;
    // The journal may cover fewer values than the set but not more: 3 entries against a set of 5
    // pass, 6 do not.
    if (known.empty() || known.size() < entries.size()) return State::Invalid;
    std::set<Address> seen;
    bool allBaseline = true;
    bool allDesired = true;
    for (const auto& entry : entries) {
        const Address address{entry.keyPath, entry.valueName};
        if (entry.keyPath.empty() || !seen.insert(address).second) return State::Invalid;
        const auto found = known.find(address);
        // An entry must want exactly what the set wants; a journal made for other content is
        // refused.
        if (found == known.end() || found->second != entry.desired) return State::Invalid;
        const auto current = store.readValue(entry.keyPath, entry.valueName);
        if (current.status != 0) return State::RecoveryRequired;
        // A third content means something else changed the value, and then none of the entries is
        // written.
        if (current.value != entry.baseline && current.value != entry.desired) return State::RecoveryRequired;
        // Both flags can hold for an entry whose baseline equals its desired value, so such an
        // entry decides nothing. One changed entry that reads as desired clears allBaseline and
        // leads to the roll-back below.
        allBaseline = allBaseline && current.value == entry.baseline;
        allDesired = allDesired && current.value == entry.desired;
    }
    if (committed) return allDesired ? State::Current : State::RecoveryRequired;
    if (allBaseline) return State::Refreshed;  // nothing took effect
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        // Read again just before the write, to catch a change made since the checking pass.
        const auto current = store.readValue(it->keyPath, it->valueName);
        if (current.status != 0) return State::RecoveryRequired;
        if (current.value != it->baseline && current.value != it->desired) return State::RecoveryRequired;
        (void)store.writeValue(it->keyPath, it->valueName, it->baseline);
    }
    // The write status was ignored above, so this readback alone decides whether the baseline is
    // back.
    for (const auto& entry : entries)
        if (!verifyComponentRegistrationValue(store, entry.keyPath, entry.valueName, entry.baseline))
            return State::RecoveryRequired;
    return State::Restored;
}

// Undoes a prepared transaction by running recovery as uncommitted, with the set rebuilt from the
// transaction's own entries.
ComponentRegistrationResult restoreComponentRegistration(IComponentRegistrationStore& store,
                                                         ComponentRegistrationResult& prepared,
                                                         IComponentRegistrationJournal* journal) {
    if (prepared.entries.empty()) return prepared;
    std::vector<ComponentRegistrationWrite> set;
    for (const auto& entry : prepared.entries) set.push_back({entry.keyPath, entry.valueName, entry.desired});
    const auto recovered = recoverComponentRegistrationEntries(store, prepared.entries, set, false);
    // Refreshed here means that all values were already at their baseline, which is as good as
    // restored.
    const bool succeeded = recovered == State::Refreshed || recovered == State::Restored;
    ComponentRegistrationResult result{succeeded ? State::Restored : State::RecoveryRequired,
                                       prepared.changedValues,
                                       false,
                                       succeeded,
                                       succeeded ? "component registration restored after endpoint failure"
                                                 : "component registration baseline recovery required",
                                       {}};
    if (succeeded && journal && !journal->discard()) {
        result.state = State::RecoveryRequired;
        result.rollbackVerified = false;
    }
    // The entries are kept on failure so that a further call can try again; after success they are
    // empty and another call changes nothing.
    if (!result.rollbackVerified) result.entries = prepared.entries;
    prepared = result;
    return result;
}

}  // namespace tallomir::windows
