#pragma once
// The component-registration journal: one file per machine,
// <data root>/component-registration-transactions/component-registration.json, that records for
// every value of the registration set what it was and what it must become, whether the run
// committed, and the endpoint run it belongs to. A later mutating command finds a journal an
// interrupted run left and finishes a committed registration or rolls an uncommitted one back;
// a journal it cannot trust or reconcile (a folder or file others could write, a damaged
// document, values found on neither side, a module that is neither the expected one nor a
// genuine staged copy) is refused and blocks every mutating command until it is resolved.
//
// Document, "tallomir-component-registration/v2", compact with keys in byte order:
//   {"committed":b,"direction":"render"|"capture","endpointId":s,"entries":[{"baseline":v,
//    "desired":v,"keyPath":s,"valueName":s}…],"generation":n,"schema":s,"stateBaseline":f,
//    "stateDesired":f}
// with values {"dataHex":s,"exists":b,"type":n} and whole-file snapshots of the endpoint state
// file {"dataHex":s,"exists":b} (an endpoint run's journal only; "stateDesired" once the run
// published the file). The earlier "…/v1" (schema and entries only) is still recovered, never as
// committed. An endpoint run's journal is recovered together with the endpoint's own machine
// transaction: committed, both are finished; otherwise both are rolled back.
//
// Threads: the command's thread, under the machine transaction lock.

#include "tallomir/windows/endpoint_platform/component_registration.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallomir::windows {

inline constexpr std::string_view kComponentRegistrationSchema = "tallomir-component-registration/v2";
inline constexpr std::string_view kComponentRegistrationSchemaV1 = "tallomir-component-registration/v1";
inline constexpr std::size_t kMaxComponentRegistrationEntries = 128;

std::filesystem::path componentRegistrationJournalPath();

class Win32ComponentRegistrationJournal final : public IComponentRegistrationJournal {
public:
    Win32ComponentRegistrationJournal(std::filesystem::path path, std::string endpointId, int direction,
                                      std::uint64_t generation);

    bool write(const std::vector<ComponentRegistrationJournalEntry>& entries) override;
    bool discard() override;
    // Records `stateDocument` (indented by two, at most 262144 bytes) as the desired state file,
    // then replaces the file from its recorded baseline; true when the file holds it.
    bool publishState(const nlohmann::json& stateDocument);
    // Only while the state file still equals what publishState wrote (endpoint runs).
    bool markCommitted();
    bool isCommittedFor(std::string_view endpointId, std::uint64_t generation) const;
    // Puts the state file back to its recorded baseline; true when nothing was published, it is
    // already there, or it went back from the published side. Empty id: the journal's own.
    bool restoreStateBaseline(std::string_view endpointId);
    // True when nothing was left to recover or the recovery finished; the file is then gone.
    bool recover(IComponentRegistrationStore& store, const std::vector<ComponentRegistrationWrite>& expected);

private:
    bool save();
    // The endpoint part of recovering an endpoint run's journal.
    bool recoverEndpoint();

    std::filesystem::path path_;
    std::string endpointId_;
    int direction_ = 0;
    std::uint64_t generation_ = 0;
    bool committed_ = false;
    bool loaded_ = false;
    std::vector<ComponentRegistrationJournalEntry> entries_;
    std::optional<nlohmann::json> stateBaseline_;
    std::optional<nlohmann::json> stateDesired_;
};

// The module a REG_SZ InprocServer32 value names: an even size of at least 2, one final zero
// unit and no other, some text before it.
std::optional<std::filesystem::path> modulePathFromRegistryValue(const RegistryValueSnapshot& value);
// Owned by SYSTEM or the administrators, a protected access list, no write rights for others
// (the data root may let anyone add folders).
bool isTrustedDataPath(const std::filesystem::path& path);
// A staged copy under the data root whose content still hashes to its name.
bool isVerifiedStagedModule(const std::filesystem::path& path);

}  // namespace tallomir::windows
