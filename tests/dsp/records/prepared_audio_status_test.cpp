#include "dsp/graph/prepared_graph_cache_key.hpp"
#include "dsp/records/prepared_audio_memory_status.hpp"

#include <gtest/gtest.h>

#include <array>

namespace tallomir::windows {
namespace {

TEST(PreparedGraphCacheKey, HashMatchesKnownValuesAndIgnoresAbsentIds) {
    PreparedAudioGraphCacheKey key;
    EXPECT_EQ(0xe8303b8f9f09caecull, hashPreparedAudioGraphCacheKey(key));
    key.optionalId1.present = 1;
    EXPECT_EQ(0x54ce54c9be5173ecull, hashPreparedAudioGraphCacheKey(key));
    key.optionalId1.present = 0;
    key.optionalId2.present = 1;
    EXPECT_EQ(0x3cdd58fbed7240ecull, hashPreparedAudioGraphCacheKey(key));

    PreparedAudioGraphCacheKey a, b;
    a.graphId[0] = b.graphId[0] = 7;
    a.optionalId1.bytes[3] = 9;  // absent: neither equality nor hash reads it
    EXPECT_EQ(a, b);
    EXPECT_EQ(hashPreparedAudioGraphCacheKey(a), hashPreparedAudioGraphCacheKey(b));
    a.optionalId1.present = b.optionalId1.present = 1;
    EXPECT_FALSE(a == b);
}

TEST(PreparedAudioMemoryStatus, EntrySumsItsCountsAndTellsUse) {
    std::array<std::uint8_t, 32> id{};
    id[0] = 1;
    const PreparedAudioCacheStatusEntry entry(id, {1, 2, 3, 4}, 100, 4, 2);
    EXPECT_EQ(10u, entry.totalBytes);
    EXPECT_FALSE(isPreparedAudioGraphInUse(entry));
    for (std::uint32_t flags : {1u, 2u, 3u})
        EXPECT_TRUE(isPreparedAudioGraphInUse(PreparedAudioCacheStatusEntry(id, {}, 0, flags, 0)));
}

TEST(PreparedAudioMemoryStatus, ReportBlockHasItsLayout) {
    std::array<std::uint8_t, 32> id{};
    id.fill(0xee);
    const PreparedAudioCacheStatusEntry entries[] = {PreparedAudioCacheStatusEntry(id, {1, 2, 3, 4}, 0x55, 7, 3)};
    PreparedAudioReportTotals totals;
    totals.budgetBytes = 268435456;
    totals.usedBytes = 0x1234;
    totals.moreChargedBytes = 5;
    totals.moreTotalBytes = 6;
    totals.enginePrivateBytes = 0;
    totals.reason = 2;
    totals.processId = 4242;
    totals.moreGraphs = 1;
    std::array<std::uint8_t, kPreparedAudioReportBytes> block;
    block.fill(0xcc);
    writePreparedAudioReport(totals, entries, block);

    std::array<std::uint8_t, kPreparedAudioReportBytes> expected{};
    expected[11] = 0x10;  // budget 0x10000000
    expected[16] = 0x34;
    expected[17] = 0x12;  // used
    expected[24] = 5;
    expected[32] = 6;
    expected[48] = 2;  // reason
    expected[52] = 0x92;
    expected[53] = 0x10;  // process 4242
    expected[56] = 1;
    expected[60] = 1;  // entryCount, moreGraphs
    std::fill_n(expected.begin() + 64, 32, 0xee);
    expected[96] = 0x55;  // chargedBytes
    expected[104] = 1;
    expected[112] = 2;
    expected[120] = 3;
    expected[128] = 4;
    expected[136] = 7;
    expected[140] = 3;  // flags, prewarmOwners
    EXPECT_EQ(expected, block);

    const auto status = makePreparedAudioMemoryStatus(block, true);
    EXPECT_EQ(PreparedAudioMemoryStatus::Reported, status.state);
    EXPECT_TRUE(status.streamStopped);
    EXPECT_FALSE(status.enginePrivateBytes.has_value());
    ASSERT_EQ(1u, status.graphs.size());
    EXPECT_EQ(4u, status.graphs[0].memory.graphAndScratchBytes);
    EXPECT_TRUE(status.graphs[0].inBudget && status.graphs[0].selected && status.graphs[0].playing);
    EXPECT_EQ(3u, status.graphs[0].prewarmOwners);
    EXPECT_TRUE(status.message.empty());
}

TEST(PreparedAudioMemoryStatus, GoneReporterAndCorruptCounts) {
    std::array<std::uint8_t, kPreparedAudioReportBytes> block{};
    block[8] = 9;
    block[52] = 0x92;
    block[53] = 0x10;
    block[56] = 20;  // more entries than the block holds
    block[48] = 1;
    block[40] = 1;
    const auto gone = makePreparedAudioMemoryStatus(block, false);
    EXPECT_EQ(PreparedAudioMemoryStatus::EngineGone, gone.state);
    EXPECT_EQ(9u, gone.budgetBytes);
    EXPECT_TRUE(gone.graphs.empty());
    EXPECT_TRUE(gone.message.ends_with("from process 4242."));

    const auto reported = makePreparedAudioMemoryStatus(block, true);
    EXPECT_EQ(16u, reported.graphs.size());
    EXPECT_FALSE(reported.streamStopped);
    EXPECT_EQ(1u, reported.enginePrivateBytes.value_or(0));
}

}  // namespace
}  // namespace tallomir::windows
