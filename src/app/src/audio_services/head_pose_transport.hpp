#pragma once
// The writer of the head-pose file: "head-pose-v1.bin" in the runtime folder of the machine
// data folder, one 96-byte HEADPOS1 record that the processing object maps and reads.
//
// Made once by the application start-up; `publish` is called only from the head-pose hub's sink,
// under the hub's lock, so there is one writer and its updates never overlap.
#include <cstdint>
#include <filesystem>
#include <memory>

namespace zemb::system_audio {

// One pose as the hub hands it over.
struct HeadPoseFrame {
    double w = 1.0, x = 0.0, y = 0.0, z = 0.0;  // orientation quaternion
    std::int64_t timestampNs = 0;               // steady-clock time the pose was taken in
    std::uint64_t sampleCount = 0;              // poses applied since the hub was last configured
    std::int32_t state = 0;                     // the hub's tracking state 0-4
    bool consumerActive = false;                // an extension marked the pose as in use
};

class HeadPoseTransport {
public:
    virtual ~HeadPoseTransport() = default;
    // Writes the record under its sequence counter; false (record untouched) when the record's
    // header was damaged or the frame is not a unit quaternion with a state 0-4.
    virtual bool publish(const HeadPoseFrame& frame) = 0;
};

// The file's place: <machine data folder>/runtime/head-pose-v1.bin.
std::filesystem::path headPoseFilePath();
// Opens (creating when missing) and maps the head-pose file; null when it cannot be created,
// opened or mapped, or is not 96 bytes long.
std::unique_ptr<HeadPoseTransport> createHeadPoseTransport();
// The same at another path (tests).
std::unique_ptr<HeadPoseTransport> createHeadPoseTransportAt(const std::filesystem::path& path);

}  // namespace zemb::system_audio
