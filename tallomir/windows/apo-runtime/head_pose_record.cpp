#include "tallomir/windows/apo-runtime/head_pose_record.hpp"

#include <atomic>
#include <cmath>
#include <cstring>

namespace tallomir::windows {

namespace {

constexpr char kMagic[8] = {'H', 'E', 'A', 'D', 'P', 'O', 'S', '1'};

std::uint64_t magicWord(const void* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The sequence counter is shared with another process; it is only touched atomically.
std::atomic_ref<std::uint32_t> sequenceOf(const HeadPoseRecord& record) {
    return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(record.sequence));
}

// The pose moves in 64-bit words, written with release and read with acquire order: a word a
// reader saw from an unfinished update makes its second counter read see that update, so the
// counter decides whether a copy is used, and the copy never races in the language's sense.
// (No standalone fences: ThreadSanitizer cannot see what they order.)
void copyPoseIn(HeadPoseRecord& record, const HeadPose& pose) {
    std::uint64_t words[8];
    std::memcpy(words, &pose, sizeof words);
    auto* target = reinterpret_cast<std::uint64_t*>(&record.pose);
    for (int i = 0; i < 8; ++i) std::atomic_ref<std::uint64_t>(target[i]).store(words[i], std::memory_order_release);
}

HeadPose copyPoseOut(const HeadPoseRecord& record) {
    std::uint64_t words[8];
    auto* source = reinterpret_cast<std::uint64_t*>(const_cast<HeadPose*>(&record.pose));
    for (int i = 0; i < 8; ++i) words[i] = std::atomic_ref<std::uint64_t>(source[i]).load(std::memory_order_acquire);
    HeadPose pose;
    std::memcpy(&pose, words, sizeof pose);
    return pose;
}

}  // namespace

void initHeadPoseRecord(HeadPoseRecord& record) {
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    std::memcpy(record.magic, kMagic, sizeof kMagic);
    record.version = 1;
    record.size = sizeof(HeadPoseRecord);
    record.pose.w = 1.0;
}

bool isValidHeadPoseRecord(const HeadPoseRecord& record) {
    return magicWord(record.magic) == magicWord(kMagic) && record.version == 1 &&
           record.size == sizeof(HeadPoseRecord) && record.reserved == 0;
}

bool isValidHeadPose(const HeadPose& pose) {
    const double norm = pose.w * pose.w + pose.x * pose.x + pose.y * pose.y + pose.z * pose.z;
    return std::isfinite(norm) && std::fabs(norm - 1.0) <= 1e-6 && pose.trackingStatus <= 4 && pose.enabled <= 1;
}

bool writeHeadPose(HeadPoseRecord& record, const HeadPose& pose) {
    if (!isValidHeadPoseRecord(record) || !isValidHeadPose(pose)) return false;
    auto sequence = sequenceOf(record);
    std::uint32_t s = sequence.load();
    // A writer that died inside an update left the counter odd; this update repairs it.
    s += s & 1u;
    sequence.exchange(s + 1);
    HeadPose published = pose;
    published.publishCount = copyPoseOut(record).publishCount + 1;
    copyPoseIn(record, published);
    sequence.exchange(s + 2);
    return true;
}

HeadPoseReadResult readHeadPose(const HeadPoseRecord& record, HeadPose& out) {
    if (!isValidHeadPoseRecord(record)) return HeadPoseReadResult::Invalid;
    auto sequence = sequenceOf(record);
    const std::uint32_t s1 = sequence.load();
    if (s1 & 1u) return HeadPoseReadResult::Busy;
    const HeadPose copy = copyPoseOut(record);
    if (sequence.load() != s1) return HeadPoseReadResult::Busy;
    if (!isValidHeadPose(copy)) return HeadPoseReadResult::Invalid;
    out = copy;
    return HeadPoseReadResult::Ok;
}

void followHeadPose(const HeadPoseRecord& record, std::array<double, 4>& orientation) {
    HeadPose pose;
    if (readHeadPose(record, pose) != HeadPoseReadResult::Ok) return;
    orientation = pose.enabled == 1 ? std::array<double, 4>{pose.w, pose.x, pose.y, pose.z}
                                    : std::array<double, 4>{1.0, 0.0, 0.0, 0.0};
}

}  // namespace tallomir::windows
