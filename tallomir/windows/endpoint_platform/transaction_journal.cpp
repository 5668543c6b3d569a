// The transaction journal: names, the strict document and the durable store.
//
// Sections: names · snapshots · serialize · parse · store
#include "tallomir/windows/endpoint_platform/transaction_journal.hpp"

#include "tallomir/windows/processing_modes.hpp"
#include "tallomir/windows/protected_files.hpp"

#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/security.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>

namespace tallomir::windows {
namespace {

using nlohmann::json;

// Indexed by the numeric value of TransactionJournalPhase, so the order here must follow the enum.
// These spellings are stored in journal files: after a change to one, parseTransactionJournalPhase
// no longer knows the old text and a journal carrying it loads as Invalid.
constexpr std::array<std::string_view, 6> kJournalPhaseNames = {
    "baseline-captured", "candidate-applied", "graph-reloading", "probing", "restoring", "committed"};
// Indexed by EndpointValueKind. The first eight names are the effect slots, which slotValueKind
// and acceptLegacyModeEntry rely on with their limit of 7. Raising kEndpointValueKindCount without
// adding a name still compiles, but leaves an empty name at the end of the table.
constexpr std::array<std::string_view, kEndpointValueKindCount> kKindNames = {
    "LFX",     "GFX",     "SFX",     "MFX",     "EFX",      "CSFX",     "CMFX",     "CEFX",    "DisableSysFx",
    "ModeLFX", "ModeGFX", "ModeSFX", "ModeMFX", "ModeEFX", "ModeCSFX", "ModeCMFX", "ModeCEFX"};

// The JSON parser stores a non-negative integer as unsigned, so -1 (signed) and 1.0 (floating
// point) both fail here and are not converted.
bool isUnsigned(const json& value) { return value.is_number_unsigned(); }

// The pointer leads into the document itself, so it holds only while that document lives
// unchanged. A missing key gives null; a key present with JSON null gives a non-null pointer,
// which the callers' type checks then refuse.
const json* member(const json& object, const char* name) {
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// ---- Security and created-key objects ---------------------------------------------------------

json securityToJson(const KeySecurityRecovery& security) {
    json object = {{"baselineBase64", encodeBase64(security.baseline)},
                   {"repairedBase64", encodeBase64(security.repaired)}};
    // An absent intermediate is expressed by leaving the key out, never by an empty text, because
    // securityFromJson refuses an intermediate that decodes to no bytes.
    if (security.intermediate) object["intermediateBase64"] = encodeBase64(*security.intermediate);
    return object;
}

// All or nothing: one missing field, wrong type or undecodable text discards the whole object, and
// parseTransactionJournal then refuses the journal. Unknown extra keys are not looked at.
std::optional<KeySecurityRecovery> securityFromJson(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto* baseline = member(value, "baselineBase64");
    const auto* repaired = member(value, "repairedBase64");
    if (!baseline || !repaired || !baseline->is_string() || !repaired->is_string()) return std::nullopt;
    KeySecurityRecovery security;
    auto baselineBytes = decodeBase64(baseline->get_ref<const std::string&>());
    auto repairedBytes = decodeBase64(repaired->get_ref<const std::string&>());
    if (!baselineBytes || !repairedBytes) return std::nullopt;
    security.baseline = std::move(*baselineBytes);
    security.repaired = std::move(*repairedBytes);
    // Optional, but strict once present: a wrong type or empty bytes is an error and does not
    // count as "no intermediate".
    if (const auto* intermediate = member(value, "intermediateBase64")) {
        if (!intermediate->is_string()) return std::nullopt;
        auto bytes = decodeBase64(intermediate->get_ref<const std::string&>());
        if (!bytes || bytes->empty()) return std::nullopt;
        security.intermediate = std::move(*bytes);
    }
    return security;
}

// All three fields are required. The planned descriptor must hold at least one byte, the same rule
// serializeTransactionJournal applies before writing, while the endpoint key's descriptor has no
// such check.
std::optional<CreatedKeyRecovery> createdKeyFromJson(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto* endpointKey = member(value, "endpointKeySecurityBase64");
    const auto* planned = member(value, "plannedSecurityBase64");
    const auto* created = member(value, "created");
    if (!endpointKey || !planned || !created || !endpointKey->is_string() || !planned->is_string() ||
        !created->is_boolean())
        return std::nullopt;
    auto endpointBytes = decodeBase64(endpointKey->get_ref<const std::string&>());
    auto plannedBytes = decodeBase64(planned->get_ref<const std::string&>());
    if (!endpointBytes || !plannedBytes || plannedBytes->empty()) return std::nullopt;
    // Filled by position, and the first two members are both byte vectors: swapping them would
    // compile and silently exchange the two descriptors.
    return CreatedKeyRecovery{std::move(*endpointBytes), std::move(*plannedBytes), created->get<bool>()};
}

// Limits one value, not the file: exactly 1048576 bytes still pass. A baseline and a written value
// of that size each take 2097152 hex digits, which together already fill kMaxJournalBytes, so save
// refuses such a journal by its total size.
bool tooLarge(const std::vector<std::uint8_t>& bytes) { return bytes.size() > kMaxJournalValueBytes; }

// ---- Schema-1 mode entries --------------------------------------------------------------------

// Early journals wrote a slot's processing-mode list without a kind name. Such an entry is taken
// as the mode list of the slot written just before it, and only in the one shape that writer made.
bool acceptLegacyModeEntry(const json& element, const std::string& propertyText,
                           const EndpointMutationRecovery& entry,
                           const std::vector<EndpointMutationRecovery>& before, EndpointValueKind& kind) {
    // "invalid" is the text endpointValueKindJournalName gives for a kind outside its table. The
    // entry must also follow another one, have been written, and carry no security object. On
    // refusal, kind is left as it was.
    if (propertyText != "invalid" || before.empty() || !entry.valueWritten || element.contains("security"))
        return false;
    if (!addDefaultProcessingMode(entry.baseline)) return false;
    const auto& previous = before.back();
    // Compares with what adding the default mode to a default-constructed snapshot gives, that is,
    // a list holding nothing else. If that call gives no result, the comparison is false.
    const bool onlyDefault = addDefaultProcessingMode(RegistryValueSnapshot{}) == entry.written;
    // Any other written value passes only when it is an absent one and the slot entry before it
    // was written as absent too.
    if (!onlyDefault && (entry.written.exists || previous.written.exists)) return false;
    const auto previousKind = static_cast<std::uint8_t>(previous.property);
    // Only kinds 0 to 7 are slots. After an "MFX" entry (3) the kind becomes modeKindForSlot(3);
    // after "DisableSysFx" (8) or a mode kind the entry is refused, as there is no slot to attach
    // it to.
    if (previous.valueWritten && previous.endpointFxPath == entry.endpointFxPath && previousKind <= 7) {
        kind = modeKindForSlot(previousKind);
        return true;
    }
    return false;
}

// ---- Store helpers -----------------------------------------------------------------------------

JournalWriteStatus writeStatusFromWin32(std::uint32_t code) {
    // A missing privilege counts as denied access, so a caller can tell a lack of rights from
    // other write failures.
    if (code == platform::ERROR_ACCESS_DENIED || code == platform::ERROR_PRIVILEGE_NOT_HELD)
        return JournalWriteStatus::AccessDenied;
    return JournalWriteStatus::Failed;
}

JournalLoadStatus loadStatusFromWin32(std::uint32_t code) {
    // A missing path counts like a missing file: the folder is created only by writeDurably, so
    // before the first save a load finds neither.
    if (code == platform::ERROR_FILE_NOT_FOUND || code == platform::ERROR_PATH_NOT_FOUND)
        return JournalLoadStatus::Missing;
    if (code == platform::ERROR_ACCESS_DENIED || code == platform::ERROR_PRIVILEGE_NOT_HELD)
        return JournalLoadStatus::AccessDenied;
    return JournalLoadStatus::ReadFailed;
}

// SYSTEM, administrators and the writing user; nothing inherited, nobody else.
JournalWriteStatus protectJournalPath(const std::filesystem::path& path) {
    // The user's SID goes into the access list, so without a token there is no list to build and
    // nothing is changed.
    auto token = platform::currentToken();
    if (!token) return JournalWriteStatus::AccessDenied;
    // P stops inheritance from the parent and FA grants full access to SYSTEM (SY), administrators
    // (BA) and the user. The flags field of each entry is empty, so files created in the folder do
    // not inherit these entries; that is why writeDurably protects the temporary file as well as
    // the folder.
    auto wanted = platform::parseSddl("D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + token->user.text() + ")");
    if (!wanted) return writeStatusFromWin32(wanted.code());
    if (!wanted->dacl) return JournalWriteStatus::Failed;
    // The present descriptor is the starting point, so that only the access list and its control
    // bit differ in what is written back.
    auto current = platform::fileSecurity(path);
    if (!current) return writeStatusFromWin32(current.code());
    platform::SecurityDescriptor descriptor = *current;
    descriptor.dacl = wanted->dacl;
    // Only the list itself was copied from the parsed descriptor, not its control bits, so the
    // protection asked for by P has to be set here again.
    descriptor.control |= platform::SE_DACL_PROTECTED;
    const auto status = platform::setFileSecurity(path, descriptor);
    return status ? JournalWriteStatus::Ok : writeStatusFromWin32(status.code);
}

}  // namespace

// ---- Names -------------------------------------------------------------------------------------

std::string_view transactionJournalPhaseName(TransactionJournalPhase phase) {
    // A value outside the table, such as 6, gives "invalid". That text is not in the table, so
    // parseTransactionJournalPhase never turns it back into a phase.
    const auto index = static_cast<std::size_t>(phase);
    return index < kJournalPhaseNames.size() ? kJournalPhaseNames[index] : "invalid";
}

// Exact and case-sensitive: "committed" gives index 5, "Committed" gives nothing.
std::optional<TransactionJournalPhase> parseTransactionJournalPhase(std::string_view name) {
    for (std::size_t i = 0; i < kJournalPhaseNames.size(); ++i)
        if (kJournalPhaseNames[i] == name) return static_cast<TransactionJournalPhase>(i);
    return std::nullopt;
}

std::string_view endpointValueKindJournalName(EndpointValueKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < kKindNames.size() ? kKindNames[index] : "invalid";
}

// "invalid" is no entry of the table and gives nothing, which is what leads
// parseTransactionJournal to try acceptLegacyModeEntry for schema 1.
std::optional<EndpointValueKind> parseEndpointValueKind(std::string_view name) {
    for (std::size_t i = 0; i < kKindNames.size(); ++i)
        if (kKindNames[i] == name) return static_cast<EndpointValueKind>(i);
    return std::nullopt;
}

// Slot numbers and the first eight kinds share their values, so 3 gives MFX by a plain cast. The
// limit matters at 8, which would otherwise become DisableSysFx.
EndpointValueKind slotValueKind(std::uint8_t slot) {
    return slot <= 7 ? static_cast<EndpointValueKind>(slot) : EndpointValueKind::EFX;
}

std::string sha256Hex(std::string_view bytes) {
    // The empty result is the failure signal: journalPath and companionPath turn it into an empty
    // path, and the store's methods stop there.
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return {};
    return platform::toHex(platform::sha256(bytes));
}

// ---- Snapshots ---------------------------------------------------------------------------------

json registryValueSnapshotToJson(const RegistryValueSnapshot& value) {
    return {{"exists", value.exists}, {"hex", encodeHex(value.data)}, {"type", value.type}};
}

// Inverse of registryValueSnapshotToJson. All three fields must be present with the right type;
// the hex text must decode completely or the snapshot is refused.
std::optional<RegistryValueSnapshot> registryValueSnapshotFromJson(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto* exists = member(value, "exists");
    const auto* type = member(value, "type");
    const auto* hex = member(value, "hex");
    if (!exists || !type || !hex || !exists->is_boolean() || !isUnsigned(*type) || !hex->is_string())
        return std::nullopt;
    // A type beyond 32 bits was never written by this system: refused, not cut to its low bits.
    if (type->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    auto bytes = decodeHex(hex->get_ref<const std::string&>());
    if (!bytes) return std::nullopt;
    RegistryValueSnapshot snapshot{exists->get<bool>(), type->get<std::uint32_t>(), std::move(*bytes)};
    // A value that did not exist can have neither type nor data. For example, exists false with
    // type 1 contradicts itself and is refused.
    if (!snapshot.exists && (snapshot.type != 0 || !snapshot.data.empty())) return std::nullopt;
    return snapshot;
}

// ---- Serialize ---------------------------------------------------------------------------------

std::string serializeTransactionJournal(const TransactionJournal& journal) {
    // Every broken rule returns an empty text, which save reports as Invalid before it touches the
    // disk. Most checks mirror parseTransactionJournal, so a rule changed here has to be changed
    // there as well.
    const bool version3 = journal.schemaVersion == 3;
    if (journal.schemaVersion < 1 || journal.schemaVersion > 3) return {};
    // Schema 3 and the created-key parts go together both ways: version 3 with neither part is
    // refused, and so is version 2 with either. Version 3 may carry one of them or both.
    if ((journal.createdKey.has_value() || journal.createdKeyRecord.has_value()) != version3) return {};
    if (journal.endpointId.empty() || journal.endpointFxPath.empty()) return {};
    if (journal.mutations.size() > kMaxJournalMutations) return {};
    json mutations = json::array();
    for (const auto& mutation : journal.mutations) {
        // Checked before the name is looked up, since a kind out of range would be written as
        // "invalid", the text reserved for the old schema-1 entries.
        if (static_cast<std::uint8_t>(mutation.property) >= kEndpointValueKindCount) return {};
        // One journal covers one key. The path is repeated in each entry, and the reader refuses a
        // journal in which an entry differs from the top-level path.
        if (mutation.endpointFxPath != journal.endpointFxPath) return {};
        if (tooLarge(mutation.baseline.data) || tooLarge(mutation.written.data)) return {};
        if (mutation.security) {
            const auto& security = *mutation.security;
            if (tooLarge(security.baseline) || tooLarge(security.repaired)) return {};
            if (security.intermediate && (security.intermediate->empty() || tooLarge(*security.intermediate)))
                return {};
        }
        json object = {{"baseline", registryValueSnapshotToJson(mutation.baseline)},
                       {"endpointFxPath", mutation.endpointFxPath},
                       {"property", endpointValueKindJournalName(mutation.property)},
                       {"valueWritten", mutation.valueWritten},
                       {"written", registryValueSnapshotToJson(mutation.written)}};
        if (mutation.security) object["security"] = securityToJson(*mutation.security);
        mutations.push_back(std::move(object));
    }
    // This JSON type keeps object keys sorted, so the order of the fields here has no effect on
    // the text and equal journals serialize to equal bytes.
    json document = {{"endpointFxPath", journal.endpointFxPath},
                     {"endpointId", journal.endpointId},
                     {"generation", journal.generation},
                     {"mutations", std::move(mutations)},
                     {"phase", transactionJournalPhaseName(journal.phase)},
                     {"schemaVersion", journal.schemaVersion}};
    if (journal.planRecovery) {
        // Schema 1 has no plan recovery, and the reader refuses one there, so such a journal is
        // not written either.
        if (journal.schemaVersion < 2) return {};
        auto recovery = writePlanRecoveryJson(*journal.planRecovery);
        if (!recovery) return {};
        document["planRecovery"] = std::move(*recovery);
    }
    if (journal.createdKey) {
        const auto& created = *journal.createdKey;
        if (tooLarge(created.endpointKeySecurity) || created.plannedSecurity.empty() || tooLarge(created.plannedSecurity))
            return {};
        document["createdKey"] = {{"created", created.created},
                                  {"endpointKeySecurityBase64", encodeBase64(created.endpointKeySecurity)},
                                  {"plannedSecurityBase64", encodeBase64(created.plannedSecurity)}};
    }
    if (journal.createdKeyRecord) {
        auto record = writePlanRecoveryJson(*journal.createdKeyRecord);
        if (!record) return {};
        document["createdKeyRecord"] = std::move(*record);
    }
    try {
        // Indented by two spaces, with non-ASCII characters kept as UTF-8. The strict handler
        // throws on malformed UTF-8 instead of replacing it, so an endpoint id or path is never
        // stored altered.
        return document.dump(2, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception&) {
        return {};  // a text that is not UTF-8 has no journal form
    }
}

// ---- Parse -------------------------------------------------------------------------------------

JournalLoadResult parseTransactionJournal(std::string_view bytes) {
    // Each failed check returns no journal at all, so a caller never sees a partly filled one. The
    // size limit is applied before the JSON parser builds anything.
    const JournalLoadResult invalid{JournalLoadStatus::Invalid, std::nullopt};
    if (bytes.empty() || bytes.size() > kMaxJournalBytes) return invalid;
    // With exceptions switched off, broken JSON comes back as a discarded value. The document must
    // outlive the rest of the function, because the pointers from member lead into it.
    const json document = json::parse(bytes, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return invalid;

    // The version is judged before the other fields, so a journal with a later schema is reported
    // as UnsupportedVersion even if its fields have another shape.
    const auto* schema = member(document, "schemaVersion");
    if (!schema || !isUnsigned(*schema)) return invalid;
    // Kept at 64 bits until the range check: 4294967297 cut to 32 bits would read as version 1.
    const auto version = schema->get<std::uint64_t>();
    if (version < 1 || version > 3) return {JournalLoadStatus::UnsupportedVersion, std::nullopt};

    const auto* endpointId = member(document, "endpointId");
    const auto* fxPath = member(document, "endpointFxPath");
    const auto* generation = member(document, "generation");
    const auto* phase = member(document, "phase");
    const auto* mutations = member(document, "mutations");
    if (!endpointId || !fxPath || !generation || !phase || !mutations) return invalid;
    if (!endpointId->is_string() || !fxPath->is_string() || !phase->is_string() || !isUnsigned(*generation) ||
        !mutations->is_array() || mutations->size() > kMaxJournalMutations)
        return invalid;

    TransactionJournal journal;
    journal.schemaVersion = static_cast<std::uint32_t>(version);
    journal.endpointId = endpointId->get<std::string>();
    journal.endpointFxPath = fxPath->get<std::string>();
    journal.generation = generation->get<std::uint64_t>();
    const auto parsedPhase = parseTransactionJournalPhase(phase->get_ref<const std::string&>());
    if (journal.endpointId.empty() || journal.endpointFxPath.empty() || !parsedPhase) return invalid;
    journal.phase = *parsedPhase;

    for (const auto& element : *mutations) {
        if (!element.is_object()) return invalid;
        const auto* path = member(element, "endpointFxPath");
        const auto* property = member(element, "property");
        const auto* baseline = member(element, "baseline");
        const auto* written = member(element, "written");
        const auto* valueWritten = member(element, "valueWritten");
        if (!path || !property || !baseline || !written || !valueWritten) return invalid;
        if (!path->is_string() || !property->is_string() || !valueWritten->is_boolean()) return invalid;
        // Both snapshots are decoded before the property name is settled, because
        // acceptLegacyModeEntry judges an old entry by its values.
        auto baselineValue = registryValueSnapshotFromJson(*baseline);
        auto writtenValue = registryValueSnapshotFromJson(*written);
        if (!baselineValue || !writtenValue || path->get_ref<const std::string&>() != journal.endpointFxPath)
            return invalid;
        EndpointMutationRecovery entry;
        entry.endpointFxPath = journal.endpointFxPath;
        entry.baseline = std::move(*baselineValue);
        entry.written = std::move(*writtenValue);
        entry.valueWritten = valueWritten->get<bool>();
        const auto& propertyText = property->get_ref<const std::string&>();
        // A known name settles the kind in any version. Only schema 1 gets the second chance,
        // which reads the entries already in journal.mutations; the order of the array therefore
        // carries meaning, and an entry is appended only once it is complete.
        if (auto kind = parseEndpointValueKind(propertyText)) {
            entry.property = *kind;
        } else if (version != 1 ||
                   !acceptLegacyModeEntry(element, propertyText, entry, journal.mutations, entry.property)) {
            return invalid;
        }
        if (const auto* security = member(element, "security")) {
            auto recovery = securityFromJson(*security);
            if (!recovery) return invalid;
            entry.security = std::move(*recovery);
        }
        journal.mutations.push_back(std::move(entry));
    }

    // readPlanRecoveryJson runs whatever the version, but a plan in a schema-1 journal is refused
    // even if it reads well.
    if (const auto* plan = member(document, "planRecovery")) {
        auto recovery = readPlanRecoveryJson(*plan);
        if (version < 2 || !recovery) return invalid;
        journal.planRecovery = std::move(*recovery);
    }
    const auto* createdKey = member(document, "createdKey");
    const auto* createdKeyRecord = member(document, "createdKeyRecord");
    // The same two-way rule as in serializeTransactionJournal, applied to mere presence: a
    // createdKey of JSON null in a version 2 journal already breaks it.
    if ((createdKey != nullptr || createdKeyRecord != nullptr) != (version == 3)) return invalid;
    if (createdKey) {
        auto created = createdKeyFromJson(*createdKey);
        if (!created) return invalid;
        journal.createdKey = std::move(*created);
    }
    if (createdKeyRecord) {
        auto record = readPlanRecoveryJson(*createdKeyRecord);
        if (!record) return invalid;
        journal.createdKeyRecord = std::move(*record);
    }
    return {JournalLoadStatus::Loaded, std::move(journal)};
}

// ---- Store -------------------------------------------------------------------------------------

std::filesystem::path TransactionJournalStore::journalPath(std::string_view endpointId) const {
    // Hashing turns an id with any characters into a fixed-length file name. The id is hashed byte
    // for byte, so two spellings that differ only in case lead to two files.
    const auto digest = sha256Hex(endpointId);
    if (digest.empty()) return {};
    return folder_ / (digest + ".json");
}

JournalLoadResult TransactionJournalStore::load(std::string_view endpointId) const {
    const auto path = journalPath(endpointId);
    if (path.empty()) return {JournalLoadStatus::ReadFailed, std::nullopt};
    platform::OpenOptions options;
    options.disposition = platform::Disposition::OpenExisting;
    auto file = platform::openFile(path, options);
    if (!file) return {loadStatusFromWin32(file.code()), std::nullopt};
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    // Empty and oversized files are Invalid, not ReadFailed: the file was reached, but cannot be a
    // journal.
    auto size = file->size();
    if (!size) return {JournalLoadStatus::ReadFailed, std::nullopt};
    if (*size == 0 || *size > kMaxJournalBytes) return {JournalLoadStatus::Invalid, std::nullopt};
    std::string text(static_cast<std::size_t>(*size), '\0');
    std::size_t done = 0;
    // A read may deliver fewer bytes than asked for, so it repeats from where the last one ended.
    // Zero bytes before the expected size means that the file ended early; without that check the
    // loop would not end.
    while (done < text.size()) {
        auto read = file->read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()) + done,
                                                       text.size() - done));
        if (!read || *read == 0) return {JournalLoadStatus::ReadFailed, std::nullopt};
        done += *read;
    }
    auto parsed = parseTransactionJournal(text);
    if (parsed.status != JournalLoadStatus::Loaded) return parsed;
    // A journal moved or copied under another endpoint's name is never taken for that endpoint.
    if (parsed.journal->endpointId != endpointId) return {JournalLoadStatus::Invalid, std::nullopt};
    return parsed;
}

JournalWriteStatus TransactionJournalStore::save(const TransactionJournal& journal) const {
    // All validation comes before writeDurably, so a refused journal leaves the stored one as it
    // was.
    const auto text = serializeTransactionJournal(journal);
    if (text.empty() || text.size() > kMaxJournalBytes) return JournalWriteStatus::Invalid;
    const auto path = journalPath(journal.endpointId);
    if (path.empty()) return JournalWriteStatus::Invalid;
    return writeDurably(path, text);
}

JournalWriteStatus TransactionJournalStore::writeDurably(const std::filesystem::path& path, std::string_view text) const {
    // Everything up to the move works on the temporary name, so a failure on the way leaves the
    // earlier file at path in place. The folder is protected on each write, not only when it is
    // first created.
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec) return JournalWriteStatus::Failed;
    if (auto protectedFolder = protectJournalPath(folder_); protectedFolder != JournalWriteStatus::Ok)
        return protectedFolder;

