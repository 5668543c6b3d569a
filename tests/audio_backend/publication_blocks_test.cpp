/*
 * Checks the values computed for a runtime block, with no endpoint or file involved: the crossfade
 * length for a publication, the stored transition setting, the filter sections appended for bands,
 * and the crossfeed block. Expected results are fixed numbers, or a second call given the already
 * limited input.
 */
#include "audio_backend/publication_blocks.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include <gtest/gtest.h>

namespace zemb {
namespace {

TEST(RuntimeTransition, QuickPublicationsCrossfadeOverHalfTheirSpacing) {
    struct Row {
        bool enabled;
        float setting;
        std::uint64_t last;
        std::uint64_t now;
        std::uint32_t expected;
    };
    // A gap of 10 ms gives 5, but the halves are bounded: 4 ms gives 3 rather than 2, and 80 ms
    // gives 25 rather than 40. The same 80 ms gap under a 30 ms setting exceeds that setting, so
    // the full 30 applies. Enabled with a zero setting still gives 1; only disabled gives 0.
    const Row rows[] = {
        {true, 100.0f, 1000, 1010, 5},  {true, 100.0f, 1000, 1004, 3},  {true, 100.0f, 1000, 1080, 25},
        {true, 100.0f, 1000, 1150, 100}, {true, 100.0f, 0, 5000, 100},    {true, 30.0f, 1000, 1080, 30},
        {true, 0.0f, 0, 5000, 1},        {false, 100.0f, 1000, 1010, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(transitionMilliseconds(row.enabled, row.setting, row.last, row.now), row.expected)
            << row.setting << " after " << (row.now - row.last);
    }
}

TEST(RuntimeTransition, TheSettingIsClampedWhenStored) {
    WindowsAPOBackend backend;
    const std::pair<float, float> rows[] = {{300.0f, 250.0f}, {-5.0f, 0.0f}, {40.0f, 40.0f}};
    for (const auto& [given, stored] : rows) {
        backend.setRuntimeTransition(false, given);
        EXPECT_EQ(backend.runtimeTransitionMs(), stored);
        EXPECT_FALSE(backend.runtimeTransitionEnabled());
    }
}

TEST(PublicationBlocks, BandsAreLimitedBeforeTheyAreDesigned) {
    std::array<tallomir::windows::RuntimeSection, 128> sections{};
    std::uint32_t count = 0;
    EQBand disabled;
    disabled.enabled = false;
    appendBandSection(48000.0, disabled, sections.data(), count);
    EXPECT_EQ(count, 0u);
    EQBand unknownKind;  // from a damaged or newer document: left out rather than silencing the endpoint
    unknownKind.type = static_cast<EQFilterType>(9);
    appendBandSection(48000.0, unknownKind, sections.data(), count);
    EXPECT_EQ(count, 0u);
    EQBand high;
    high.freqHz = 30000.0f;
    high.gainDb = 3.0f;
    appendBandSection(48000.0, high, sections.data(), count);
    EQBand limited = high;
    // 0.495 times the 48000 Hz rate, just under half of it; 30000 Hz must design the same filter.
    limited.freqHz = 23760.0f;
    std::uint32_t reference = 0;
    std::array<tallomir::windows::RuntimeSection, 128> expected{};
    appendBandSection(48000.0, limited, expected.data(), reference);
    EXPECT_EQ(sections[0].b0, expected[0].b0);
    EXPECT_EQ(sections[0].a1, expected[0].a1);
    // A full count must stop the append, since sections has no element 128 to write.
    count = 128;
    appendBandSection(48000.0, high, sections.data(), count);
    EXPECT_EQ(count, 128u);  // the 129th is dropped
}

TEST(PublicationBlocks, CrossfeedBlockOfKnownSettings) {
    const tallomir::windows::CrossfeedRuntime block = makeCrossfeedRuntime(true, 0.3f, 20.0f, 500.0f, 48000);
    EXPECT_EQ(block.ready, 1u);
    EXPECT_EQ(block.lowBypass, 1u);
    EXPECT_EQ(block.highBypass, 0u);
    // Second-order Butterworth low-pass and high-pass gains, both at 500 Hz.
    EXPECT_NEAR(block.sections[2].b0, 0.001023217638, 1e-12);
    EXPECT_NEAR(block.sections[3].b0, 0.954774030662, 1e-12);
    EXPECT_EQ(block.tailSamples, 4777u);
    // Both cutoffs exceed 8000 Hz, half of this rate.
    EXPECT_EQ(makeCrossfeedRuntime(true, 0.3f, 10000.0f, 12000.0f, 16000).ready, 0u);
    EXPECT_EQ(makeCrossfeedRuntime(true, 0.3f, 20.0f, 500.0f, 7999).active, 0u);
}

}  // namespace
}  // namespace zemb
