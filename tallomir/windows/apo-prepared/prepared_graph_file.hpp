#pragma once
// Loading a prepared graph from its file and the key it is cached under. The file read is the
// exact one both programs use for what the other side names by path: a regular file (no link,
// no folder), exactly the expected size, read whole and standing at its end afterwards.
//
// Threads: any thread but the real-time one (they allocate and read files).

#include "dsp/graph/prepared_graph_cache_key.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace tallomir::windows {

class PreparedAudioGraph;

// The file's bytes, or nothing: missing, not a regular file (a link or folder), another size,
// unreadable, or grown while it was read.
std::optional<std::vector<std::uint8_t>> readExactRegularFile(const std::filesystem::path& path,
                                                              std::int64_t expectedSize);

// A graph built from the listener-scene file, or nothing. `sceneRate` is preset to 1.0 and gets
// the scene's rate once the record parsed with the expected identity.
std::unique_ptr<PreparedAudioGraph> loadPreparedAudioGraphFile(const std::filesystem::path& path,
                                                               std::int64_t expectedSize,
                                                               const std::array<std::uint8_t, 32>& sceneId,
                                                               std::uint32_t sampleRate, std::uint32_t channels,
                                                               float& sceneRate);

// The cache key of a graph: the scene identity, the hash of the three stream figures (rate,
// channels, sample-format code) and the fixed policy hash; both optional ids absent.
PreparedAudioGraphCacheKey makeGraphCacheKey(const std::array<std::uint8_t, 32>& sceneId, std::uint32_t sampleRate,
                                             std::uint32_t channels, std::uint32_t sampleFormat);

// The block size prepared graphs are built for.
inline constexpr std::uint32_t kPreparedGraphBlockFrames = 256;

}  // namespace tallomir::windows
