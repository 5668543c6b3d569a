#pragma once
// The machine transaction journal: before the configurator changes one value of an endpoint's
// FxProperties key it saves the endpoint's journal naming the value as it was and as it will be,
// so that an interrupted run can always be put back. One JSON file per endpoint in the journal
// folder, named by the SHA-256 of the endpoint id; written whole through "<name>.tmp", flushed,
// given an access list of SYSTEM, administrators and the writing user, and moved in. The reader
// is strict: anything a writer of this system would not have produced is refused as a whole.
//
// Threads: the configurator's command thread; the machine transaction mutex keeps other
// configurator processes out of the store.

#include "tallomir/windows/endpoint_autoconfig/transaction_journal.hpp"
#include "tallomir/windows/endpoint_platform/registry_access.hpp"
#include "tallomir/windows/text_codecs.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tallomir::windows {

inline constexpr std::size_t kMaxJournalBytes = 4194304;
inline constexpr std::size_t kMaxJournalValueBytes = 1048576;

enum class JournalLoadStatus : std::uint8_t {
    Loaded = 0,
    Missing = 1,
    Invalid = 2,
    UnsupportedVersion = 3,
    ReadFailed = 4,
    AccessDenied = 5,
};

enum class JournalWriteStatus : std::uint8_t { Ok = 0, Invalid = 1, Failed = 2, AccessDenied = 3 };

struct JournalLoadResult {
    JournalLoadStatus status = JournalLoadStatus::Invalid;
    std::optional<TransactionJournal> journal;  // only with Loaded
};

// ---- Names -----------------------------------------------------------------------------------

// "baseline-captured" … "committed"; "invalid" outside 0..5.
std::string_view transactionJournalPhaseName(TransactionJournalPhase phase);
std::optional<TransactionJournalPhase> parseTransactionJournalPhase(std::string_view name);
// "LFX" … "CEFX", "DisableSysFx", "ModeLFX" … "ModeCEFX"; "invalid" outside 0..16.
std::string_view endpointValueKindJournalName(EndpointValueKind kind);
std::optional<EndpointValueKind> parseEndpointValueKind(std::string_view name);
// The slot kind of an effect slot number; anything outside 0..7 gives EFX.
EndpointValueKind slotValueKind(std::uint8_t slot);
// 64 lower-case hex digits; empty for empty input.
std::string sha256Hex(std::string_view bytes);

// ---- The document ----------------------------------------------------------------------------

nlohmann::json registryValueSnapshotToJson(const RegistryValueSnapshot& value);
std::optional<RegistryValueSnapshot> registryValueSnapshotFromJson(const nlohmann::json& value);
// The file text, or empty when the journal breaks a rule.
std::string serializeTransactionJournal(const TransactionJournal& journal);
JournalLoadResult parseTransactionJournal(std::string_view bytes);

// ---- The store -------------------------------------------------------------------------------

class TransactionJournalStore {
public:
    explicit TransactionJournalStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // <folder>/<sha256 of the id>.json; empty for an empty id.
    std::filesystem::path journalPath(std::string_view endpointId) const;
    JournalLoadResult load(std::string_view endpointId) const;
    // Durable when it returns Ok: flushed, protected, moved in with write-through.
    JournalWriteStatus save(const TransactionJournal& journal) const;
    // A journal that does not exist counts as removed.
    JournalWriteStatus remove(std::string_view endpointId) const;
    const std::filesystem::path& folder() const { return folder_; }

    // A companion file of the endpoint's journal, "<sha256 of the id>.<extension>", written as
    // durably and with the same access list as the journal (at most 4 MiB).
    JournalWriteStatus saveCompanion(std::string_view endpointId, std::string_view extension,
                                     std::string_view bytes) const;
    // Loaded with its bytes, Missing, or a read failure.
    JournalLoadStatus loadCompanion(std::string_view endpointId, std::string_view extension, std::string& bytes) const;
    JournalWriteStatus removeCompanion(std::string_view endpointId, std::string_view extension) const;

private:
    std::filesystem::path companionPath(std::string_view endpointId, std::string_view extension) const;
    JournalWriteStatus writeDurably(const std::filesystem::path& path, std::string_view text) const;

    std::filesystem::path folder_;
};

}  // namespace tallomir::windows