    // The suffix is appended to the full name, giving "<digest>.json.tmp". It stays in the same
    // folder, so the move is a rename within one directory, and a companion with another extension
    // gets its own temporary name.
    auto temporary = path;
    temporary += ".tmp";
    // A left-over temporary file goes first, so the new one is created afresh and never reached
    // through whatever stood at its name.
    (void)platform::deleteFile(temporary);
    const platform::OpenOptions create = freshWriteThroughFile();
    {
        auto file = platform::openFile(temporary, create);
        if (!file) return writeStatusFromWin32(file.code());
        // The flush is tried only after a successful write, and written then holds whichever
        // result came last. The file is closed before that result is examined, so the deletion or
        // move that follows does not meet our own open handle.
        auto written = file->write(text);
        if (written) written = file->flush();
        file->close();
        if (!written) {
            (void)platform::deleteFile(temporary);
            return writeStatusFromWin32(written.code);
        }
    }
    // Done before the move, so the file never appears under its final name with a different access
    // list.
    if (auto protectedFile = protectJournalPath(temporary); protectedFile != JournalWriteStatus::Ok) {
        (void)platform::deleteFile(temporary);
        return protectedFile;
    }
    // Replaces an earlier journal in one step; deleting it first would leave a moment with no
    // journal at all.
    const auto moved = platform::moveFile(temporary, path, {.replaceExisting = true, .writeThrough = true});
    if (!moved) {
        (void)platform::deleteFile(temporary);
        return writeStatusFromWin32(moved.code);
    }
    return JournalWriteStatus::Ok;
}

std::filesystem::path TransactionJournalStore::companionPath(std::string_view endpointId,
                                                             std::string_view extension) const {
    // The extension goes into the name unchanged and without its dot. "json" would give the very
    // path of journalPath, so a companion needs a different one.
    const auto digest = sha256Hex(endpointId);
    if (digest.empty() || extension.empty()) return {};
    return folder_ / (digest + "." + std::string(extension));
}

JournalWriteStatus TransactionJournalStore::saveCompanion(std::string_view endpointId, std::string_view extension,
                                                          std::string_view bytes) const {
    const auto path = companionPath(endpointId, extension);
    // Unlike a journal, a companion may be empty; its contents are not inspected, only limited in
    // size.
    if (path.empty() || bytes.size() > kMaxJournalBytes) return JournalWriteStatus::Invalid;
    return writeDurably(path, bytes);
}

// The output string is assigned only with Loaded and keeps its previous contents on any other
// status. An empty file counts as Loaded here, while load calls an empty journal Invalid.
JournalLoadStatus TransactionJournalStore::loadCompanion(std::string_view endpointId, std::string_view extension,
                                                         std::string& bytes) const {
    const auto path = companionPath(endpointId, extension);
    if (path.empty()) return JournalLoadStatus::ReadFailed;
    auto text = platform::readFile(path);
    if (!text) return loadStatusFromWin32(text.code());
    if (text->size() > kMaxJournalBytes) return JournalLoadStatus::Invalid;
    bytes = std::move(*text);
    return JournalLoadStatus::Loaded;
}

JournalWriteStatus TransactionJournalStore::removeCompanion(std::string_view endpointId,
                                                            std::string_view extension) const {
    const auto path = companionPath(endpointId, extension);
    if (path.empty()) return JournalWriteStatus::Invalid;
    // A file or folder that is already gone counts as success, so a removal can be repeated after
    // an interruption.
    const auto status = platform::deleteFile(path);
    if (status || status.code == platform::ERROR_FILE_NOT_FOUND || status.code == platform::ERROR_PATH_NOT_FOUND)
        return JournalWriteStatus::Ok;
    return writeStatusFromWin32(status.code);
}

// Deletes the journal file alone. Companions share its digest but stay until removeCompanion is
// called for each extension.
JournalWriteStatus TransactionJournalStore::remove(std::string_view endpointId) const {
    const auto path = journalPath(endpointId);
    if (path.empty()) return JournalWriteStatus::Invalid;
    const auto status = platform::deleteFile(path);
    if (status || status.code == platform::ERROR_FILE_NOT_FOUND || status.code == platform::ERROR_PATH_NOT_FOUND)
        return JournalWriteStatus::Ok;
    return writeStatusFromWin32(status.code);
}

}  // namespace tallomir::windows
