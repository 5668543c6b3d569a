#pragma once
// The prepared-audio files of the runtime folder, per endpoint stem (the sanitized endpoint id):
// graph files "<stem>.prepared-audio-v1.<64 hex>.bin" (a listener-scene record, named by its
// identity), presentation files "<stem>.prepared-audio-presentation-v1.<64 hex>.bin" (named by
// the SHA-256 of the image), and the channel "<stem>.prepared-audio-v7.bin". Graph and
// presentation files are written once and never changed; the pruning removes those no channel
// names any more.
//
// Threads: any thread; the pruning pass holds the process-wide runtime-files lock throughout.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

// ---- Names ---------------------------------------------------------------------------------

std::filesystem::path preparedAudioGraphPath(const std::string& endpointId, const std::array<std::uint8_t, 32>& digest);
std::filesystem::path preparedAudioPresentationPath(const std::string& endpointId,
                                                    const std::array<std::uint8_t, 32>& digest);
// Lowercase hex, two digits per byte, in byte order.
std::string digestHex(const std::array<std::uint8_t, 32>& digest);
// The 64 digits after `marker` when the name ends exactly there with ".bin"; else empty.
std::string preparedAudioDigestFromName(std::string_view name, std::string_view marker);

// ---- Pruning -------------------------------------------------------------------------------

struct PruneResult {
    bool skipped = false;
    std::uint64_t filesRemoved = 0;
    std::uint64_t bytesRemoved = 0;
};

// What the channels of the folder still name: file names (lower case) and identities (hex).
struct PreparedAudioKeepSets {
    std::set<std::string> names;
    std::set<std::string> digests;
    bool valid = true;
};

struct RuntimeFolderFile {
    std::string name;  // lower case
    std::int64_t ageSeconds = 0;
};

PreparedAudioKeepSets collectReferencedPreparedAudio(const std::filesystem::path& folder);
// The files to delete, in listing order: left-over temporaries of graph or presentation files
// older than a day, and graph or presentation files nothing keeps that are older than 7 days.
std::vector<std::string> selectPrunableFiles(const std::vector<RuntimeFolderFile>& files,
                                             const PreparedAudioKeepSets& keep);
// One pass over the runtime folder; `stop` is asked before each deletion.
PruneResult pruneRuntimeFiles(const std::function<bool()>& stop);

}  // namespace zemb
