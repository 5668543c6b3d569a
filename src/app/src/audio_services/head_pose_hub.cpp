/*
 * Keeps one current head pose sample, fed either by submitPose or by a UDP receiver, and hands
 * every change to the sink and to a snapshot that can be read without the mutex. Poses from both
 * sources meet in applyPoseLocked, which recentres and smooths them. The mutex guards the sample,
 * the reference and the configuration; methods ending in Locked expect it to be held. Each
 * configure call raises a generation number, and a receiver's calls count only while theirs is the
 * current one.
 */
#include "audio_services/head_pose_hub.hpp"

#include "audio_services/head_pose_udp_receiver.hpp"

#include <chrono>
#include <cmath>

namespace zemb::head_tracking {

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr std::int64_t kStaleAfterNs = 1'000'000'000;
// Bounds the retries, so a reader cannot spin forever against a busy writer.
constexpr int kSnapshotAttempts = 1024;

// The orientation relative to `reference`; the identity when it is unusable.
Quaternion relativeTo(const Quaternion& reference, const Quaternion& pose) {
    // Multiplying by the conjugate takes the reference rotation out, so a pose equal to the
    // reference gives the identity.
    const NormalizedQuaternion q = normalizeQuaternion(quaternionProduct(quaternionConjugate(reference), pose));
    return q.valid ? q.q : Quaternion{};
}

bool configurationValid(const HeadPoseSourceConfig& config) {
    return config.kind <= 2 && std::isfinite(config.smoothingMs) && config.smoothingMs >= 0.0 &&
           config.smoothingMs <= 1000.0 && (config.axisFlags & ~7) == 0;
}

}  // namespace

// With no flags set, yaw and pitch are negated and roll is kept; each flag flips the sign of its
// own angle. A yaw of 90 degrees becomes -pi/2 with flags 0 and +pi/2 with flag 1.
Quaternion headPoseFromAngles(double yawDeg, double pitchDeg, double rollDeg, std::int32_t axisFlags) {
    const double yaw = yawDeg * kDegreesToRadians * ((axisFlags & 1) ? 1.0 : -1.0);
    const double pitch = pitchDeg * kDegreesToRadians * ((axisFlags & 2) ? 1.0 : -1.0);
    const double roll = rollDeg * kDegreesToRadians * ((axisFlags & 4) ? -1.0 : 1.0);
    return quaternionFromAngles(yaw, pitch, roll);
}

HeadPoseHub::HeadPoseHub(Sink sink, Clock clock) : sink_(std::move(sink)), clock_(std::move(clock)) {
    std::lock_guard lock(mutex_);
    publishLocked();
}

HeadPoseHub::~HeadPoseHub() {
    std::unique_ptr<HeadPoseUdpReceiver> receiver;
    {
        // The receiver is moved out under the mutex but stopped without it, because a receivePose
        // or checkStale call in progress needs the mutex to return. The raised generation makes
        // such late calls do nothing.
        std::lock_guard lock(mutex_);
        receiver = std::move(receiver_);
        ++generation_;
    }
    if (receiver) receiver->stop();
    receiver.reset();
    std::lock_guard lock(mutex_);
    sink_ = nullptr;
    clock_ = nullptr;
}

std::int64_t HeadPoseHub::now() const {
    if (clock_) return clock_();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Works in three steps: retire the old receiver, open the new one without the mutex, then install
// it if no other call has come in between. A refused configuration is still recorded, with the
// failed state.
bool HeadPoseHub::configure(const HeadPoseSourceConfig& config) {
    std::unique_ptr<HeadPoseUdpReceiver> old;
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        old = std::move(receiver_);
        generation = ++generation_;
    }
    if (old) old->stop();
    old.reset();

    bool accepted = configurationValid(config);
    std::unique_ptr<HeadPoseUdpReceiver> receiver;
    if (accepted && config.kind == 1) {
        receiver = std::make_unique<HeadPoseUdpReceiver>(*this, generation, config.axisFlags);
        if (!receiver->open(config.port)) {
            receiver.reset();
            accepted = false;
        }
    }

    std::unique_ptr<HeadPoseUdpReceiver> overtaken;
    {
        std::lock_guard lock(mutex_);
        // Example: one call takes generation 5 and, while it opens its socket, another takes 6.
        // The first then finds 6 here, leaves the state alone and returns false.
        if (generation_ != generation) {
            // A newer configuration is in force; this one's socket goes.
            overtaken = std::move(receiver);
            accepted = false;
        } else {
            resetSourceLocked(config, accepted);
            if (receiver) {
                overtaken = std::exchange(receiver_, std::move(receiver));
                // Started only once the source is reset; a pose that arrives at once waits for the
                // mutex until the new state is published.
                receiver_->startThread();
            }
            publishLocked();
        }
    }
    if (overtaken) overtaken->stop();
    return accepted;
}

// Forgets the pose, reference and smoothing of the former source. The recenter count and the
// consumer flag are left as they are, since they do not belong to a source.
void HeadPoseHub::resetSourceLocked(const HeadPoseSourceConfig& config, bool accepted) {
    config_ = config;
    hasRawPose_ = false;
    hasSmoothed_ = false;
    reference_ = Quaternion{};
    sample_.w = 1.0;
    sample_.x = sample_.y = sample_.z = 0.0;
    sample_.timestampNs = 0;
    sample_.sampleCount = 0;
    sample_.sourceKind = static_cast<std::int32_t>(config.kind);
    sample_.state = accepted ? (config.kind != 0 ? kHeadPoseWaiting : kHeadPoseOff) : kHeadPoseFailed;
}

