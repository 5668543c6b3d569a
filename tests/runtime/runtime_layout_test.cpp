// The runtime control file's layout: the tiers a file size selects, the header check, the
// defaults of every tier and the neutral block the configurator publishes.
#include "tallomir/windows/runtime_control_block.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace tallomir::windows;

namespace {

// One file size and the layout it must select. `mapped` and `control` part ways only when the
// capture tap fits: a 278560-byte file is mapped whole, while its control part stays at 14912
// bytes.
struct TierCase {
    std::uint64_t size;
    bool valid;
    std::uint64_t mapped;
    std::uint64_t control;
    bool crossfeed, bassEffect, telemetry, outputGain, channelSwap, captureTap;
};

// Reads a value by its byte offset instead of its member name, so that a member that moves inside
// the struct shows up as a failure here. The memcpy allows any offset and type without alignment
// or aliasing trouble. The offset is not checked: offset + sizeof(T) must stay within the block.
template <typename T>
T readAt(const RuntimeControlBlock& block, std::size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(&block) + offset, sizeof(T));
    return value;
}

}  // namespace

// Each tier is tried at its first byte count and at one byte less, since a tier counts only when
// it fits completely. A size between two tiers falls back to the lower one: 14000 gives 13704
// mapped bytes. Sizes above the last tier are capped, so 300000 maps 278560.
TEST(RuntimeLayout, EveryTierBoundary) {
    const TierCase cases[] = {
        {0, false, 0, 0, false, false, false, false, false, false},
        {13503, false, 0, 0, false, false, false, false, false, false},
        {13504, true, 13504, 13504, false, false, false, false, false, false},
        {13703, true, 13504, 13504, false, false, false, false, false, false},
        {13704, true, 13704, 13704, true, false, false, false, false, false},
        {14000, true, 13704, 13704, true, false, false, false, false, false},
        {14831, true, 13704, 13704, true, false, false, false, false, false},
        {14832, true, 14832, 14832, true, true, false, false, false, false},
        {14895, true, 14832, 14832, true, true, false, false, false, false},
        {14896, true, 14896, 14896, true, true, true, false, false, false},
        {14903, true, 14896, 14896, true, true, true, false, false, false},
        {14904, true, 14904, 14904, true, true, true, true, false, false},
        {14911, true, 14904, 14904, true, true, true, true, false, false},
        {14912, true, 14912, 14912, true, true, true, true, true, false},
        {278559, true, 14912, 14912, true, true, true, true, true, false},
        {278560, true, 278560, 14912, true, true, true, true, true, true},
        {300000, true, 278560, 14912, true, true, true, true, true, true},
    };
    for (const TierCase& c : cases) {
        SCOPED_TRACE(c.size);
        const RuntimeLayout layout = runtimeLayoutForSize(c.size);
        EXPECT_EQ(layout.valid, c.valid);
        // There is no valid layout without the base tier, so the two flags must agree for every
        // size.
        EXPECT_EQ(layout.hasBase, c.valid);
        EXPECT_EQ(layout.mappedBytes, c.mapped);
        EXPECT_EQ(layout.controlBytes, c.control);
        EXPECT_EQ(layout.hasCrossfeed, c.crossfeed);
        EXPECT_EQ(layout.hasBassEffect, c.bassEffect);
        EXPECT_EQ(layout.hasTelemetry, c.telemetry);
        EXPECT_EQ(layout.hasOutputGain, c.outputGain);
        EXPECT_EQ(layout.hasChannelSwap, c.channelSwap);
        EXPECT_EQ(layout.hasCaptureTap, c.captureTap);
        // The tap starts at 16384, beyond the 14912 control bytes, and the offset must be 0 when
        // the file has no tap.
        EXPECT_EQ(layout.captureTapOffset, c.captureTap ? 16384u : 0u);
        if (!c.valid) {
            // A refused size has to equal a default layout as a whole, so no offset or flag may be
            // left half filled in.
            EXPECT_EQ(layout, RuntimeLayout{});
        }
    }
}

// A version above 50 still maps; refusing to adopt such a record is left to
// copyNewerRuntimePayload. The wrong magic 0x51455253 is one less than the little-endian word for
// "TREQ", 0x51455254, so a difference in a single byte is enough to refuse. A correct header does
// not rescue a file that is one byte short of the base tier.
TEST(RuntimeLayout, HeaderMustBeTreqVersionFiftyOrLater) {
    EXPECT_TRUE(runtimeLayoutForHeader(14912, kRuntimeMagic, 50).valid);
    EXPECT_TRUE(runtimeLayoutForHeader(14912, kRuntimeMagic, 51).valid);
    EXPECT_FALSE(runtimeLayoutForHeader(14912, kRuntimeMagic, 49).valid);
    EXPECT_FALSE(runtimeLayoutForHeader(14912, 0x51455253, 50).valid);
    EXPECT_FALSE(runtimeLayoutForHeader(13503, kRuntimeMagic, 50).valid);

    // The array holds just 8 bytes although the first call names a size of 278560, so the header
    // check may read no further than the magic and the version.
    const std::uint8_t header[8] = {'T', 'R', 'E', 'Q', 50, 0, 0, 0};
    EXPECT_EQ(runtimeLayoutForMappedHeader(278560, header), runtimeLayoutForSize(278560));
    // Seven bytes cannot hold both header words, so the size has to be checked before the header
    // is read. A null pointer is refused even with a size that would be valid.
    EXPECT_FALSE(runtimeLayoutForMappedHeader(7, header).valid);
    EXPECT_FALSE(runtimeLayoutForMappedHeader(14912, nullptr).valid);
}

