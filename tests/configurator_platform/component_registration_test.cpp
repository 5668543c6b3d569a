// The component-registration transaction against an in-memory store and journal.
#include "tallomir/windows/endpoint_platform/component_registration.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace tallomir::windows;

namespace {

// Takes the registration transaction through prepare and then finalize or restore, and through
// recovery from journal entries left by an interrupted run. A map stands in for the registry, and
// a vector with a flag for the journal. The store logs reads and writes in order and can make
// chosen writes report an error, with or without effect. The result of prepare carries the entries
// that finalize and restore work on, so the same object has to be passed along.
RegistryValueSnapshot text(std::uint8_t byte) { return {true, 1, {byte, 0, 0, 0}}; }

struct MemoryStore : IComponentRegistrationStore {
    // Keyed by key path and value name; a value that does not exist has no element here.
    std::map<std::pair<std::string, std::string>, RegistryValueSnapshot> values;
    std::vector<std::string> log;
    std::set<int> failingWrites;  // these writes (counted from 1) report an error
    bool lieOnFail = false;    // a failing write still changes the value
    // Counts roll-back writes too, so failingWrites can single out one of those.
    int writes = 0;
    ComponentRegistrationRead readValue(const std::string& key, const std::string& name) override {
        log.push_back("read " + key + "\\" + name);
        auto found = values.find({key, name});
        // A missing value is a successful read of a snapshot whose exists is false, which lets
        // prepare record "absent" as a baseline.
        return {0, found == values.end() ? RegistryValueSnapshot{} : found->second};
    }
    std::uint32_t writeValue(const std::string& key, const std::string& name, const RegistryValueSnapshot& v) override {
        log.push_back("write " + key + "\\" + name);
        const bool fail = failingWrites.contains(++writes);
        if (!fail || lieOnFail) {
            // Writing a snapshot that does not exist removes the value; this is how a restore
            // undoes a value that was not there before.
            if (v.exists) values[{key, name}] = v;
            else values.erase({key, name});
        }
        return fail ? 5 : 0;
    }
};

struct MemoryJournal : IComponentRegistrationJournal {
    std::vector<ComponentRegistrationJournalEntry> stored;
    // Tells whether a journal is outstanding. Discarding clears this flag and leaves the stored
    // entries alone.
    bool present = false;
    bool discardWorks = true;
    bool write(const std::vector<ComponentRegistrationJournalEntry>& entries) override {
        stored = entries;
        present = true;
        return true;
    }
    bool discard() override {
        if (!discardWorks) return false;
        present = false;
        return true;
    }
};

std::vector<ComponentRegistrationWrite> threeValues() {
    return {{"CLSID\\A", "", text('a')}, {"CLSID\\B", "", text('b')}, {"CLSID\\C", "", text('c')}};
}

}  // namespace

TEST(ComponentRegistration, PrepareRefusesBadSetsBeforeWriting) {
    MemoryStore store;
    MemoryJournal journal;
    auto set = threeValues();
    // The value names are both empty, so with equal key paths the first and third entries share
    // one address.
    set[2].keyPath = set[0].keyPath;
    auto result = prepareComponentRegistration(store, set, &journal);
    EXPECT_EQ(result.state, ComponentRegistrationState::Invalid);
    EXPECT_EQ(result.detail, "component registration contains an invalid or duplicate address");
    // The log holds writes as well as reads, so a size of 2 also shows that nothing was written
    // before the duplicate was found.
    EXPECT_EQ(store.log.size(), 2u);  // the first two baselines only
    EXPECT_FALSE(journal.present);
    EXPECT_EQ(prepareComponentRegistration(store, {}, &journal).detail, "component registration set is empty");

    // Value names differing in letter case are two addresses.
    set = {{"K", "Name", text('a')}, {"K", "name", text('b')}};
    EXPECT_EQ(prepareComponentRegistration(store, set, nullptr).state, ComponentRegistrationState::Refreshed);
}

