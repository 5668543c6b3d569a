#pragma once
// The transaction around the registration of the object's three classes: prepare (read each value
// of the registration set as a baseline, journal them, write what differs and read it back), then
// finalize once the endpoint change committed, or restore the baseline when it failed. The same
// validation and roll-back settles a registration journal an interrupted run left behind.
// The registry store and the journal file are the commands'; this is the logic over them.
//
// Threads: the command's thread, under the machine-wide transaction lock.

#include "tallomir/windows/auto_config_result.hpp"
#include "tallomir/windows/registry_value.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tallomir::windows {

// One value of the registration set; (keyPath, valueName) is its address, compared byte for byte.
struct ComponentRegistrationWrite {
    std::string keyPath;
    std::string valueName;  // empty: the key's default value
    RegistryValueSnapshot value;
};

// 0 read (a missing key or value reads as the missing value), 1 access denied, 2 other failure.
struct ComponentRegistrationRead {
    std::uint32_t status = 2;
    RegistryValueSnapshot value;
};

struct ComponentRegistrationJournalEntry {
    std::string keyPath;
    std::string valueName;
    RegistryValueSnapshot baseline;
    RegistryValueSnapshot desired;
    friend bool operator==(const ComponentRegistrationJournalEntry&, const ComponentRegistrationJournalEntry&) = default;
};

struct ComponentRegistrationResult {
    ComponentRegistrationState state = ComponentRegistrationState::Invalid;
    std::uint64_t changedValues = 0;
    bool verified = false;
    bool rollbackVerified = false;
    std::string detail;
    std::vector<ComponentRegistrationJournalEntry> entries;  // the open transaction
};

class IComponentRegistrationStore {
public:
    virtual ~IComponentRegistrationStore() = default;
    virtual ComponentRegistrationRead readValue(const std::string& keyPath, const std::string& valueName) = 0;
    // 0 on success; a value that does not exist deletes it (deleting an absent value succeeds).
    virtual std::uint32_t writeValue(const std::string& keyPath, const std::string& valueName,
                                     const RegistryValueSnapshot& value) = 0;
};

class IComponentRegistrationJournal {
public:
    virtual ~IComponentRegistrationJournal() = default;
    // Durable before it returns true.
    virtual bool write(const std::vector<ComponentRegistrationJournalEntry>& entries) = 0;
    // An absent journal counts as removed.
    virtual bool discard() = 0;
};

ComponentRegistrationResult prepareComponentRegistration(IComponentRegistrationStore& store,
                                                         const std::vector<ComponentRegistrationWrite>& set,
                                                         IComponentRegistrationJournal* journal);
bool finalizeComponentRegistration(IComponentRegistrationStore& store, ComponentRegistrationResult& result,
                                   IComponentRegistrationJournal* journal);
ComponentRegistrationResult restoreComponentRegistration(IComponentRegistrationStore& store,
                                                         ComponentRegistrationResult& prepared,
                                                         IComponentRegistrationJournal* journal);
ComponentRegistrationState recoverComponentRegistrationEntries(
    IComponentRegistrationStore& store, const std::vector<ComponentRegistrationJournalEntry>& entries,
    const std::vector<ComponentRegistrationWrite>& set, bool committed);
bool verifyComponentRegistrationValue(IComponentRegistrationStore& store, const std::string& keyPath,
                                      const std::string& valueName, const RegistryValueSnapshot& expected);

}  // namespace tallomir::windows
