// Names of the prepared-audio files and the once-per-run pruning of those nothing names any more.
#include "audio_backend/prepared_audio_files.hpp"

#include "audio_backend/prepared_audio_channel_file.hpp"
#include "dsp/records/listener_scene.hpp"
#include "platform/winpath.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/protected_files.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

namespace zemb {
namespace {

namespace tw = tallomir::windows;

constexpr std::string_view kGraphMarker = ".prepared-audio-v1.";
constexpr std::string_view kPresentationMarker = ".prepared-audio-presentation-v1.";
constexpr std::string_view kChannelSuffix = ".prepared-audio-v7.bin";
// Matches channel files of each layout version and graph files too, but not presentation files,
// whose names continue with "-presentation" at that place.
constexpr std::string_view kVersionMarker = ".prepared-audio-v";
// One day, for temporary files left behind by an unfinished write.
constexpr std::int64_t kTemporaryAgeSeconds = 86400;
// Seven days, used both for files nothing names and for how long a channel of another version
// holds up the pass.
constexpr std::int64_t kUnreferencedAgeSeconds = 604800;

// The length is compared first, because the subtraction would wrap around for a text shorter than
// the suffix.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Reduces a stored path to its case-folded file name, the form in which the folder listing is
// compared. A length beyond the text is clamped by substr.
std::string nameOf(std::string_view path, std::uint32_t length) {
    const std::string whole(path.substr(0, length));
    return platform::winpath::foldCase(std::filesystem::path(whole).filename().string());
}

bool isZero(const tw::PreparedId& id) {
    return std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; });
}

// A write time in the future gives a negative age, which counts as recent and never as old enough
// to delete.
std::int64_t ageSeconds(std::filesystem::file_time_type written, std::filesystem::file_time_type now) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - written).count();
}

// What one channel names; false when a section answered busy or the channel cannot be opened or
// does not check out.
bool addChannelReferences(const std::filesystem::path& path, PreparedAudioKeepSets& keep) {
    auto file = platform::openSharedFile(path, platform::MapAccess::ReadOnly);
    if (!file) return false;
    const auto size = file->size();
    if (!size || *size != tw::kPreparedAudioChannelBytes) return false;
    auto view = file->map(platform::MapAccess::ReadOnly, tw::kPreparedAudioChannelBytes);
    if (!view) return false;
    const tw::PreparedAudioChannel channel(view->data());
    // A channel that does not check out names nothing anyone could read: the pass must not take
    // the files it named for unreferenced.
    if (!channel.isValid()) return false;
    using R = tw::PreparedAudioControlReadResult;
    // An all-zero id stands for no id and is left out of the set.
    const auto addId = [&](const tw::PreparedId& id) {
        if (!isZero(id)) keep.digests.insert(digestHex(id));
    };
    tw::PreparedGraphRequest graph;
    tw::PreparedPresentationRequest presentation;
    tw::PreparedArtifactRequest artifact;
    tw::PreparedGraphStatus status;
    tw::PreparedArtifactStatus artifactStatus;
    auto entries = std::make_unique<tw::PreparedGraphEntries>();
    // Each section is handled alike: Busy ends the whole channel with false, since a reference
    // might be missed, Read adds what the section names, and any other answer adds nothing.
    R r = channel.readGraphRequest(0, graph);
    if (r == R::Busy) return false;
    if (r == R::Read) {
        keep.names.insert(nameOf(graph.path.data(), graph.pathLength));
        addId(graph.graphId);
    }
    if ((r = channel.readPresentationRequest(0, presentation)) == R::Busy) return false;
    if (r == R::Read) {
        keep.names.insert(nameOf(presentation.path.data(), presentation.pathLength));
        addId(presentation.presentationId);
    }
    if ((r = channel.readArtifactRequest(0, artifact)) == R::Busy) return false;
    if (r == R::Read) {
        // An artifact request may come without a path; the guard keeps an empty name out of the
        // set, while its id is still kept.
        if (artifact.pathLength != 0) keep.names.insert(nameOf(artifact.path.data(), artifact.pathLength));
        addId(artifact.artifactId);
    }
    // The status sections give no path, only an id, so the files they refer to are protected
    // through their digest.
    if ((r = channel.readGraphStatus(status)) == R::Busy) return false;
    if (r == R::Read) addId(status.graphId);
    if ((r = channel.readArtifactStatus(artifactStatus)) == R::Busy) return false;
    if (r == R::Read) addId(artifactStatus.artifactId);
    // The loop is bounded by the array size as well as by count, so a count too large in the file
    // cannot lead past the end.
    if ((r = channel.readGraphEntries(*entries)) == R::Busy) return false;
    if (r == R::Read)
        for (std::uint32_t i = 0; i < entries->count && i < entries->entries.size(); ++i) addId(entries->entries[i].graphId);
    return true;
}

}  // namespace

