#include "system_eq_presets/profile_library.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>
#include <utility>

#include "logging/logger.hpp"
#include "measurements/measurement_text.hpp"
#include "sources/source_registry_store.hpp"
#include "storage/json_files.hpp"
#include "storage/timestamped_id.hpp"
#include "system_eq_presets/profile_folders.hpp"

namespace zemb {

namespace {

// Saves in progress: "<base>/Profiles.saving/<token>/" holds "new" (the complete new folder),
// then "commit.json" (the commit point), then "old" (the previous folder, moved aside).
std::filesystem::path savingRoot(const std::filesystem::path& base) { return base / "Profiles.saving"; }

bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.lexically_normal() == b.lexically_normal();
}

std::filesystem::path withoutTrailingSeparator(std::filesystem::path p) {
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
    return p;
}

// Mirrors every file of `from` into `to` by hard links (copies where links are refused); files
// are only ever replaced whole afterwards, so the old folder never sees a change.
bool mirrorFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::create_directories(to, ec);
    if (ec) return false;
    if (!std::filesystem::is_directory(from, ec)) return true;
    for (std::filesystem::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path target = to / it->path().lexically_relative(from);
        std::error_code entryError;
        if (it->is_directory(entryError)) {
            std::filesystem::create_directories(target, entryError);
        } else if (it->is_regular_file(entryError)) {
            std::filesystem::create_hard_link(it->path(), target, entryError);
            if (entryError) {
                entryError.clear();
                std::filesystem::copy_file(it->path(), target, entryError);
            }
        }
        if (entryError) return false;
    }
    return !ec;
}

bool finishSave(const std::filesystem::path& base, const std::filesystem::path& staging) {
    const nlohmann::json journal = readJsonFile(staging / "commit.json");
    std::error_code ec;
    if (!journal.is_object() || !journal.contains("target") || !journal["target"].is_string()) {
        std::filesystem::remove_all(staging, ec);  // never committed: the old profile stands
        return false;
    }
    const std::string target = journal["target"].get<std::string>();
    const std::string previous = journal.value("previous", std::string{});
    if (std::filesystem::exists(staging / "new", ec)) {
        const std::filesystem::path oldFolder = profilesRoot(base) / utf8ToPath(previous);
        if (!previous.empty() && std::filesystem::exists(oldFolder, ec) &&
            !std::filesystem::exists(staging / "old", ec)) {
            std::filesystem::rename(oldFolder, staging / "old", ec);
            if (ec) return false;
        }
        std::filesystem::rename(staging / "new", profilesRoot(base) / utf8ToPath(target), ec);
        if (ec) return false;
    }
    std::filesystem::remove_all(staging, ec);
    return true;
}

}  // namespace

void recoverProfileSaves(const std::filesystem::path& base) {
    std::error_code ec;
    if (!std::filesystem::is_directory(savingRoot(base), ec)) return;
    std::vector<std::filesystem::path> pending;
    for (std::filesystem::directory_iterator it(savingRoot(base), ec), end; !ec && it != end; it.increment(ec))
        pending.push_back(it->path());
    std::sort(pending.begin(), pending.end());
    for (const auto& staging : pending) {
        try {
            finishSave(base, staging);
        } catch (const std::exception& e) {
            logging::write(LogLevel::Warn, "system-eq",
                           std::string("interrupted profile save not recovered: ") + e.what());
        }
    }
    std::filesystem::remove(savingRoot(base), ec);
}

SystemEqProfileBridge::SystemEqProfileBridge(std::filesystem::path baseFolder) : base_(std::move(baseFolder)) {}

void SystemEqProfileBridge::step(int& counter) const {
    if (saveStepObserver_) saveStepObserver_(counter);
    ++counter;
}

