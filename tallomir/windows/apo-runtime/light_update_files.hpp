#pragma once
// The files the light-update worker and the real-time thread read beside the runtime control
// file: the head-pose record that every endpoint shares (runtime/head-pose-v1.bin, 96 bytes, read
// only, tried every 500 ms) and this endpoint's prepared-audio channel
// (runtime/<sanitized id>.prepared-audio-v7.bin, 101,144 bytes, read/write, tried every 100 ms).
// Each is mapped lazily once it exists with its exact size and header; the head pose stays for
// the object's life, the channel until the workers stop.
//
// Threads: the runtime worker calls service() on every pass (so retries cost no wake of their
// own); closeChannel() runs when every worker has ended; the light-update and real-time threads
// only load headPose(), channel() and the change counter.

#include "tallomir/windows/apo-runtime/head_pose_record.hpp"
#include "tallomir/windows/apo-runtime/mapped_runtime_file.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tallomir::windows {

inline constexpr std::uint64_t kHeadPoseRetryMs = 500;
inline constexpr std::uint64_t kPreparedAudioChannelRetryMs = 100;

// runtime/head-pose-v1.bin and runtime/<sanitized id>.prepared-audio-v7.bin under the data root.
std::filesystem::path headPoseFilePath(const std::filesystem::path& dataRoot);
std::filesystem::path preparedAudioChannelPath(const std::filesystem::path& dataRoot, std::string_view endpointId);

class LightUpdateFiles {
public:
    // An empty endpoint id never maps a channel (the object found no endpoint).
    LightUpdateFiles(const std::filesystem::path& dataRoot, std::string_view endpointId);

    // Tries whichever file is not mapped yet, each on its own interval. nowMs is the monotonic
    // clock in milliseconds.
    void service(std::uint64_t nowMs);
    // Workers stopping: unmaps the channel (the head pose stays: it names no endpoint).
    void closeChannel();

    // Any thread: the mapped records, null while unmapped.
    const HeadPoseRecord* headPose() const { return reinterpret_cast<const HeadPoseRecord*>(headPose_.view()); }
    std::uint8_t* channel() const { return channel_.view(); }
    // The channel's change number: the sum of the sequences the main program bumps with each
    // graph request, presentation and prewarm request; 0 while the channel is not mapped.
    std::uint32_t channelChangeCounter() const;

private:
    MappedRuntimeFile headPose_;
    MappedRuntimeFile channel_;
};

}  // namespace tallomir::windows
