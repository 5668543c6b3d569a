#pragma once
// One UDP head-pose source: a socket bound to 127.0.0.1 and a thread that turns each datagram
// of six little-endian doubles (three unused values, then yaw, pitch and roll in degrees) into
// a pose for its hub. Made by HeadPoseHub::configure for one configuration; a receiver whose
// generation is no longer the hub's is ignored by the hub.
#include "audio_services/head_pose_hub.hpp"
#include "platform/udp_socket.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <thread>

namespace zemb::head_tracking {

class HeadPoseUdpReceiver {
public:
    HeadPoseUdpReceiver(HeadPoseHub& hub, std::uint64_t generation, std::int32_t axisFlags)
        : hub_(hub), generation_(generation), axisFlags_(axisFlags) {}
    ~HeadPoseUdpReceiver() { stop(); }
    HeadPoseUdpReceiver(const HeadPoseUdpReceiver&) = delete;
    HeadPoseUdpReceiver& operator=(const HeadPoseUdpReceiver&) = delete;

    // Binds the socket (port 0 means 4242) with a 100 ms receive time-out; false on failure.
    bool open(std::uint16_t port);
    // Starts the receive thread (throws std::system_error when it cannot).
    void startThread();
    // Sets the stop flag, joins the thread and closes the socket. Never from the receive thread.
    void stop();

    // The pose a datagram carries, when it is exactly 48 bytes of finite values.
    static std::optional<Quaternion> parseDatagram(std::span<const std::uint8_t> bytes, std::int32_t axisFlags);

private:
    void run();

    HeadPoseHub& hub_;
    const std::uint64_t generation_;
    const std::int32_t axisFlags_;
    std::optional<platform::UdpSocket> socket_;
    std::atomic<bool> stopRequested_{false};
    std::thread thread_;
};

}  // namespace zemb::head_tracking