Profile SystemEqProfileBridge::convertManifestToProfile(const ProfileManifest& m,
                                                        std::vector<std::string>& refusals) const {
    Profile p;
    p.id = m.id.empty() ? m.folderName : m.id;
    p.name = m.name;
    p.thumbnailColorA = m.thumbnailColorA;
    p.thumbnailColorB = m.thumbnailColorB;
    p.channelCorrections = m.channelCorrections;
    p.activeCorrectionIndex = m.activeCorrectionIndex;
    p.measurementId = !m.measurementFile.empty() ? pathToUtf8(profileFolder(base_, m) / utf8ToPath(m.measurementFile))
                                                 : m.unresolvedMeasurementPath;
    p.measurementRig = m.measurementRig.value_or(RigFamily::Unknown);
    if (!m.measurementRig && !p.measurementId.empty()) {
        if (const auto measurement = loadMeasurementFileUtf8(p.measurementId))
            p.measurementRig = measurement->sourceRig(*SourceRegistryStore::instance().current());
    }
    for (const PresetFileEntry& entry : m.presets) {
        std::string refusal;
        std::optional<Preset> preset = loadPresetFile(base_, m, entry.file, &refusal);
        if (!refusal.empty()) {
            std::string note = "Preset file \"" + entry.file + "\" of profile \"" + m.folderName +
                               "\" was not loaded (" + refusal + "); it stays in the profile's Presets folder.";
            logging::write(LogLevel::Warn, "system-eq", note);
            refusals.push_back(std::move(note));
        }
        if (!preset) continue;
        entry.applyTo(*preset);
        if (entry.file == m.activePresetFile) p.activePresetIndex = static_cast<std::int32_t>(p.presets.size());
        p.presets.push_back(std::move(*preset));
    }
    if (p.activePresetIndex < 0 && !p.presets.empty()) p.activePresetIndex = 0;
    return p;
}

std::vector<Profile> SystemEqProfileBridge::loadAll() {
    manifests_.clear();
    recoverProfileSaves(base_);
    std::vector<std::string> refusedFolders;
    std::vector<ProfileManifest> manifests = readProfileFolders(base_, &refusedFolders);
    const std::size_t n = manifests.size();
    std::vector<Profile> profiles(n);
    std::vector<char> loaded(n, 0);
    std::vector<std::vector<std::string>> refusals(n);
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
            try {
                profiles[i] = convertManifestToProfile(manifests[i], refusals[i]);
                loaded[i] = 1;
            } catch (const std::exception& e) {
                // One broken profile must not keep the others from loading.
                logging::write(LogLevel::Warn, "system-eq",
                               "profile \"" + manifests[i].folderName + "\" was passed over: " + e.what());
            }
        }
    };
    unsigned hardware = std::thread::hardware_concurrency();
    if (hardware <= 1) hardware = 1;
    const std::size_t workers = std::min<std::size_t>(hardware, n);
    std::vector<std::future<void>> tasks;
    for (std::size_t t = 1; t < workers; ++t) tasks.push_back(std::async(std::launch::async, worker));
    worker();
    for (auto& task : tasks) task.get();

    std::vector<Profile> out;
    out.reserve(n);
    refusedPresetNotes_ = std::move(refusedFolders);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::string& note : refusals[i]) refusedPresetNotes_.push_back(std::move(note));
        if (!loaded[i]) continue;
        manifests[i].id = profiles[i].id;
        manifests_[profiles[i].id] = manifests[i];
        out.push_back(std::move(profiles[i]));
    }
    return out;
}

std::vector<std::string> SystemEqProfileBridge::takeRefusedPresetNotes() {
    return std::exchange(refusedPresetNotes_, {});
}

ProfileManifest& SystemEqProfileBridge::manifestFor(const Profile& profile) {
    if (const auto it = manifests_.find(profile.id); it != manifests_.end()) return it->second;
    ProfileManifest m;
    m.id = profile.id;
    m.name = profile.name;
    m.folderName = uniqueProfileFolderName(base_, profile.name.empty() ? profile.id : profile.name, "");
    return manifests_.emplace(profile.id, std::move(m)).first->second;
}

