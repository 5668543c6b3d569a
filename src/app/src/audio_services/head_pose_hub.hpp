#pragma once
// The listener's current head orientation for the whole main program.
//
// Poses arrive from a local head tracker as UDP datagrams (one receive thread, see
// head_pose_udp_receiver.hpp) or are pushed by an extension. The hub turns each into an
// orientation relative to a recentring reference, smooths it, keeps a tracking state and
// publishes every change to a sink (the head-pose file) and to a snapshot that any thread reads
// without the hub's lock.
//
// Threads: the caller's (extension host, start-up, shutdown) and at most one receive thread.
// One mutex guards everything but the snapshot; the sink is called with it held, so sink calls
// never overlap and follow the order of the changes.
#include "dsp/quaternion.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace zemb::head_tracking {

// Where poses come from.
struct HeadPoseSourceConfig {
    std::uint32_t kind = 0;   // 0 none, 1 UDP receiver, 2 poses pushed by an extension
    std::uint16_t port = 0;   // local UDP port; 0 means 4242
    std::int32_t axisFlags = 0;  // bits 0-2: signs of yaw, pitch and roll (valid 0-7)
    double smoothingMs = 0.0;    // smoothing time constant, 0 (off) to 1000
};

enum HeadPoseState : std::int32_t {
    kHeadPoseOff = 0,       // no source, or a new hub
    kHeadPoseWaiting = 1,   // configured, no pose yet
    kHeadPoseTracking = 2,  // poses arrive
    kHeadPoseStale = 3,     // UDP only: more than 1 s without a usable datagram
    kHeadPoseFailed = 4,    // the last configuration was refused, or its socket failed
};

struct HeadPoseSample {
    double w = 1.0, x = 0.0, y = 0.0, z = 0.0;  // smoothed, relative to the recentring reference
    std::int64_t timestampNs = 0;               // hub clock when the last pose was taken in
    std::uint64_t sampleCount = 0;              // poses applied since the last configuration
    std::uint64_t recenterCount = 0;            // recentrings since the hub was made
    std::int32_t state = kHeadPoseOff;
    std::int32_t sourceKind = 0;
    bool consumerActive = false;
};

// What the UDP receivers of this hub did with the datagrams they got.
struct HeadPoseDatagramCounts {
    std::uint64_t accepted = 0;
    std::uint64_t tooShort = 0;   // fewer than 48 bytes
    std::uint64_t oversized = 0;  // more than 48 bytes
    std::uint64_t malformed = 0;  // 48 bytes with a value that is not finite
};

inline constexpr std::uint16_t kDefaultHeadPosePort = 4242;
inline constexpr std::size_t kHeadPoseDatagramBytes = 48;

class HeadPoseUdpReceiver;

class HeadPoseHub {
public:
    using Sink = std::function<void(const HeadPoseSample&)>;
    using Clock = std::function<std::int64_t()>;  // nanoseconds; empty: the steady clock

    HeadPoseHub(Sink sink, Clock clock);
    ~HeadPoseHub();
    HeadPoseHub(const HeadPoseHub&) = delete;
    HeadPoseHub& operator=(const HeadPoseHub&) = delete;

    // Replaces the source; true when the configuration was accepted and its source started.
    // Throws std::system_error when the receive thread cannot be started.
    bool configure(const HeadPoseSourceConfig& config);
    // The last published sample; never waits for the hub's lock.
    HeadPoseSample latestSample() const;
    // Makes the current raw pose the reference.
    void recenter();
    // A pose pushed by an extension (source kind 2); true when it was applied.
    bool submitPose(double w, double x, double y, double z);
    void setConsumerActive(bool active);
    HeadPoseDatagramCounts datagramCounts() const;  // read by tests

private:
    friend class HeadPoseUdpReceiver;

    std::int64_t now() const;
    // Under the mutex.
    void applyPoseLocked(const Quaternion& pose, std::int64_t now);
    void publishLocked();
    void resetSourceLocked(const HeadPoseSourceConfig& config, bool accepted);
    // From a receive thread: one usable pose, and the staleness rule of every pass.
    void receivePose(std::uint64_t generation, const Quaternion& pose, std::int64_t now);
    void checkStale(std::uint64_t generation, std::int64_t now);

    mutable std::mutex mutex_;
    Sink sink_;
    Clock clock_;
    HeadPoseSourceConfig config_;
    HeadPoseSample sample_;
    Quaternion reference_;
    Quaternion rawPose_;
    bool hasRawPose_ = false;
    bool hasSmoothed_ = false;
    std::unique_ptr<HeadPoseUdpReceiver> receiver_;
    std::uint64_t generation_ = 0;

    // The snapshot: written under the mutex, read without it (odd sequence while written).
    struct Snapshot {
        std::atomic<std::uint64_t> sequence{0};
        std::atomic<double> w{1.0}, x{0.0}, y{0.0}, z{0.0};
        std::atomic<std::int64_t> timestampNs{0};
        std::atomic<std::uint64_t> sampleCount{0}, recenterCount{0};
        std::atomic<std::int32_t> state{0}, sourceKind{0};
        std::atomic<std::uint32_t> consumerActive{0};
    } snapshot_;

    struct Counts {
        std::atomic<std::uint64_t> accepted{0}, tooShort{0}, oversized{0}, malformed{0};
    } counts_;
};

// Yaw, pitch and roll in degrees to a pose, with the signs `axisFlags` chooses.
Quaternion headPoseFromAngles(double yawDeg, double pitchDeg, double rollDeg, std::int32_t axisFlags);

}  // namespace zemb::head_tracking