std::string digestHex(const std::array<std::uint8_t, 32>& digest) { return tw::formatIdHex(digest); }

// The name is the sanitised endpoint id, the marker, 64 hex digits and ".bin";
// preparedAudioDigestFromName takes it apart again, so both must change together.
std::filesystem::path preparedAudioGraphPath(const std::string& endpointId, const std::array<std::uint8_t, 32>& digest) {
    return tw::runtimeDirectory() /
           (tw::sanitizeFileComponent(endpointId) + std::string(kGraphMarker) + digestHex(digest) + ".bin");
}

std::filesystem::path preparedAudioPresentationPath(const std::string& endpointId,
                                                    const std::array<std::uint8_t, 32>& digest) {
    return tw::runtimeDirectory() /
           (tw::sanitizeFileComponent(endpointId) + std::string(kPresentationMarker) + digestHex(digest) + ".bin");
}

// After the marker exactly 68 characters must follow: 64 hex digits and the 4 of ".bin". Anything
// longer, such as a name with a ".tmp-" ending, gives an empty string, and so do upper-case hex
// digits.
std::string preparedAudioDigestFromName(std::string_view name, std::string_view marker) {
    const std::size_t at = name.find(marker);
    if (at == std::string_view::npos) return {};
    const std::size_t digits = at + marker.size();
    if (name.size() != digits + 68 || name.substr(digits + 64) != ".bin") return {};
    const std::string_view hex = name.substr(digits, 64);
    const bool ok = std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    return ok ? std::string(hex) : std::string();
}

