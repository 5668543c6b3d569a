// A local head tracker for the tests, run as a process of its own: sends head-pose datagrams
// to 127.0.0.1.
//
//   head_pose_sender <port> poses <count> <rate Hz>   yaw k·0.1° for k = 1..count, paced
//   head_pose_sender <port> bad                        one each: 47, 49 and 300 bytes, a NaN
//   head_pose_sender <port> flood <count>              valid datagrams as fast as they go
#include "platform/udp_socket.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::uint8_t> datagram(double yaw, double pitch, double roll, double first = 0.0) {
    const double values[6] = {first, 0.0, 0.0, yaw, pitch, roll};
    std::vector<std::uint8_t> bytes(48);
    for (int i = 0; i < 6; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, &values[i], sizeof bits);
        for (int b = 0; b < 8; ++b) bytes[8 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const std::string mode = argv[2];
    auto socket = platform::UdpSocket::open();
    if (!socket) return 3;
    auto send = [&](const std::vector<std::uint8_t>& bytes) { return socket->sendToLoopback(port, bytes).ok(); };

    if (mode == "bad") {
        auto shortOne = datagram(1, 0, 0);
        shortOne.resize(47);
        auto longOne = datagram(1, 0, 0);
        longOne.push_back(0);
        std::vector<std::uint8_t> huge(300, 1);
        const bool sent = send(shortOne) && send(longOne) && send(huge) && send(datagram(1, 0, 0, std::nan("")));
        return sent ? 0 : 4;
    }
    if (argc < 4) return 2;
    const long count = std::atol(argv[3]);
    if (mode == "flood") {
        const auto bytes = datagram(5, 0, 0);
        for (long k = 0; k < count; ++k) send(bytes);
        return 0;
    }
    if (mode == "poses" && argc >= 5) {
        // Paced on absolute deadlines, as a tracker's frame clock is.
        const auto period = std::chrono::nanoseconds(1'000'000'000 / std::max(std::atol(argv[4]), 1L));
        auto next = std::chrono::steady_clock::now();
        for (long k = 1; k <= count; ++k) {
            if (!send(datagram(0.1 * static_cast<double>(k), 0, 0))) return 4;
            next += period;
            std::this_thread::sleep_until(next);
        }
        return 0;
    }
    return 2;
}