bool SystemEqProfileBridge::saveProfile(Profile& profile) {
    ProfileManifest& current = manifestFor(profile);
    ProfileManifest m = current;  // the store's manifest changes only when the save is complete
    Profile result = profile;
    std::vector<std::pair<std::string, std::string>> renamed;  // preset identities this save gives
    const std::filesystem::path oldFolder = profileFolder(base_, current);
    int counter = 0;

    std::error_code ec;
    const std::filesystem::path staging = savingRoot(base_) / makeTimestampedId("save");
    const std::filesystem::path stagedFolder = staging / "new";
    const auto abandon = [&] {
        std::filesystem::remove_all(staging, ec);
        std::filesystem::remove(savingRoot(base_), ec);
        return false;
    };
    try {
        std::filesystem::create_directories(profilesRoot(base_), ec);
        std::filesystem::create_directories(staging, ec);
        if (ec || !mirrorFolder(oldFolder, stagedFolder)) return abandon();
        step(counter);

        // Name and folder.
        std::string oldMeasurementPath;
        if (!m.measurementFile.empty()) oldMeasurementPath = pathToUtf8(oldFolder / utf8ToPath(m.measurementFile));
        if (m.name != result.name) m.folderName = uniqueProfileFolderName(base_, result.name, m.folderName);
        const std::filesystem::path newFolder = profileFolder(base_, m);
        if (!oldMeasurementPath.empty() && !result.measurementId.empty() &&
            sameFolder(utf8ToPath(oldMeasurementPath), utf8ToPath(result.measurementId)))
            result.measurementId = pathToUtf8(newFolder / utf8ToPath(m.measurementFile));
        m.name = result.name;
        m.measurementRig = result.measurementRig;
        m.thumbnailColorA = result.thumbnailColorA;
        m.thumbnailColorB = result.thumbnailColorB;
        m.channelCorrections = result.channelCorrections;
        m.activeCorrectionIndex = result.activeCorrectionIndex;

        // Presets, written into the staged folder.
        const std::filesystem::path stagedPresets = stagedFolder / "Presets";
        std::filesystem::create_directories(stagedPresets, ec);
        std::vector<PresetFileEntry> entries;
        std::vector<std::string> written;
        for (Preset& preset : result.presets) {
            std::string file;
            if (hasTxtSuffix(preset.id) && isPlainFileName(preset.id)) {
                file = preset.id;
            } else {
                ProfileManifest naming = m;
                for (const PresetFileEntry& e : entries) naming.presets.push_back(e);
                file = uniquePresetFileNameIn(stagedPresets, naming, preset.name.empty() ? preset.id : preset.name, "");
                renamed.emplace_back(preset.id, file);
                preset.id = file;
            }
            if (!writePresetFileAt(stagedPresets / utf8ToPath(file), preset)) return abandon();
            step(counter);
            entries.push_back({file, preset.name, preset.indicatorColorA, preset.indicatorColorB, preset.favorite});
            written.push_back(file);
        }
        std::sort(written.begin(), written.end());
        // A file the import refuses was never loaded, so its absence from the profile is no
        // deletion: it stays, with its entry.
        std::vector<PresetFileEntry> refused;
        for (const PresetFileEntry& old : m.presets) {
            if (std::binary_search(written.begin(), written.end(), old.file)) continue;
            if (isPlainFileName(old.file) && isRefusedPresetFile(stagedPresets / utf8ToPath(old.file))) {
                refused.push_back(old);
                continue;
            }
            std::filesystem::remove(stagedPresets / utf8ToPath(old.file), ec);
        }
        m.presets = std::move(entries);
        m.presets.insert(m.presets.end(), refused.begin(), refused.end());
        m.activePresetFile.clear();
        if (result.activePresetIndex >= 0 && static_cast<std::size_t>(result.activePresetIndex) < m.presets.size())
            m.activePresetFile = m.presets[static_cast<std::size_t>(result.activePresetIndex)].file;

        // Measurement.
        if (result.measurementId.empty()) {
            m.measurementFile.clear();
            m.measurementCleared = true;
            m.unresolvedMeasurementPath.clear();
        } else {
            const std::filesystem::path measurement = utf8ToPath(result.measurementId);
            const std::filesystem::path folder = withoutTrailingSeparator(measurement).parent_path();
            const bool inOld = sameFolder(folder, oldFolder) || sameFolder(folder, newFolder);
            std::error_code statusError;
            const std::filesystem::path source =
                sameFolder(folder, newFolder) ? oldFolder / measurement.filename() : measurement;
            if (inOld && std::filesystem::is_regular_file(source, statusError)) {
                m.measurementFile = pathToUtf8(measurement.filename());
                result.measurementId = pathToUtf8(newFolder / measurement.filename());
                m.measurementCleared = false;
                m.unresolvedMeasurementPath.clear();
            } else if (!inOld && std::filesystem::is_regular_file(measurement, statusError)) {
                std::ifstream in(measurement, std::ios::binary);
                if (!in) return abandon();
                const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                if (in.bad()) return abandon();
                std::string error;
                if (!writeTextFile(stagedFolder / "measurement.txt", bytes, error, true)) return abandon();
                step(counter);
                m.measurementFile = "measurement.txt";
                result.measurementId = pathToUtf8(newFolder / "measurement.txt");
                m.measurementCleared = false;
                m.unresolvedMeasurementPath.clear();
            }
        }

        std::string error;
        if (!writeJsonFile(stagedFolder / "profile.json", manifestToJson(m), error, true)) return abandon();
        step(counter);

        // The commit point: from here on the new profile is the one that stands.
        const nlohmann::json journal = {{"target", m.folderName}, {"previous", current.folderName}};
        if (!writeJsonFile(staging / "commit.json", journal, error, true)) return abandon();
        step(counter);
        const bool previousExists = std::filesystem::exists(oldFolder, ec);
        if (previousExists) {
            std::filesystem::rename(oldFolder, staging / "old", ec);
            if (ec) {
                std::filesystem::remove(staging / "commit.json", ec);
                return abandon();
            }
            step(counter);
        }
        std::filesystem::rename(stagedFolder, newFolder, ec);
        if (ec) {
            // Put the old folder back and forget the commit.
            std::error_code undo;
            if (previousExists) std::filesystem::rename(staging / "old", oldFolder, undo);
            std::filesystem::remove(staging / "commit.json", undo);
            return abandon();
        }
        step(counter);
        std::filesystem::remove_all(staging, ec);
        std::filesystem::remove(savingRoot(base_), ec);
        step(counter);
    } catch (const std::exception& e) {
        logging::write(LogLevel::Warn, "system-eq", std::string("profile save failed: ") + e.what());
        if (!std::filesystem::exists(staging / "commit.json", ec)) return abandon();
        return false;  // committed: the next load completes it
    }
    current = std::move(m);
    profile = std::move(result);
    for (auto& [before, after] : renamed) renamedPresetIds_[std::move(before)] = std::move(after);
    return true;
}