// Collects what the channels in the folder still name. The sets may be used for deleting only
// while valid is true; one channel that cannot be read makes it false, because files it names
// would look unreferenced.
PreparedAudioKeepSets collectReferencedPreparedAudio(const std::filesystem::path& folder) {
    PreparedAudioKeepSets keep;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) {
        keep.valid = false;
        return keep;
    }
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(error)) {
        if (error) break;
        const std::string name = platform::winpath::foldCase(it->path().filename().string());
        const std::size_t marker = name.find(kVersionMarker);
        if (marker == std::string::npos || !endsWith(name, ".bin")) continue;
        if (endsWith(name, kChannelSuffix)) {
            if (!addChannelReferences(it->path(), keep)) {
                keep.valid = false;
                return keep;
            }
            continue;
        }
        // A channel of another layout version written lately: its owner may still use files.
        const std::string_view after = std::string_view(name).substr(marker + kVersionMarker.size());
        // A rest of 5 characters is one digit and ".bin", as in "6.bin". Graph files carry the
        // digest after the version and are longer, so they pass by. A channel whose write time
        // cannot be read does not stop the pass.
        if (after.size() == 5 && after[0] >= '0' && after[0] <= '9') {
            std::error_code timeError;
            const auto written = std::filesystem::last_write_time(it->path(), timeError);
            if (!timeError && ageSeconds(written, now) < kUnreferencedAgeSeconds) {
                keep.valid = false;
                return keep;
            }
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if the
    // folder were finished; this check keeps a partial listing from counting as complete.
    if (error) keep.valid = false;
    return keep;
}

// Works on names and ages alone and touches no file. Names must already be case-folded, as the
// keep sets are. Both age limits are exclusive: an unreferenced file aged exactly 604800 seconds
// stays, one of 604801 is chosen.
std::vector<std::string> selectPrunableFiles(const std::vector<RuntimeFolderFile>& files,
                                             const PreparedAudioKeepSets& keep) {
    std::vector<std::string> chosen;
    for (const RuntimeFolderFile& file : files) {
        // For a temporary file the part before the last ".tmp-" must itself be a full graph or
        // presentation name. The keep sets are not consulted here, age alone decides, and files
        // with other bases are left alone.
        if (const std::size_t temporary = file.name.rfind(".tmp-"); temporary != std::string::npos) {
            const std::string_view base = std::string_view(file.name).substr(0, temporary);
            const bool preparedBase = !preparedAudioDigestFromName(base, kGraphMarker).empty() ||
                                      !preparedAudioDigestFromName(base, kPresentationMarker).empty();
            if (preparedBase && file.ageSeconds > kTemporaryAgeSeconds) chosen.push_back(file.name);
            continue;
        }
        std::string digest = preparedAudioDigestFromName(file.name, kGraphMarker);
        if (digest.empty()) digest = preparedAudioDigestFromName(file.name, kPresentationMarker);
        // A match by name or by digest is enough to keep a file, so a digest named by one
        // endpoint's channel protects files with that digest under other endpoints too.
        if (digest.empty() || keep.names.count(file.name) != 0 || keep.digests.count(digest) != 0) continue;
        if (file.ageSeconds > kUnreferencedAgeSeconds) chosen.push_back(file.name);
    }
    return chosen;
}

PruneResult pruneRuntimeFiles(const std::function<bool()>& stop) {
    PruneResult result;
    try {
        // Held for the whole pass, so code taking the same mutex cannot add a file between
        // collecting the references and deleting.
        std::lock_guard lock(tw::runtimeFilesMutex());
        const std::filesystem::path folder = tw::runtimeDirectory();
        PreparedAudioKeepSets keep = collectReferencedPreparedAudio(folder);
        // With an incomplete keep set the pass ends before anything is listed or deleted.
        if (!keep.valid) return {true, 0, 0};
        std::vector<RuntimeFolderFile> files;
        std::vector<std::filesystem::path> paths;
        const auto now = std::filesystem::file_time_type::clock::now();
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::error_code error;
            if (!entry.is_regular_file(error) || error) continue;
            const auto written = std::filesystem::last_write_time(entry.path(), error);
            if (error) continue;
            const std::string name = platform::winpath::foldCase(entry.path().filename().string());
            // Files this run wrote stay, whatever names them.
            if (tw::isTrackedRuntimeFileName(name)) keep.names.insert(name);
            // files and paths grow together and share their indexes; the folded name serves the
            // comparison, the path keeps the real spelling for the deletion.
            files.push_back({name, ageSeconds(written, now)});
            paths.push_back(entry.path());
        }
        for (const std::string& name : selectPrunableFiles(files, keep)) {
            // Asked before each deletion, so a stop takes effect between files and the counts so
            // far are returned.
            if (stop && stop()) break;
            const auto at = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.name == name; });
            const std::filesystem::path& path = paths[static_cast<std::size_t>(at - files.begin())];
            std::error_code error;
            // The size has to be read before the file is gone. If that fails the file is still
            // deleted and counted, but adds no bytes.
            const auto size = std::filesystem::file_size(path, error);
            if (!tw::deleteFileWithGrant(path)) continue;
            ++result.filesRemoved;
            if (!error) result.bytesRemoved += size;
        }
    } catch (...) {
        return {true, 0, 0};
    }
    return result;
}

}  // namespace zemb
