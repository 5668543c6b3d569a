#include "storage/equalizer_snapshot.hpp"

#include <utility>
#include <vector>

#include "logging/logger.hpp"
#include "platform/files.hpp"
#include "storage/json_files.hpp"
#include "storage/path_status.hpp"

namespace zemb::storage {

namespace {

struct SplitMember {
    const char* member;
    const char* relativeFile;
};
constexpr SplitMember kSplitMembers[] = {
    {"targets", "Targets/targets.json"},
    {"autoEQ", "Settings/auto_eq.json"},
};
constexpr const char* kSnapshotFile = "General/snapshot.json";
constexpr const char* kCommitFile = "General/snapshot.commit.json";
constexpr const char* kAllFiles[] = {"Targets/targets.json", "Settings/auto_eq.json", "General/snapshot.json"};

std::filesystem::path nextFileFor(const std::filesystem::path& target) {
    std::filesystem::path next = target;
    next += ".next";
    return next;
}

bool moveOnto(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
    platform::MoveOptions move;
    move.replaceExisting = true;
    move.writeThrough = true;
    if (const platform::Status moved = platform::moveFile(from, to, move); !moved) {
        error = "Cannot replace " + pathToUtf8(to) + " (Windows " + std::to_string(moved.code) + ")";
        return false;
    }
    return true;
}

void removeNextFiles(const std::filesystem::path& sectionFolder) {
    for (const char* relative : kAllFiles) {
        const std::filesystem::path next = nextFileFor(sectionFolder / relative);
        if (pathExists(next)) platform::deleteFile(next);
    }
}

// Completes a change whose commit file exists, then drops ".next" files of a change that never
// reached its commit file. False when a move of the committed change failed (it stays committed).
bool settleInterruptedChange(const std::filesystem::path& sectionFolder, std::string& error) {
    const std::filesystem::path commit = sectionFolder / kCommitFile;
    if (pathExists(commit)) {
        const nlohmann::json journal = readJsonFile(commit);
        const nlohmann::json files = journal.is_object() ? journal.value("files", nlohmann::json()) : nlohmann::json();
        for (const char* relative : kAllFiles) {
            bool named = false;
            if (files.is_array())
                for (const nlohmann::json& name : files) named = named || (name.is_string() && name == relative);
            const std::filesystem::path target = sectionFolder / relative;
            if (named && pathExists(nextFileFor(target)) && !moveOnto(nextFileFor(target), target, error)) return false;
        }
        platform::deleteFile(commit);
        logging::write(LogLevel::Info, "equalizer", "Completed an interrupted save of the Equalizer state");
    }
    removeNextFiles(sectionFolder);
    return true;
}

}  // namespace

nlohmann::json readEqualizerSnapshot(const std::filesystem::path& sectionFolder) {
    std::string settleError;
    if (!settleInterruptedChange(sectionFolder, settleError))
        logging::write(LogLevel::Error, "equalizer", "Equalizer state not completed: " + settleError);

    nlohmann::json state = readUserJsonDocument(sectionFolder / kSnapshotFile).value;
    if (!state.is_object()) state = nlohmann::json::object();
    for (const SplitMember& split : kSplitMembers) {
        const std::filesystem::path file = sectionFolder / split.relativeFile;
        if (!pathExists(file)) continue;
        JsonDocumentRead read = readUserJsonDocument(file);
        if (read.status != JsonReadStatus::Ok)
            state.erase(split.member);
        else
            state[split.member] = std::move(read.value);
    }
    return state;
}

bool writeEqualizerSnapshot(const std::filesystem::path& sectionFolder, const nlohmann::json& state,
                            std::string& error) {
    if (!settleInterruptedChange(sectionFolder, error)) return false;

    nlohmann::json rest = state;
    std::vector<std::pair<std::string, nlohmann::json>> files;
    for (const SplitMember& split : kSplitMembers) {
        if (rest.contains(split.member)) files.emplace_back(split.relativeFile, std::move(rest[split.member]));
        rest.erase(split.member);
    }
    files.emplace_back(kSnapshotFile, std::move(rest));

    nlohmann::json named = nlohmann::json::array();
    for (const auto& [relative, value] : files) {
        if (!writeJsonFile(nextFileFor(sectionFolder / relative), value, error)) {
            removeNextFiles(sectionFolder);
            return false;
        }
        named.push_back(relative);
    }
    if (!writeJsonFile(sectionFolder / kCommitFile, nlohmann::json{{"files", named}}, error)) {
        removeNextFiles(sectionFolder);
        return false;
    }
    for (const auto& [relative, value] : files) {
        const std::filesystem::path target = sectionFolder / relative;
        // A failed move leaves the change committed; the next read or write completes it.
        if (!moveOnto(nextFileFor(target), target, error)) return false;
    }
    platform::deleteFile(sectionFolder / kCommitFile);
    return true;
}

}  // namespace zemb::storage
