#include "storage/equalizer_snapshot.hpp"

#include "storage/json_files.hpp"
#include "storage/path_status.hpp"

namespace zemb::storage {

namespace {

struct SplitMember {
    const char* member;
    const char* relativeFile;
};
constexpr SplitMember splitMembers[] = {
    {"targets", "Targets/targets.json"},
    {"autoEQ", "Settings/auto_eq.json"},
};

}  // namespace

nlohmann::json readEqualizerSnapshot(const std::filesystem::path& sectionFolder) {
    nlohmann::json state = readUserJsonDocument(sectionFolder / "General" / "snapshot.json").value;
    if (!state.is_object()) state = nlohmann::json::object();
    for (const SplitMember& split : splitMembers) {
        const std::filesystem::path file = sectionFolder / split.relativeFile;
        if (!pathExists(file)) continue;
        nlohmann::json value = readUserJsonDocument(file).value;
        if (value.is_null())
            state.erase(split.member);
        else
            state[split.member] = std::move(value);
    }
    return state;
}

bool writeEqualizerSnapshot(const std::filesystem::path& sectionFolder, const nlohmann::json& state,
                            std::string& error) {
    nlohmann::json rest = state;
    for (const SplitMember& split : splitMembers) {
        if (rest.contains(split.member)) {
            if (!writeJsonFile(sectionFolder / split.relativeFile, rest[split.member], error)) return false;
        }
        rest.erase(split.member);
    }
    return writeJsonFile(sectionFolder / "General" / "snapshot.json", rest, error);
}

}  // namespace zemb::storage
