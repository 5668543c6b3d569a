#pragma once
// The journal of one endpoint's machine transaction, as the run and the platform hand it to each
// other: every value change is named here before it is made, so an interrupted run can be put
// back by the next one. Storing, reading and checking the journal file is the store's job.
//
// Threads: plain values; any thread.

#include "tallomir/windows/endpoint_autoconfig/endpoint_value_kind.hpp"
#include "tallomir/windows/registry_value.hpp"
#include "tallomir/windows/text_codecs.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallomir::windows {

inline constexpr std::size_t kMaxJournalMutations = 32;

enum class TransactionJournalPhase : std::uint8_t {
    BaselineCaptured = 0,
    CandidateApplied = 1,
    GraphReloading = 2,
    Probing = 3,
    Restoring = 4,
    Committed = 5,
};

// The key's self-relative security descriptors of one exchange: before, as set for the write,
// and the ownership step when there was one (never empty when present).
struct KeySecurityRecovery {
    std::vector<std::uint8_t> baseline;
    std::vector<std::uint8_t> repaired;
    std::optional<std::vector<std::uint8_t>> intermediate;
    friend bool operator==(const KeySecurityRecovery&, const KeySecurityRecovery&) = default;
};

// One value change.
struct EndpointMutationRecovery {
    std::string endpointFxPath;
    EndpointValueKind property = EndpointValueKind::EFX;
    RegistryValueSnapshot baseline;
    RegistryValueSnapshot written;
    bool valueWritten = false;
    std::optional<KeySecurityRecovery> security;
    friend bool operator==(const EndpointMutationRecovery&, const EndpointMutationRecovery&) = default;
};

// The FxProperties key the run set out to create.
struct CreatedKeyRecovery {
    std::vector<std::uint8_t> endpointKeySecurity;
    std::vector<std::uint8_t> plannedSecurity;
    bool created = false;
    friend bool operator==(const CreatedKeyRecovery&, const CreatedKeyRecovery&) = default;
};

// Schema 2 allows planRecovery; schema 3 is required exactly when createdKey or
// createdKeyRecord is present.
struct TransactionJournal {
    std::uint32_t schemaVersion = 2;
    std::string endpointId;
    std::string endpointFxPath;
    std::uint64_t generation = 0;
    TransactionJournalPhase phase = TransactionJournalPhase::BaselineCaptured;
    std::vector<EndpointMutationRecovery> mutations;
    std::optional<EndpointPlanRecovery> planRecovery;
    std::optional<CreatedKeyRecovery> createdKey;
    std::optional<EndpointPlanRecovery> createdKeyRecord;
    friend bool operator==(const TransactionJournal&, const TransactionJournal&) = default;
};

}  // namespace tallomir::windows