TEST(ComponentRegistration, PrepareFinalizeAndRestore) {
    // Already current, with a journal: entries kept until finalize discards it.
    MemoryStore store;
    MemoryJournal journal;
    // The store already holds the desired values, so prepare reports Current instead of Refreshed.
    for (const auto& item : threeValues()) store.values[{item.keyPath, item.valueName}] = item.value;
    auto current = prepareComponentRegistration(store, threeValues(), &journal);
    EXPECT_EQ(current.state, ComponentRegistrationState::Current);
    EXPECT_EQ(current.entries.size(), 3u);
    EXPECT_TRUE(finalizeComponentRegistration(store, current, &journal));
    EXPECT_FALSE(journal.present);
    EXPECT_TRUE(current.entries.empty());
    EXPECT_EQ(current.detail, "component registration finalized after endpoint commit");
    // Finalize emptied the entries of the object it was given. A restore after that has nothing to
    // undo and must leave the finalized detail as it is.
    auto unchanged = current;
    EXPECT_EQ(restoreComponentRegistration(store, current, &journal).detail, unchanged.detail);

    // Refreshed, then the endpoint change failed: every value back at its baseline.
    MemoryStore fresh;
    MemoryJournal freshJournal;
    auto refreshed = prepareComponentRegistration(fresh, threeValues(), &freshJournal);
    EXPECT_EQ(refreshed.state, ComponentRegistrationState::Refreshed);
    EXPECT_EQ(refreshed.changedValues, 3u);
    // The journal outlives prepare: until finalize or restore, the endpoint change may still fail
    // and the baselines are needed.
    EXPECT_TRUE(freshJournal.present);
    const auto restored = restoreComponentRegistration(fresh, refreshed, &freshJournal);
    EXPECT_EQ(restored.state, ComponentRegistrationState::Restored);
    EXPECT_TRUE(restored.rollbackVerified);
    // The baselines were all absent, so a full restore leaves an empty map.
    EXPECT_TRUE(fresh.values.empty());
    EXPECT_FALSE(freshJournal.present);

    // A restore that cannot discard its journal keeps the transaction open.
    MemoryStore stuck;
    MemoryJournal stuckJournal;
    auto open = prepareComponentRegistration(stuck, threeValues(), &stuckJournal);
    // Switched off only after prepare, so that the journal exists and its removal is the one step
    // that fails.
    stuckJournal.discardWorks = false;
    const auto kept = restoreComponentRegistration(stuck, open, &stuckJournal);
    EXPECT_EQ(kept.state, ComponentRegistrationState::RecoveryRequired);
    EXPECT_FALSE(kept.rollbackVerified);
    // The entries stay with the result so that the restore can be tried again; the detail still
    // says that the values themselves went back.
    EXPECT_EQ(kept.entries.size(), 3u);
    EXPECT_EQ(kept.detail, "component registration restored after endpoint failure");
}

TEST(ComponentRegistration, FailedWriteRollsBackOnlyWhatWasAttempted) {
    MemoryStore store;
    // Write 1 sets A and write 2 fails on B without effect, so the roll-back has A to remove and C
    // must never be written.
    store.failingWrites = {2};
    auto result = prepareComponentRegistration(store, threeValues(), nullptr);
    EXPECT_EQ(result.state, ComponentRegistrationState::Restored);
    EXPECT_TRUE(result.rollbackVerified);
    EXPECT_EQ(result.detail, "component registration write failed");
    EXPECT_TRUE(store.values.empty());
    // The log line ends in a separator because the value name is empty.
    EXPECT_EQ(std::count(store.log.begin(), store.log.end(), "write CLSID\\C\\"), 0);

    MemoryStore liar;
    liar.failingWrites = {2, 3};  // both report an error yet take effect: the second is the roll-back's
    liar.lieOnFail = true;
    result = prepareComponentRegistration(liar, {{"K", "a", text('a')}, {"K", "b", text('b')}}, nullptr);
    // The outcome rests on reading the values back, not on the error code: the roll-back's write
    // reported a failure, yet the baseline is in place.
    EXPECT_EQ(result.state, ComponentRegistrationState::Restored);
    EXPECT_EQ(result.detail,
              "component registration write failed; restore write reported an error but baseline readback matched");
}

TEST(ComponentRegistration, RecoveryOfAnInterruptedJournal) {
    const auto set = threeValues();
    std::vector<ComponentRegistrationJournalEntry> entries;
    // The empty braces are the baseline, a value that did not exist; the last member is the
    // desired value.
    for (const auto& item : set) entries.push_back({item.keyPath, item.valueName, {}, item.value});
    MemoryStore store;
    store.values[{"CLSID\\A", ""}] = text('a');  // one value took effect
    // With true as the last argument the call reports that recovery is needed and writes nothing,
    // as the write count confirms. With false it does the work.
    EXPECT_EQ(recoverComponentRegistrationEntries(store, entries, set, true), ComponentRegistrationState::RecoveryRequired);
    EXPECT_EQ(store.writes, 0);
    EXPECT_EQ(recoverComponentRegistrationEntries(store, entries, set, false), ComponentRegistrationState::Restored);
    EXPECT_TRUE(store.values.empty());
    // All values are at their baselines by now, so the same journal gives Refreshed: there was
    // nothing left to put back.
    EXPECT_EQ(recoverComponentRegistrationEntries(store, entries, set, false), ComponentRegistrationState::Refreshed);

    auto foreign = entries;
    // A journal must fit the expected set in both desired value and address; a difference in
    // either, or no entries at all, makes it Invalid.
    foreign[1].desired = text('x');
    EXPECT_EQ(recoverComponentRegistrationEntries(store, foreign, set, false), ComponentRegistrationState::Invalid);
    foreign = entries;
    foreign[1].keyPath = "CLSID\\Z";
    EXPECT_EQ(recoverComponentRegistrationEntries(store, foreign, set, false), ComponentRegistrationState::Invalid);
    EXPECT_EQ(recoverComponentRegistrationEntries(store, {}, set, false), ComponentRegistrationState::Invalid);
    // "z" is neither B's absent baseline nor its desired "b", so the journal cannot account for it
    // and recovery stays open even when writing is allowed.
    store.values[{"CLSID\\B", ""}] = text('z');  // someone else's value
    EXPECT_EQ(recoverComponentRegistrationEntries(store, entries, set, false), ComponentRegistrationState::RecoveryRequired);
}