std::string SystemEqProfileBridge::savedPresetId(const std::string& id) const {
    const auto it = renamedPresetIds_.find(id);
    return it == renamedPresetIds_.end() ? id : it->second;
}

bool SystemEqProfileBridge::assignProfileMeasurement(Profile& profile, const Measurement& measurement) {
    ProfileManifest& m = manifestFor(profile);
    const std::string fileName = "measurement-" + makeTimestampedId("assigned") + ".txt";
    const std::filesystem::path target = profileFolder(base_, m) / fileName;
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return false;
    Measurement copy = measurement;
    copy.id = pathToUtf8(target);
    std::string text;
    try {
        text = writeMeasurementText(copy, true);
    } catch (const std::exception&) {
        return false;
    }
    std::string error;
    if (!writeTextFile(target, text, error, false)) return false;
    ProfileManifest updated = m;
    updated.measurementRig = measurement.sourceRig(*SourceRegistryStore::instance().current());
    updated.measurementFile = fileName;
    updated.measurementCleared = false;
    updated.unresolvedMeasurementPath.clear();
    if (!writeProfileJson(base_, updated)) return false;
    m = std::move(updated);
    profile.measurementId = pathToUtf8(target);
    profile.measurementRig = *m.measurementRig;
    return true;
}

bool SystemEqProfileBridge::deleteProfile(const std::string& profileId) {
    const auto it = manifests_.find(profileId);
    if (it == manifests_.end()) return false;
    std::error_code ec;
    std::filesystem::remove_all(profileFolder(base_, it->second), ec);
    manifests_.erase(it);
    return !ec;
}

bool SystemEqProfileBridge::setActivePresetFile(const Profile& profile) {
    const auto it = manifests_.find(profile.id);
    if (it == manifests_.end()) return false;
    if (profile.activePresetIndex < 0 || static_cast<std::size_t>(profile.activePresetIndex) >= profile.presets.size())
        return false;
    const std::string& file = profile.presets[static_cast<std::size_t>(profile.activePresetIndex)].id;
    if (!it->second.findPresetEntry(file)) return false;
    if (it->second.activePresetFile == file) return true;
    it->second.activePresetFile = file;
    return writeProfileJson(base_, it->second);
}

bool SystemEqProfileBridge::setMeasurementRig(Profile& profile, RigFamily rig) {
    if (static_cast<std::int32_t>(rig) > 2 || static_cast<std::int32_t>(rig) < 0) return false;
    const auto it = manifests_.find(profile.id);
    if (it == manifests_.end()) return false;
    ProfileManifest updated = it->second;
    updated.measurementRig = rig;
    if (!writeProfileJson(base_, updated)) return false;
    it->second = std::move(updated);
    profile.measurementRig = rig;
    return true;
}

}  // namespace zemb
