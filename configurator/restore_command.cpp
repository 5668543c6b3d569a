/*
 * Puts saved registry values of an endpoint back from its JSON state file, for one endpoint or for
 * the whole state folder. A single restore first reads and checks the document, then opens the
 * endpoint key, stops the audio services, writes the values, starts the services and finally
 * deletes the state file. That order matters: a bad document is refused before a value is written,
 * and the file survives a failed write so that the restore can be repeated. The folder-wide
 * command takes the id out of each state file it finds and runs the single restore on it, going on
 * after failures.
 */
#include "configurator/restore_command.hpp"

#include "configurator/configurator_entry.hpp"
#include "configurator/endpoint_listing.hpp"
#include "configurator/endpoint_key_access.hpp"
#include "configurator/endpoint_state_folder.hpp"
#include "configurator/hex_text.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/registry.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

namespace tallomir::windows {
namespace {

using Json = nlohmann::json;

// A text member with an empty default; nothing when present but not text.
std::optional<std::string> optionalTextMember(const Json& document, const char* name) {
    const auto found = document.find(name);
    if (found == document.end()) return std::string();
    if (!found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Entries are parsed into this form before the first write, so one bad entry rejects the restore
// with 32 instead of leaving it half done. valueName is never empty here; an empty modeValueName
// means that no mode value is written for the slot.
struct SuppressedSlot {
    std::string valueName;
    std::string modeValueName;
    RegistryValueSnapshot previousValue;
    RegistryValueSnapshot previousMode;
};

// Gives an empty string for a file that cannot be read, is not a JSON object, or has no text
// endpointId. Parsing runs with exceptions off, so malformed text becomes a discarded value that
// fails the is_object test.
std::string endpointIdOf(const std::filesystem::path& file) {
    const auto text = platform::readFile(file);
    if (!text) return {};
    const Json document = Json::parse(*text, nullptr, false);
    if (!document.is_object()) return {};
    const auto id = document.find("endpointId");
    return id != document.end() && id->is_string() ? id->get<std::string>() : std::string();
}

}  // namespace

Json savedRegistryValueJson(const RegistryValueSnapshot& value) {
    return Json{{"dataHex", hexText(value.data)}, {"exists", value.exists}, {"type", value.type}};
}

// Starts from a default snapshot and overwrites only the members it finds, so a missing member is
// accepted while a malformed one rejects the whole value.
std::optional<RegistryValueSnapshot> parseSavedRegistryValue(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    RegistryValueSnapshot snapshot;
    if (const auto exists = value.find("exists"); exists != value.end()) {
        if (!exists->is_boolean()) return std::nullopt;
        snapshot.exists = exists->get<bool>();
    }
    if (const auto type = value.find("type"); type != value.end()) {
        // The type has to fit 32 bits: 0 to 4294967295 pass, while -1, 1.5 and 4294967296 are
        // refused. The sign is tested before the value is read as unsigned.
        const bool nonNegative = type->is_number_unsigned() || (type->is_number_integer() && type->get<std::int64_t>() >= 0);
        if (!nonNegative || type->get<std::uint64_t>() > 0xFFFFFFFFull) return std::nullopt;
        snapshot.type = static_cast<std::uint32_t>(type->get<std::uint64_t>());
    }
    if (const auto data = value.find("dataHex"); data != value.end()) {
        if (!data->is_string()) return std::nullopt;
        auto bytes = parseHexText(data->get_ref<const std::string&>());
        if (!bytes) return std::nullopt;
        snapshot.data = std::move(*bytes);
    }
    return snapshot;
}

int restoreEndpointCommand(const std::string& endpointId, std::ostream& errors) {
    if (!isProcessElevated()) return 15;
    // The folder is checked before the state file is read, because the file's contents decide
    // which registry values get written.
    if (!isEndpointStateFolderTrusted()) {
        errors << kUntrustedEndpointStateFolder;
        return 31;
    }
    const auto text = platform::readFile(endpointStateFilePath(endpointId));
    if (!text) return 30;
    const Json document = Json::parse(*text, nullptr, false);
    if (!document.is_object()) return 31;
    const auto id = document.find("endpointId");
    // A document without an endpointId matches only an empty requested id. Otherwise the id has to
    // be text and equal to the request exactly, including case.
    if (id == document.end() ? !endpointId.empty() : (!id->is_string() || id->get<std::string>() != endpointId))
        return 31;
    if (!namesOwnEndpointKey(document)) return 31;

    auto required = [&](const char* name) -> std::optional<RegistryValueSnapshot> {
        const auto found = document.find(name);
        return found == document.end() ? std::nullopt : parseSavedRegistryValue(*found);
    };
    // Missing: not saved. Present but unusable: the document is unusable.
    bool unusable = false;
    auto optional = [&](const char* name) -> std::optional<RegistryValueSnapshot> {
        const auto found = document.find(name);
        if (found == document.end()) return std::nullopt;
        auto value = parseSavedRegistryValue(*found);
        if (!value) unusable = true;
        return value;
    };
    const auto slotValue = required("previousSlotValue");
    const auto modeValue = required("previousModeValue");
    // These two must be present and well formed; a missing one gives 32 just like a malformed one.
    if (!slotValue || !modeValue) return 32;
    const auto pairedSlot = optional("previousPairedPreMixSlotValue");
    const auto pairedMode = optional("previousPairedPreMixModeValue");
    const auto sysFx = optional("previousDisableSystemEffectsValue");
    // An empty optional stands for both "absent" and "malformed", so the flag is what tells them
    // apart. It can be tested only after the three lookups above have run.
    if (unusable) return 32;

    std::vector<SuppressedSlot> suppressed;
    if (const auto list = document.find("suppressedSlotValues"); list != document.end() && list->is_array()) {
        for (const Json& item : *list) {
            // A suppressed slot must carry its previous value as an object, whereas previousMode
            // may be missing.
            if (!item.is_object() || !item.contains("previousValue") || !item["previousValue"].is_object()) return 32;
            const auto valueName = optionalTextMember(item, "valueName");
            const auto modeName = optionalTextMember(item, "modeValueName");
            if (!optionalTextMember(item, "label") || !valueName || !modeName || valueName->empty()) return 32;
            const auto previous = parseSavedRegistryValue(item["previousValue"]);
            if (!previous) return 32;
            // Without a saved mode this stays a default snapshot, and the write loop still applies
            // it when modeValueName is not empty.
            RegistryValueSnapshot previousMode;
            if (item.contains("previousMode") && item["previousMode"].is_object()) {
                const auto mode = parseSavedRegistryValue(item["previousMode"]);
                if (!mode) return 32;
                previousMode = *mode;
            }
            suppressed.push_back({*valueName, *modeName, *previous, previousMode});
        }
    }

    const auto path = optionalTextMember(document, "endpointRegistryPath");
    // A missing path is passed on as an empty string; a path that is not text skips the open and
    // takes the empty opening instead.
    const auto opened = path ? openEndpointKey(*path, platform::KEY_QUERY_VALUE | platform::KEY_SET_VALUE, false,
                                               true, errors)
                             : EndpointKeyOpening{};
    if (!opened.key) return 33;
    const platform::RegistryKey& key = *opened.key;
    const auto slotName = optionalTextMember(document, "slotValueName");
    const auto modeName = optionalTextMember(document, "modeValueName");
    const auto pairedSlotName = optionalTextMember(document, "pairedPreMixSlotValueName");
    const auto pairedModeName = optionalTextMember(document, "pairedPreMixModeValueName");
    const auto sysFxName = optionalTextMember(document, "disableSystemEffectsValueName");
    // Missing names come back as empty text, which is allowed for the optional values and makes
    // their writes be skipped. Only the main slot name must be non-empty.
    if (!slotName || !modeName || !pairedSlotName || !pairedModeName || !sysFxName || slotName->empty()) return 32;

    // The returns above need no restart because the services have not been touched yet. From here
    // on, each exit has to attempt a start, or the machine could be left without sound.
    if (!stopAudioServices()) {
        (void)startAudioServices();
        return 36;
    }
    // The result of the restart is dropped so that the caller sees the code of the failed write.
    // Values written before the failure stay written, and the state file stays in place for
    // another run.
    auto fail = [](int code) {
        (void)startAudioServices();
        return code;
    };
    if (!writeRegistryValue(key, *slotName, *slotValue)) return fail(34);
    if (!modeName->empty() && !writeRegistryValue(key, *modeName, *modeValue)) return fail(35);
    // The paired values and the system-effects switch need both a name and a saved snapshot; if
    // either is missing, the registry value is left as it is.
    if (!pairedSlotName->empty() && pairedSlot && !writeRegistryValue(key, *pairedSlotName, *pairedSlot)) return fail(34);
    if (!pairedModeName->empty() && pairedMode && !writeRegistryValue(key, *pairedModeName, *pairedMode)) return fail(35);
    for (const auto& slot : suppressed) {
        if (!writeRegistryValue(key, slot.valueName, slot.previousValue)) return fail(38);
        if (!slot.modeValueName.empty() && !writeRegistryValue(key, slot.modeValueName, slot.previousMode)) return fail(39);
    }
    if (!sysFxName->empty() && sysFx && !writeRegistryValue(key, *sysFxName, *sysFx)) return fail(37);
    (void)disableExclusiveMode(endpointId, EndpointDirection::Render);
    // A failed start returns 36 with the values already written but the state file kept, so a
    // repeated restore writes the same values again.
    if (!startAudioServices()) return 36;
    // Removal comes last, once the saved values are no longer needed. An error while removing does
    // not change the result.
    std::error_code ignored;
    std::filesystem::remove(endpointStateFilePath(endpointId), ignored);
    return 0;
}

int restoreAllCommand(bool dryRun, std::ostream& output, std::ostream& errors) {
    const auto folder = dataRootPath() / "endpoints";
    std::error_code error;
    const auto status = std::filesystem::status(folder, error);
    if (error || status.type() == std::filesystem::file_type::not_found) {
        // A folder that is not there may be reported with a clear error code, whose message would
        // read like success, so the text for a missing directory is supplied here.
        errors << "restore-all: cannot access endpoint state directory: "
               << (error ? error.message() : std::make_error_code(std::errc::no_such_file_or_directory).message())
               << "\n";
        return 0;
    }
    if (status.type() != std::filesystem::file_type::directory) {
        output << "No Tallomir endpoint state found; nothing to restore.\n";
        return 0;
    }
    std::uint64_t restored = 0, failed = 0;
    int firstFailure = 0;
    std::error_code walkError;
    for (std::filesystem::directory_iterator it(folder, walkError), end; !walkError && it != end;
         it.increment(walkError)) {
        std::error_code typeError;
        const bool regular = it->is_regular_file(typeError);
        // A failed type query is copied into walkError, so it ends the walk and takes part in the
        // exit code like a failed increment.
        if (typeError) {
            walkError = typeError;
            break;
        }
        if (!regular || it->path().extension() != ".json") continue;
        // The id inside the file decides what is restored, not the file name;
        // restoreEndpointCommand derives the state file path from that id again. Files that yield
        // no id are passed over and count neither as restored nor as failed.
        const std::string endpointId = endpointIdOf(it->path());
        if (endpointId.empty()) continue;
        if (dryRun) {
            output << "would restore: " << endpointId << "\n";
            ++restored;
            continue;
        }
        const int code = restoreEndpointCommand(endpointId, errors);
        if (code == 0) {
            ++restored;
        } else {
            ++failed;
            // Later failures do not replace the first: results 0, 33, 34 end in exit code 33.
            if (firstFailure == 0) firstFailure = code;
            errors << "restore failed (code " << code << "): " << endpointId << "\n";
        }
    }
    if (walkError) errors << "restore-all: error while enumerating endpoint state: " << walkError.message() << "\n";
    output << "restore-all complete: " << restored << " restored, " << failed << " failed.\n";
    // A failed restore outranks a broken walk: with both, the restore's code is returned, and 30
    // appears only when no restore failed.
    if (firstFailure != 0) return firstFailure;
    return walkError ? 30 : 0;
}

}  // namespace tallomir::windows
