#pragma once
// The head-pose record shared between the main program (its only writer) and every audio
// engine instance (readers on the real-time thread). One 96-byte record, updated under a
// sequence counter so that readers copy it without locks.
//
// The record is laid over caller-provided bytes (a mapped file or a test buffer); mapping the
// shared file itself belongs to the platform layer's shared runtime files.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tallomir::windows {

// The unit that is copied in and out: 64 bytes at offset 32 of the record.
struct HeadPose {
    double w = 1.0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    std::int64_t timestampNs = 0;
    std::uint64_t sampleSequence = 0;
    std::uint64_t publishCount = 0;
    std::uint32_t trackingStatus = 0;  // 0 off, 1 waiting, 2 tracking, 3 stale, 4 receiver failed
    std::uint32_t enabled = 0;         // 1 when rendering follows the head
};
static_assert(sizeof(HeadPose) == 64);
static_assert(offsetof(HeadPose, timestampNs) == 32);
static_assert(offsetof(HeadPose, trackingStatus) == 56);
static_assert(offsetof(HeadPose, enabled) == 60);

// Little-endian on every supported machine; the layout below is the file's.
struct HeadPoseRecord {
    char magic[8];               // "HEADPOS1"
    std::uint32_t version;       // 1
    std::uint32_t size;          // 96
    std::uint64_t reserved;      // must be 0
    std::uint32_t sequence;      // odd while the writer is inside an update
    std::uint32_t reservedTail;  // never written after initialisation, never checked
    HeadPose pose;
};
static_assert(sizeof(HeadPoseRecord) == 96);
static_assert(offsetof(HeadPoseRecord, version) == 8);
static_assert(offsetof(HeadPoseRecord, size) == 12);
static_assert(offsetof(HeadPoseRecord, reserved) == 16);
static_assert(offsetof(HeadPoseRecord, sequence) == 24);
static_assert(offsetof(HeadPoseRecord, pose) == 32);

enum class HeadPoseReadResult : std::uint8_t { Ok = 0, Invalid = 1, Busy = 2 };

// Writes the initial record: zeros, the header and the identity orientation.
void initHeadPoseRecord(HeadPoseRecord& record);

// Header rule: magic, version 1, size 96, reserved word 0.
bool isValidHeadPoseRecord(const HeadPoseRecord& record);

// Pose rule: unit quaternion within 1e-6, trackingStatus <= 4, enabled <= 1.
bool isValidHeadPose(const HeadPose& pose);

// Writer side: publishes one pose; false (nothing written) for an invalid header or pose.
bool writeHeadPose(HeadPoseRecord& record, const HeadPose& pose);

// Real-time reader: never loops or waits. `out` is written only on Ok.
HeadPoseReadResult readHeadPose(const HeadPoseRecord& record, HeadPose& out);

// Real-time: the orientation (w, x, y, z) a renderer turns by, read once per pass. A pose read
// whole gives its quaternion while tracking is on and straight ahead while it is off; a busy or
// invalid read leaves `orientation` as the previous pass left it, so the sound does not snap.
void followHeadPose(const HeadPoseRecord& record, std::array<double, 4>& orientation);

}  // namespace tallomir::windows
