/*
 * Records a class registration and the endpoint state file that goes with it in one JSON document,
 * so that an interrupted run can be finished or undone later. Each side is kept as a baseline and
 * a desired form. A run calls write, then publishState, then markCommitted, and each saves the
 * document again; discard ends it. recover takes the document of an earlier run, checks it against
 * the expected registration and the current values, and only then settles the endpoint and the
 * registry.
 */
#include "configurator/component_registration_journal.hpp"

#include "configurator/apo_registration.hpp"
#include "configurator/endpoint_state_snapshot.hpp"
#include "configurator/hex_text.hpp"
#include "configurator/restore_command.hpp"
#include "platform/files.hpp"
#include "tallomir/windows/endpoint_platform/apo_module_staging.hpp"
#include "tallomir/windows/endpoint_platform/auto_configure_platform.hpp"
#include "tallomir/windows/endpoint_platform/configurator_strings.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/protected_files.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <system_error>

namespace tallomir::windows {
namespace {

using Json = nlohmann::json;
// 4 MiB, compared with the file's size before reading, so an oversized journal is never loaded.
constexpr std::uintmax_t kMaxJournalBytes = 4194304;

Json valueToJson(const RegistryValueSnapshot& value) { return savedRegistryValueJson(value); }

std::optional<RegistryValueSnapshot> valueFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto exists = json.find("exists");
    const auto type = json.find("type");
    const auto data = json.find("dataHex");
    if (exists == json.end() || !exists->is_boolean() || type == json.end() || !type->is_number_integer() ||
        (!type->is_number_unsigned() && type->get<std::int64_t>() < 0) || data == json.end() || !data->is_string()) {
        return std::nullopt;
    }
    if (type->get<std::uint64_t>() > 0xFFFFFFFFull) return std::nullopt;
    auto bytes = parseHexText(data->get_ref<const std::string&>());
    if (!bytes) return std::nullopt;
    RegistryValueSnapshot value;
    value.exists = exists->get<bool>();
    value.type = static_cast<std::uint32_t>(type->get<std::uint64_t>());
    value.data = std::move(*bytes);
    // An absent value has a single form, type 0 without data; anything else is refused, because
    // values are later compared as a whole.
    if (!value.exists && (value.type != 0 || !value.data.empty())) return std::nullopt;
    return value;
}

bool sameAddress(const ComponentRegistrationJournalEntry& entry, const ComponentRegistrationWrite& write) {
    return entry.keyPath == write.keyPath && entry.valueName == write.valueName;
}

// The unnamed value of an InprocServer32 key is where COM looks up the path of a class's module.
bool isServerDefault(const ComponentRegistrationJournalEntry& entry) {
    return entry.valueName.empty() && entry.keyPath.ends_with("\\InprocServer32");
}

// Compares the text of the paths only, after folding "." and ".." parts; the disk is not consulted
// and links are not followed.
bool samePath(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

std::filesystem::path componentRegistrationJournalPath() {
    return dataRootPath() / kComponentRegistrationFolder / "component-registration.json";
}

Win32ComponentRegistrationJournal::Win32ComponentRegistrationJournal(std::filesystem::path path,
                                                                     std::string endpointId, int direction,
                                                                     std::uint64_t generation)
    : path_(std::move(path)), endpointId_(std::move(endpointId)), direction_(direction), generation_(generation) {}

// Writes the whole document from the members, so a caller sets them first and has to undo them
// itself if saving fails.
bool Win32ComponentRegistrationJournal::save() {
    Json list = Json::array();
    for (const auto& entry : entries_) {
        list.push_back(Json{{"baseline", valueToJson(entry.baseline)},
                            {"desired", valueToJson(entry.desired)},
                            {"keyPath", entry.keyPath},
                            {"valueName", entry.valueName}});
    }
    Json document{{"committed", committed_},
                  {"direction", direction_ == 1 ? "capture" : "render"},
                  {"endpointId", endpointId_},
                  {"entries", std::move(list)},
                  {"generation", generation_},
                  {"schema", kComponentRegistrationSchema}};
    // Left out rather than written as null: recover takes a missing stateDesired to mean that no
    // state was published.
    if (stateBaseline_) document["stateBaseline"] = *stateBaseline_;
    if (stateDesired_) document["stateDesired"] = *stateDesired_;
    return replaceFileAtomically(path_, document.dump(), true);
}

// Starts a new transaction and forgets any earlier one held by this object.
bool Win32ComponentRegistrationJournal::write(const std::vector<ComponentRegistrationJournalEntry>& entries) {
    entries_ = entries;
    committed_ = false;
    stateDesired_.reset();
    stateBaseline_.reset();
    loaded_ = true;
    if (!endpointId_.empty()) {
        // The baseline has to be taken before publishState changes the file. If it cannot be read,
        // nothing is saved and the run has no journal.
        stateBaseline_ = snapshotEndpointStateFile(endpointId_);
        if (!stateBaseline_) return false;
    }
    return save();
}

bool Win32ComponentRegistrationJournal::discard() {
    // A file that is already gone is no error here. On a real failure the members stay as they
    // were, still matching the file on disk.
    std::error_code error;
    std::filesystem::remove(path_, error);
    if (error) return false;
    loaded_ = false;
    committed_ = false;
    entries_.clear();
    stateBaseline_.reset();
    stateDesired_.reset();
    return true;
}

bool Win32ComponentRegistrationJournal::publishState(const Json& stateDocument) {
    if (endpointId_.empty() || !loaded_ || !stateBaseline_) return false;
    const std::string text = stateDocument.dump(2);
    if (text.size() > kMaxEndpointStateBytes) return false;
    // Uses the shape of a state file snapshot, so that markCommitted and recovery can compare the
    // two directly.
    stateDesired_ = Json{{"dataHex", hexText(text)}, {"exists", true}};
    // The journal must name the new content before the state file changes. An interruption between
    // the two steps then leaves a file that matches either the baseline or the desired form, and
    // recovery recognises both.
    if (!save()) return false;
    // The second argument is the content being left and the third the content wanted;
    // restoreStateBaseline passes the same pair the other way round.
    return restoreEndpointStateFile(endpointId_, *stateBaseline_, *stateDesired_);
}

// With an endpoint, the state file must hold exactly what publishState recorded, so a run that
// published nothing cannot commit. Without an endpoint only the registration counts.
bool Win32ComponentRegistrationJournal::markCommitted() {
    if (!loaded_) return false;
    if (!endpointId_.empty()) {
        const auto current = snapshotEndpointStateFile(endpointId_);
        if (!stateDesired_ || !current || *current != *stateDesired_) return false;
    }
    // Set before saving because save writes this member, and taken back on failure so that
    // isCommittedFor does not report a commit that was not recorded.
    committed_ = true;
    if (save()) return true;
    committed_ = false;
    return false;
}

bool Win32ComponentRegistrationJournal::isCommittedFor(std::string_view endpointId, std::uint64_t generation) const {
    return loaded_ && committed_ && !endpointId_.empty() && endpointId_ == endpointId && generation_ == generation;
}

// True when the state file needs no change: nothing was published, or it already equals the
// baseline. This makes a repeated call harmless.
bool Win32ComponentRegistrationJournal::restoreStateBaseline(std::string_view endpointId) {
    const std::string id(endpointId.empty() ? std::string_view(endpointId_) : endpointId);
    if (id.empty() || !stateDesired_) return true;
    const auto current = snapshotEndpointStateFile(id);
    if (current && stateBaseline_ && *current == *stateBaseline_) return true;
    if (!stateBaseline_) return false;
    return restoreEndpointStateFile(id, *stateDesired_, *stateBaseline_);
}

// Accepts only a REG_SZ value (type 1) of whole UTF-16 units with exactly one terminator, at the
// end. The bytes 43 00 3A 00 00 00 give "C:"; a lone terminator gives nothing.
std::optional<std::filesystem::path> modulePathFromRegistryValue(const RegistryValueSnapshot& value) {
    if (!value.exists || value.type != 1 || value.data.size() < 2 || value.data.size() % 2 != 0) return std::nullopt;
    std::u16string text;
    for (std::size_t i = 0; i < value.data.size(); i += 2) {
        // The low byte comes first: 43 00 becomes 0x0043.
        text.push_back(static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8)));
    }
    if (text.back() != 0) return std::nullopt;
    text.pop_back();
    if (text.empty() || text.find(char16_t(0)) != std::u16string::npos) return std::nullopt;
    const std::string utf8 = narrowUtf8(text);
    // Going through u8string makes the path constructor read the bytes as UTF-8 and not in the
    // system's narrow code page.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

bool isTrustedDataPath(const std::filesystem::path& path) {
    const bool isRoot = samePath(path, dataRootPath());
    return checkModuleFileSecurity(path, {}, isRoot);
}

// A staged module's path is derived from the SHA-256 of its content, so the file is hashed and the
// path computed from that digest must be the one given. A file whose content changed after staging
// fails this test.
bool isVerifiedStagedModule(const std::filesystem::path& path) {
    if (!path.is_absolute()) return false;
    const auto root = dataRootPath();
    if (!isTrustedDataPath(root) || !isTrustedDataPath(root / "apo") || !isTrustedDataPath(path)) return false;
    const auto digest = sha256File(path);
    if (!digest) return false;
    return stagedApoModulePath(root, *digest).lexically_normal() == path.lexically_normal();
}

// True means that no journal is left to settle; false means that it could not be settled. Steps 1
// to 13 only read and compare, so a refusal there leaves the registry and the state file
// untouched.
bool Win32ComponentRegistrationJournal::recover(IComponentRegistrationStore& store,
                                                const std::vector<ComponentRegistrationWrite>& expected) {
    // 1. Nothing left behind.
    const auto element = platform::queryPathElement(path_);
    if (!element) return false;
    std::error_code error;
    // A missing journal is success, while a path that could not be examined is failure.
    if (!element->exists || !std::filesystem::exists(path_, error)) return !error;

    // 2. Only a journal nobody but the system and the administrators could have written.
    const auto root = dataRootPath();
    if (!isTrustedDataPath(root) || !isTrustedDataPath(path_.parent_path()) || !isTrustedDataPath(path_)) return false;

    // 3.-5. A document of bounded size with a known schema.
    const auto size = std::filesystem::file_size(path_, error);
    if (error || size > kMaxJournalBytes) return false;
    const auto text = platform::readFile(path_);
    if (!text) return false;
    // With exceptions off, malformed text yields a discarded value, which the object test below
    // refuses.
    const Json document = Json::parse(*text, nullptr, false, false);
    if (!document.is_object()) return false;
    const auto schema = document.find("schema");
    if (schema == document.end() || !schema->is_string()) return false;
    const bool v2 = *schema == kComponentRegistrationSchema;
    if (!v2 && *schema != kComponentRegistrationSchemaV1) return false;

    // 6.-7. The entries.
    const auto list = document.find("entries");
    if (list == document.end() || !list->is_array() || list->empty() || list->size() > kMaxComponentRegistrationEntries)
        return false;
    std::vector<ComponentRegistrationJournalEntry> entries;
    for (const Json& item : *list) {
        if (!item.is_object()) return false;
        const auto key = item.find("keyPath");
        const auto name = item.find("valueName");
        if (key == item.end() || !key->is_string() || name == item.end() || !name->is_string()) return false;
        const auto baseline = item.contains("baseline") ? valueFromJson(item["baseline"]) : std::nullopt;
        const auto desired = item.contains("desired") ? valueFromJson(item["desired"]) : std::nullopt;
        if (!baseline || !desired) return false;
        entries.push_back({key->get<std::string>(), name->get<std::string>(), *baseline, *desired});
    }

    // 8.
    const auto committedField = document.find("committed");
    // A document of the first schema always counts as not committed.
    const bool committed = v2 && committedField != document.end() && committedField->is_boolean() &&
                           committedField->get<bool>();

    // 9. No address twice; every module named is the expected one or a genuine staged copy.
    std::set<std::pair<std::string, std::string>> seen;
    std::optional<std::filesystem::path> module;
    for (const auto& entry : entries) {
        // Two entries for one address could name different baselines, leaving no single value to
        // roll back to.
        if (!seen.insert({entry.keyPath, entry.valueName}).second) return false;
        if (!isServerDefault(entry)) continue;
        const auto named = modulePathFromRegistryValue(entry.desired);
        if (!named) return false;
        const bool isExpected = std::any_of(expected.begin(), expected.end(), [&](const auto& write) {
            return sameAddress(entry, write) && write.value == entry.desired;
        });
        // The content check applies only to a committed journal, whose registration is to stay in
        // place.
        const bool isStaged =
            isStagedApoModulePath(root, *named) && (!committed || isVerifiedStagedModule(*named));
        if (!isExpected && !isStaged) return false;
        // All server entries have to agree on one module, since the reference set below is built
        // from a single path.
        if (module && !samePath(*module, *named)) return false;
        if (!module) module = *named;
    }

    // 10. The set the entries are judged against.
    const auto reference = module ? registerApoClasses(*module, apoClassDescriptions()) : expected;
    // Addresses are unique and each has to be found in the reference, so the entries may be a
    // subset of it but never more.
    if (reference.size() < entries.size()) return false;
    for (const auto& entry : entries) {
        const bool known = std::any_of(reference.begin(), reference.end(), [&](const auto& write) {
            return sameAddress(entry, write) && write.value == entry.desired;
        });
        if (!known) return false;
    }

    // 12. The run the journal belongs to; from here the document is this journal's own.
    if (v2) {
        const auto endpoint = document.find("endpointId");
        const auto direction = document.find("direction");
        const auto generation = document.find("generation");
        if (endpoint == document.end() || !endpoint->is_string() || direction == document.end() ||
            !direction->is_string() || (*direction != "render" && *direction != "capture") ||
            generation == document.end() || !generation->is_number_unsigned() || committedField == document.end() ||
            !committedField->is_boolean()) {
            return false;
        }
        // recoverEndpoint and its journal filter read these members, so they must be filled before
        // step 14.
        endpointId_ = endpoint->get<std::string>();
        direction_ = *direction == "capture" ? 1 : 0;
        generation_ = generation->get<std::uint64_t>();
        committed_ = committed;
        entries_ = entries;
        loaded_ = true;
        stateBaseline_.reset();
        stateDesired_.reset();
        if (!endpointId_.empty()) {
            const auto baseline = document.find("stateBaseline");
            // The baseline is required because an uncommitted run is rolled back to it and
            // recoverEndpoint dereferences it unchecked.
            if (baseline == document.end() || !isValidStateSnapshot(*baseline)) return false;
            stateBaseline_ = *baseline;
            if (const auto desired = document.find("stateDesired"); desired != document.end()) {
                if (!isValidStateSnapshot(*desired)) return false;
                stateDesired_ = *desired;
            }
        }
    }

    // 13. Every value on its committed side, or on either side when not committed.
    for (const auto& entry : entries) {
        const auto current = store.readValue(entry.keyPath, entry.valueName);
        if (current.status != 0) return false;
        // With baseline A and desired B, an uncommitted journal accepts A or B and a committed one
        // only B. A third value C stops recovery before anything is written, so a later change by
        // someone else is not overwritten.
        if (current.value != entry.desired && (committed || current.value != entry.baseline)) return false;
    }

    // 14. The endpoint's own transaction and its state file.
    if (v2 && !endpointId_.empty() && !recoverEndpoint()) return false;

    // 15. Finish or roll back the registry values.
    const auto settled = recoverComponentRegistrationEntries(store, entries, reference, committed);
    const bool done = committed ? settled == ComponentRegistrationState::Current
                                : settled == ComponentRegistrationState::Refreshed ||
                                      settled == ComponentRegistrationState::Restored;
    if (!done) return false;

    // 16.
    std::filesystem::remove(path_, error);
    return !error;
}

// Settles the endpoint's part, using the members recover has just loaded. It first requires the
// state file to be on a known side, the desired one if committed and either one if not.
bool Win32ComponentRegistrationJournal::recoverEndpoint() {
    if (generation_ == 0) return false;
    const auto current = snapshotEndpointStateFile(endpointId_);
    if (!current) return false;
    if (committed_) {
        if (!stateDesired_ || *current != *stateDesired_) return false;
    } else if (*current != *stateBaseline_ && (!stateDesired_ || *current != *stateDesired_)) {
        return false;
    }

    const auto direction = direction_ == 1 ? EndpointDirection::Capture : EndpointDirection::Render;
    const auto classIds = apoClassIdsEndpointFirst();
    // Serves only as a gate: if the endpoint's effects cannot be inspected, its transaction is not
    // touched.
    const auto inspection = inspectEndpointEffects(endpointId_, direction, classIds, true);
    if (!inspection.inspection) return false;

    Win32AutoConfigureSettings settings;
    settings.transactionsDirectory = dataRootPath() / kTransactionsFolder;
    settings.classIds = classIds;
    settings.direction = direction;
    settings.registrationReady = true;
    // Lets the platform ask whether this journal committed a given endpoint and generation, so
    // that both are settled the same way. It refers to this object, which outlives the platform
    // below.
    settings.journalFilter = [this](const std::string& endpointId, std::uint64_t generation) {
        return isCommittedFor(endpointId, generation);
    };
    {
        // The inner block destroys the platform before the state file is read or restored below.
        Win32EndpointAutoConfigurePlatform platform(std::move(settings));
        const auto recovered = platform.recoverInterruptedTransaction(endpointId_);
        if (recovered.status != PlatformStatus::Ok) return false;
    }

    // A committed run must still show its published state after the transaction is settled; an
    // uncommitted one has its state file returned to the baseline.
    if (committed_) {
        const auto after = snapshotEndpointStateFile(endpointId_);
        return after && *after == *stateDesired_;
    }
    return restoreStateBaseline(endpointId_);
}

}  // namespace tallomir::windows