// The offsets are written out as numbers because separate processes exchange this block as raw
// bytes. Reordering or resizing a member changes what the other side reads, even where every use
// by member name still compiles.
TEST(RuntimeControlBlockDefaults, HoldTheDocumentedValues) {
    const RuntimeControlBlock block = initRuntimeControlBlock();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&block);
    EXPECT_EQ(std::memcmp(bytes, "TREQ", 4), 0);
    EXPECT_EQ(readAt<std::uint32_t>(block, 4), 50u);
    // This is the sequence word. Zero is even, so a fresh block does not look like one that is
    // being written.
    EXPECT_EQ(readAt<std::uint32_t>(block, 8), 0u);
    EXPECT_EQ(readAt<std::uint32_t>(block, 12), 0u);
    EXPECT_EQ(readAt<std::uint32_t>(block, 24), 5u);
    EXPECT_EQ(readAt<float>(block, 28), 1.0f);
    EXPECT_EQ(readAt<std::uint32_t>(block, 48), 1u);
    EXPECT_EQ(readAt<std::uint32_t>(block, 52), 256u);
    EXPECT_EQ(readAt<float>(block, 56), 1.0f);
    EXPECT_EQ(readAt<float>(block, 64), 1.0f);
    EXPECT_EQ(readAt<float>(block, 76), 1.0f);  // identity sections
    EXPECT_EQ(readAt<float>(block, 80), 0.0f);
    EXPECT_EQ(readAt<float>(block, 5432), 1.0f);
    EXPECT_EQ(readAt<float>(block, 5444), 1.0f);
    EXPECT_EQ(readAt<float>(block, 10568), -55.0f);
    EXPECT_EQ(readAt<float>(block, 10576), 0.65f);
    EXPECT_EQ(readAt<float>(block, 10580), 6.0f);
    EXPECT_EQ(readAt<float>(block, 10584), 160.0f);
    EXPECT_EQ(readAt<float>(block, 10600), 3.0f);
    EXPECT_EQ(readAt<float>(block, 10632), -60.0f);
    EXPECT_EQ(readAt<float>(block, 10648), 4.0f);
    EXPECT_EQ(readAt<float>(block, 10652), 0.0f);
    EXPECT_EQ(readAt<float>(block, 10656), 1.0f);
    EXPECT_EQ(readAt<float>(block, 10676), 1.0f);
    EXPECT_EQ(readAt<float>(block, 10720), 1.0f);
    EXPECT_EQ(readAt<float>(block, 13300), -120.0f);
    EXPECT_EQ(readAt<float>(block, 13356), 0.0f);
    EXPECT_EQ(readAt<float>(block, 13376), 0.0f);
    EXPECT_EQ(readAt<float>(block, 13396), 0.0f);
    EXPECT_EQ(readAt<std::uint32_t>(block, 13436), 1u);
    EXPECT_EQ(readAt<std::uint32_t>(block, 13468), 1u);
    EXPECT_EQ(readAt<float>(block, 13488), 50.0f);
    EXPECT_EQ(readAt<std::uint32_t>(block, 13492), 20u);
    EXPECT_EQ(readAt<float>(block, 13496), 180.0f);
    EXPECT_EQ(readAt<float>(block, 13500), 15.0f);
    // Crossfeed tier.
    EXPECT_EQ(readAt<float>(block, 13504 + 28), 20.0f);
    EXPECT_EQ(readAt<float>(block, 13504 + 32), 500.0f);
    // The sections lie 40 bytes apart, so the last one, at 160, ends at 13504 + 200 = 13704,
    // exactly where the bass-effect tier begins.
    for (std::size_t section : {40u, 80u, 120u, 160u}) EXPECT_EQ(readAt<double>(block, 13504 + section), 1.0);
    EXPECT_EQ(readAt<double>(block, 13504 + 48), 0.0);
    // Bass-effect tier: the generator's default settings, not prepared.
    EXPECT_EQ(readAt<std::uint32_t>(block, 13704), 0u);
    EXPECT_EQ(bytes[13712], 0);
    EXPECT_EQ(bytes[13713], 7);
    EXPECT_EQ(readAt<std::uint16_t>(block, 13714), 1700);
    EXPECT_EQ(bytes[13716], 8);
    EXPECT_EQ(bytes[13717], 30);
    EXPECT_EQ(readAt<std::uint16_t>(block, 13718), 10000);
    EXPECT_EQ(readAt<double>(block, 13720), 21000.0);
    EXPECT_EQ(readAt<double>(block, 13728), -40.0);
    EXPECT_EQ(bytes[13736], 1);
    EXPECT_EQ(bytes[13738], 80);
    EXPECT_EQ(readAt<std::uint16_t>(block, 13742), 2000);
    // The 21 groups of five doubles end at 13744 + 21 * 40 = 14584, where the zero bytes checked
    // next begin. The third double is 1 here, unlike in the five groups further down.
    for (std::size_t group = 0; group < 21; ++group) {
        const std::size_t at = 13744 + group * 40;
        EXPECT_EQ(readAt<double>(block, at), 1.0);
        EXPECT_EQ(readAt<double>(block, at + 8), 0.0);
        EXPECT_EQ(readAt<double>(block, at + 16), 1.0);
        EXPECT_EQ(readAt<double>(block, at + 24), 0.0);
        EXPECT_EQ(readAt<double>(block, at + 32), 0.0);
    }
    for (std::size_t at = 14584; at < 14616; ++at) EXPECT_EQ(bytes[at], 0) << at;
    // Five more groups run from 14616 to 14616 + 5 * 40 = 14816, each with a leading 1 and four
    // zeros.
    for (std::size_t group = 0; group < 5; ++group) {
        const std::size_t at = 14616 + group * 40;
        EXPECT_EQ(readAt<double>(block, at), 1.0);
        for (std::size_t k = 1; k < 5; ++k) EXPECT_EQ(readAt<double>(block, at + 8 * k), 0.0);
    }
    // The last 16 bytes reach 14832, the size at which this tier counts as present. The offset is
    // streamed into the message so that a failure names the byte.
    for (std::size_t at = 14816; at < 14832; ++at) EXPECT_EQ(bytes[at], 0) << at;
    // Tone status, output gain, channel swap.
    EXPECT_EQ(readAt<float>(block, 14888), 1.0f);
    EXPECT_EQ(readAt<std::uint32_t>(block, 14896), 0u);
    // A file without this tier is read with this default, so it must be 1: a linear gain of 0
    // would silence the output.
    EXPECT_EQ(readAt<float>(block, 14900), 1.0f);
    EXPECT_EQ(readAt<std::uint32_t>(block, 14904), 0u);
    EXPECT_EQ(readAt<std::uint32_t>(block, 14908), 0u);
}

