/*
 * Receives datagrams on a thread of its own and passes each usable one to the hub as a normalized
 * quaternion. open must succeed before startThread, because the loop uses the socket without
 * testing it. Each pass, with or without data, also has the hub check for staleness, and the
 * receive time-out keeps the passes coming when the sender is silent.
 */
#include "audio_services/head_pose_udp_receiver.hpp"

#include <array>
#include <cmath>
#include <cstring>

namespace zemb::head_tracking {

namespace {

// The datagram's doubles are little-endian whatever this machine's order.
double littleEndianDouble(const std::uint8_t* bytes) {
    std::uint64_t bits = 0;
    // Starting at the last byte puts bytes[7] in the top eight bits: 00 00 00 00 00 00 F0 3F
    // becomes 0x3FF0000000000000, which is 1.0.
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

std::optional<Quaternion> HeadPoseUdpReceiver::parseDatagram(std::span<const std::uint8_t> bytes,
                                                              std::int32_t axisFlags) {
    if (bytes.size() != kHeadPoseDatagramBytes) return std::nullopt;
    double values[6];
    for (int i = 0; i < 6; ++i) {
        values[i] = littleEndianDouble(bytes.data() + 8 * i);
        // The check covers the three unused values too, so a NaN in one of them rejects the whole
        // datagram.
        if (!std::isfinite(values[i])) return std::nullopt;
    }
    const NormalizedQuaternion pose = normalizeQuaternion(headPoseFromAngles(values[3], values[4], values[5], axisFlags));
    if (!pose.valid) return std::nullopt;
    return pose.q;
}

bool HeadPoseUdpReceiver::open(std::uint16_t port) {
    auto socket = platform::UdpSocket::bindLoopback(port == 0 ? kDefaultHeadPosePort : port);
    if (!socket) return false;
    // Without a time-out a silent sender would keep run inside receive, and stop would hang in its
    // join.
    if (!socket->setReceiveTimeout(100)) return false;
    socket_.emplace(std::move(*socket));
    return true;
}

void HeadPoseUdpReceiver::startThread() { thread_ = std::thread([this] { run(); }); }

void HeadPoseUdpReceiver::stop() {
    stopRequested_.store(true);
    // The join comes before the socket is closed because run uses socket_ until its last pass
    // ends.
    if (thread_.joinable()) thread_.join();
    socket_.reset();
}

void HeadPoseUdpReceiver::run() {
    // Larger datagrams are cut by the socket, whose reported length still tells their size.
    std::array<std::uint8_t, 256> buffer{};
    while (!stopRequested_.load()) {
        auto got = socket_->receive(buffer);
        const std::int64_t now = hub_.now();
        // A receive that brought no data counts as length 0: it touches no counter but still
        // reaches checkStale.
        const std::size_t length = got ? *got : 0;
        if (length > 0) {
            if (length < kHeadPoseDatagramBytes) {
                hub_.counts_.tooShort.fetch_add(1, std::memory_order_relaxed);
            } else if (length > kHeadPoseDatagramBytes) {
                hub_.counts_.oversized.fetch_add(1, std::memory_order_relaxed);
            } else if (auto pose = parseDatagram(std::span(buffer.data(), length), axisFlags_)) {
                hub_.counts_.accepted.fetch_add(1, std::memory_order_relaxed);
                hub_.receivePose(generation_, *pose, now);
            } else {
                hub_.counts_.malformed.fetch_add(1, std::memory_order_relaxed);
            }
        }
        hub_.checkStale(generation_, now);
    }
}

}  // namespace zemb::head_tracking
