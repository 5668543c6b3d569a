// The head-pose datagram any local program can send to the receiver's UDP port: six little-endian
// doubles (three unused, then yaw, pitch and roll in degrees). Only exactly 48 bytes of finite
// values give a pose, and a pose is a finite unit quaternion, whatever the angles and axis flags.
//
// Input: the datagram; its first byte also picks the axis flags (inverted and swapped axes).
#include "audio_services/head_pose_udp_receiver.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

using namespace zemb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> datagram(data, size);
    const std::int32_t flags = size == 0 ? 0 : static_cast<std::int32_t>(data[0]);
    for (const std::int32_t axisFlags : {0, flags, -1}) {
        const auto pose = head_tracking::HeadPoseUdpReceiver::parseDatagram(datagram, axisFlags);
        if (!pose) continue;
        if (size != 48) std::abort();
        const double norm = std::sqrt(pose->w * pose->w + pose->x * pose->x + pose->y * pose->y + pose->z * pose->z);
        if (!std::isfinite(norm) || std::fabs(norm - 1.0) > 1e-9) std::abort();
    }
    return 0;
}