// Besides the rate, the transition time and the preamp, the sequence is carried over as well: 42
// goes in and 42 comes out.
TEST(NeutralControlBlock, ResetsEverySettingButRateTransitionAndPreamp) {
    RuntimeControlBlock user = initRuntimeControlBlock();
    // The settings below are spread over the block: flags, a filter section, the compressor, the
    // pitch command, the last tier and the convolution request. A reset that misses one of these
    // areas is caught.
    user.sequence = 42;
    user.enabled = 1;
    user.sampleRate = 48000;
    user.bandCount = 10;
    user.transitionMs = 80;
    user.preampLinear = 0.5f;
    user.mainSections[0].b0 = 2.0f;
    user.compressorEnabled = 1;
    user.pitch.enabled = 1;
    user.swapChannels = 1;
    user.irRequestGeneration = 9;

    const RuntimeControlBlock neutral = makeNeutralControlBlock(user);
    RuntimeControlBlock expected = initRuntimeControlBlock();
    expected.sequence = 42;
    expected.sampleRate = 48000;
    expected.transitionMs = 80;
    expected.preampLinear = 0.5f;
    // Comparing the whole block also covers members added later, with no change to this test. It
    // includes any padding bytes, so both functions have to fill those alike.
    EXPECT_EQ(std::memcmp(&neutral, &expected, sizeof(expected)), 0);
}

// The written block has a non-default value in the base, crossfeed, output-gain and channel-swap
// tiers. Each check can then tell a tier that was copied from one that fell back to its default.
TEST(RuntimeControlBlockFromView, ShorterViewsKeepTheMissingTiersDefaults) {
    RuntimeControlBlock written = initRuntimeControlBlock();
    written.bandCount = 3;
    written.crossfeed.amount = 0.25f;
    written.postGainLinear = 0.5f;
    written.swapChannels = 1;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&written);

    for (std::uint64_t size : {13504u, 13704u, 14904u, 14912u}) {
        SCOPED_TRACE(size);
        // Exactly the view's bytes, so that a read past them is caught.
        std::vector<std::uint8_t> view(bytes, bytes + size);
        const RuntimeControlBlock copy = copyRuntimeControlBlockFromView(view.data(), view.size());
        EXPECT_EQ(copy.bandCount, 3u);
        // With 13504 bytes the crossfeed is missing, so the amount is the default 0 and not the
        // written 0.25. From 13704 bytes on, the written value has to arrive.
        EXPECT_EQ(copy.crossfeed.amount, size >= 13704 ? 0.25f : 0.0f);
        EXPECT_EQ(copy.postGainLinear, size >= 14904 ? 0.5f : 1.0f);
        EXPECT_EQ(copy.swapChannels, size >= 14912 ? 1u : 0u);
    }
    // One byte below the base tier nothing is taken from the view: the band count is the default
    // 0, although 3 stands in the bytes.
    EXPECT_EQ(copyRuntimeControlBlockFromView(bytes, 13503).bandCount, 0u);
}
