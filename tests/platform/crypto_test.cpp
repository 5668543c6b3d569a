#include "platform/crypto.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

namespace {

TEST(Sha256, KnownDigests) {
    struct Case {
        const char* text;
        const char* hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::toHex(platform::sha256(std::string_view(c.text))), c.hex);
}

TEST(Sha256, IncrementalMatchesOneShot) {
    std::string text(1000, 'x');
    platform::Sha256 h;
    h.update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), 300));
    h.update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()) + 300, 700));
    EXPECT_EQ(h.finish(), platform::sha256(text));
}

TEST(Ed25519, AcceptsOnlyTheSignedMessage) {
    ASSERT_GE(sodium_init(), 0);
    std::array<std::uint8_t, 32> pk{};
    std::array<std::uint8_t, 64> sk{};
    crypto_sign_keypair(pk.data(), sk.data());
    std::string message = "update feed";
    std::array<std::uint8_t, 64> sig{};
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
    crypto_sign_detached(sig.data(), nullptr, bytes.data(), bytes.size(), sk.data());
    EXPECT_TRUE(platform::verifyEd25519(bytes, sig, pk));
    message[0] = 'U';
    EXPECT_FALSE(platform::verifyEd25519(bytes, sig, pk));
}

TEST(RandomBytes, FillsTheBuffer) {
    std::array<std::uint8_t, 64> a{}, b{};
    platform::fillRandomBytes(a);
    platform::fillRandomBytes(b);
    EXPECT_NE(a, b);
}

}  // namespace
