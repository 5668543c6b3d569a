#pragma once
// The Equalizer tab's saved state, kept in three files of its section: General/snapshot.json,
// Targets/targets.json (member "targets") and Settings/auto_eq.json (member "autoEQ").
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace zemb::storage {

// The merged state. A split file that exists replaces its member (or removes it when the file
// is unreadable); a missing split file keeps the member of snapshot.json. A status query that
// fails for another reason than absence throws a filesystem_error for "exists".
nlohmann::json readEqualizerSnapshot(const std::filesystem::path& sectionFolder);

// Writes the two split members to their files and the rest to snapshot.json. A member the state
// lacks leaves its file untouched. A state that is not an object throws the JSON library's error.
bool writeEqualizerSnapshot(const std::filesystem::path& sectionFolder, const nlohmann::json& state,
                            std::string& error);

}  // namespace zemb::storage
