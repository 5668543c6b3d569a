#pragma once
// "--restore-render <id>" / "--restore-capture <id>": puts back the registry values a direct slot
// configuration saved in the endpoint's state file, with the audio services stopped, and deletes
// the state file. "--restore-all [--dry-run]" does so for every state file.
//
// Exit codes of one restore: 0 restored; 15 not elevated; 30 no state file; 31 not a document of
// this endpoint; 32 a saved value is unusable; 33 the endpoint key cannot be opened; 34 a slot
// value, 35 a mode value, 37 the system-effects switch, 38 a suppressed slot's value, 39 its mode
// value could not be written; 36 the audio services could not be stopped or started again.
// "--restore-all" exits 0 when every restore succeeded (or there was nothing to restore), and
// otherwise with the code of its first failed restore, so that a caller sees the failure; an
// error while walking the state folder gives 30.
//
// Threads: the command's single thread, under the machine transaction lock (not for a dry run).

#include "tallomir/windows/registry_value.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <iostream>
#include <string>

namespace tallomir::windows {

// {"exists", "type", "dataHex"}, each optional ({} is the absent value); nothing when a member has
// the wrong type or the hex text is odd or holds another character.
std::optional<RegistryValueSnapshot> parseSavedRegistryValue(const nlohmann::json& value);
// The form state files and journals record a value in: {"dataHex", "exists", "type"}.
nlohmann::json savedRegistryValueJson(const RegistryValueSnapshot& value);

// The ownership message of a protected key goes to `errors`.
int restoreEndpointCommand(const std::string& endpointId, std::ostream& errors = std::cerr);
int restoreAllCommand(bool dryRun, std::ostream& output, std::ostream& errors);

}  // namespace tallomir::windows
