#include "platform/udp_socket.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace platform;

TEST(UdpSocket, LoopbackDatagramsWithTheirWholeLengthAndATimeout) {
    auto receiver = UdpSocket::bindLoopback(0);
    ASSERT_TRUE(receiver) << receiver.status().message;
    ASSERT_NE(receiver->localPort(), 0);
    ASSERT_TRUE(receiver->setReceiveTimeout(50));
    auto sender = UdpSocket::open();
    ASSERT_TRUE(sender);

    const std::vector<std::uint8_t> small(48, 7), large(300, 9);
    ASSERT_TRUE(sender->sendToLoopback(receiver->localPort(), small));
    ASSERT_TRUE(sender->sendToLoopback(receiver->localPort(), large));
    std::uint8_t buffer[256] = {};
    auto got = receiver->receive(buffer);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 48u);
    EXPECT_EQ(buffer[47], 7);
    got = receiver->receive(buffer);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 300u);  // the whole length, of which the buffer kept 256 bytes
    EXPECT_EQ(buffer[255], 9);

    const auto start = std::chrono::steady_clock::now();
    got = receiver->receive(buffer);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
}

TEST(UdpSocket, APortTakenOnLoopbackCannotBeBoundAgain) {
    auto first = UdpSocket::bindLoopback(0);
    ASSERT_TRUE(first);
    auto second = UdpSocket::bindLoopback(first->localPort());
    EXPECT_FALSE(second);
}

}  // namespace
