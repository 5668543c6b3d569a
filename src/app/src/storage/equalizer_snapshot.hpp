#pragma once
// The Equalizer tab's saved state, kept in three files of its section: General/snapshot.json,
// Targets/targets.json (member "targets") and Settings/auto_eq.json (member "autoEQ").
//
// The files change together: every new file is first written beside its target as "<file>.next",
// then General/snapshot.commit.json names them, then each is moved onto its target and the commit
// file is removed. A writer stopped before the commit file exists leaves the old state (its
// ".next" files are removed by the next read or write); one stopped after it is completed by the
// next read or write, which gives the new state.
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace zemb::storage {

// The merged state. A split file that exists replaces its member (or removes it when the file
// is unreadable); a missing split file keeps the member of snapshot.json. A file that cannot be
// parsed is moved aside as "<name>.corrupt-<time>" and logged. A status query that fails for
// another reason than absence throws a filesystem_error for "exists".
nlohmann::json readEqualizerSnapshot(const std::filesystem::path& sectionFolder);

// Writes the two split members to their files and the rest to snapshot.json as one change (see
// above). A member the state lacks leaves its file untouched. A state that is not an object
// throws the JSON library's error.
bool writeEqualizerSnapshot(const std::filesystem::path& sectionFolder, const nlohmann::json& state,
                            std::string& error);

}  // namespace zemb::storage