void HeadPoseHub::applyPoseLocked(const Quaternion& pose, std::int64_t now) {
    const Quaternion target = relativeTo(reference_, pose);
    Quaternion orientation = target;
    // The first pose after a reset, or one whose time has not advanced, is taken over unsmoothed.
    if (hasSmoothed_ && config_.smoothingMs > 0.0 && sample_.timestampNs < now) {
        const double seconds = static_cast<double>(now - sample_.timestampNs) * 1e-9;
        // Exponential easing that depends on elapsed time, not on the pose rate: with smoothingMs
        // 100 and 100 ms since the last pose, t = 1 - exp(-1), about 0.63 of the way to the
        // target.
        const double t = 1.0 - std::exp(-seconds / (config_.smoothingMs * 0.001));
        orientation = quaternionSlerp({sample_.w, sample_.x, sample_.y, sample_.z}, target, t);
    }
    sample_.w = orientation.w;
    sample_.x = orientation.x;
    sample_.y = orientation.y;
    sample_.z = orientation.z;
    ++sample_.sampleCount;
    // The raw pose is kept, not the smoothed one, so that recenter takes the pose as received for
    // its reference.
    rawPose_ = pose;
    hasRawPose_ = true;
    hasSmoothed_ = true;
    sample_.timestampNs = now;
    sample_.state = kHeadPoseTracking;
    publishLocked();
}

// The sequence is odd while the fields are being written and even again afterwards, which lets
// latestSample detect a torn read. The mutex keeps writers from interleaving. The sink also runs
// under it, so a slow sink holds up poses and configuration.
void HeadPoseHub::publishLocked() {
    const std::uint64_t s = snapshot_.sequence.load();
    snapshot_.sequence.store(s + 1);
    snapshot_.w.store(sample_.w);
    snapshot_.x.store(sample_.x);
    snapshot_.y.store(sample_.y);
    snapshot_.z.store(sample_.z);
    snapshot_.timestampNs.store(sample_.timestampNs);
    snapshot_.sampleCount.store(sample_.sampleCount);
    snapshot_.recenterCount.store(sample_.recenterCount);
    snapshot_.state.store(sample_.state);
    snapshot_.sourceKind.store(sample_.sourceKind);
    snapshot_.consumerActive.store(sample_.consumerActive ? 1u : 0u);
    snapshot_.sequence.store(s + 2);
    if (sink_) sink_(sample_);
}

HeadPoseSample HeadPoseHub::latestSample() const {
    for (int attempt = 0; attempt < kSnapshotAttempts; ++attempt) {
        const std::uint64_t s = snapshot_.sequence.load();
        if (s & 1u) continue;
        HeadPoseSample sample;
        sample.w = snapshot_.w.load();
        sample.x = snapshot_.x.load();
        sample.y = snapshot_.y.load();
        sample.z = snapshot_.z.load();
        sample.timestampNs = snapshot_.timestampNs.load();
        sample.sampleCount = snapshot_.sampleCount.load();
        sample.recenterCount = snapshot_.recenterCount.load();
        sample.state = snapshot_.state.load();
        sample.sourceKind = snapshot_.sourceKind.load();
        sample.consumerActive = snapshot_.consumerActive.load() != 0;
        // An unchanged even sequence proves that no write overlapped the reads; otherwise the copy
        // is dropped and read again.
        if (snapshot_.sequence.load() == s) return sample;
    }
    // After the last failed attempt the caller gets an identity orientation with zeroed counters,
    // not a half-written sample.
    return HeadPoseSample{1.0, 0.0, 0.0, 0.0, 0, 0, 0, 0, 0, false};
}

// Makes the latest raw pose the new zero. The published orientation jumps to the identity at once,
// and smoothing continues from there; before any pose the reference is simply the identity.
void HeadPoseHub::recenter() {
    std::lock_guard lock(mutex_);
    reference_ = hasRawPose_ ? rawPose_ : Quaternion{};
    ++sample_.recenterCount;
    if (hasRawPose_) {
        const Quaternion orientation = relativeTo(reference_, rawPose_);
        sample_.w = orientation.w;
        sample_.x = orientation.x;
        sample_.y = orientation.y;
        sample_.z = orientation.z;
        hasSmoothed_ = true;
    }
    publishLocked();
}

bool HeadPoseHub::submitPose(double w, double x, double y, double z) {
    const NormalizedQuaternion pose = normalizeQuaternion({w, x, y, z});
    if (!pose.valid) return false;
    const std::int64_t time = now();
    std::lock_guard lock(mutex_);
    // A refused configuration of kind 2 keeps that kind, so the failed state needs its own test.
    if (config_.kind != 2 || sample_.state == kHeadPoseFailed) return false;
    applyPoseLocked(pose.q, time);
    return true;
}

void HeadPoseHub::setConsumerActive(bool active) {
    std::lock_guard lock(mutex_);
    sample_.consumerActive = active;
    publishLocked();
}

// The four counters are loaded one after another, so together they need not show a single moment.
HeadPoseDatagramCounts HeadPoseHub::datagramCounts() const {
    return {counts_.accepted.load(), counts_.tooShort.load(), counts_.oversized.load(), counts_.malformed.load()};
}

void HeadPoseHub::receivePose(std::uint64_t generation, const Quaternion& pose, std::int64_t now) {
    std::lock_guard lock(mutex_);
    if (generation == generation_) applyPoseLocked(pose, now);
}

void HeadPoseHub::checkStale(std::uint64_t generation, std::int64_t now) {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;
    // Checking now > timestampNs first covers a time taken before the newest pose. An age of
    // exactly one second still counts as tracking. The orientation stays as it was, and the next
    // pose restores the tracking state.
    if (sample_.state == kHeadPoseTracking && now > sample_.timestampNs && now - sample_.timestampNs > kStaleAfterNs) {
        sample_.state = kHeadPoseStale;
        publishLocked();
    }
}

}  // namespace zemb::head_tracking
