#include "equalizer_test_support.hpp"
#include "tabs/equalizer/reviewer/target_preparation.hpp"

#include "sources/source_registry_state.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/reviewer/target_conversion.hpp"

namespace zemb::test {
namespace {

class TargetPreparation : public EqualizerTabTest {
protected:
    void SetUp() override {
        EqualizerTabTest::SetUp();
        tab = makeTab();
        for (const char* id : {"r1", "r2", "r3"}) {
            EqualizerTab::TargetEntry row;
            row.reviewerId = id;
            row.name = std::string("Reviewer ") + id;
            row.freqsHz = {20.0f, 1000.0f, 20000.0f};
            row.levels = {1.0f, 2.0f, 3.0f};
            row.visible = false;
            row.stock = true;
            tab->targetList().targets().push_back(row);
        }
        tab->targetList().targets()[2].visible = true;  // r2 is shown: converted on the spot
    }
    EqualizerTab::TargetEntry& row(const char* id) {
        for (auto& t : tab->targetList().targets())
            if (t.reviewerId == id) return t;
        throw std::runtime_error("no row");
    }
    std::shared_ptr<const SourceRegistryState> registry = std::make_shared<SourceRegistryState>();
    std::unique_ptr<EqualizerTab> tab;
};

TEST_F(TargetPreparation, ShownRowsConvertNowHiddenOnesInTheBackground) {
    equalizer::refreshTargetConversions(*tab, registry);
    EXPECT_TRUE(row("r2").converted);
    EXPECT_EQ(row("r2").pendingTicket, 0u);
    EXPECT_FALSE(row("r1").converted);
    EXPECT_EQ(row("r1").pendingTicket, 1u);
    EXPECT_EQ(row("r3").pendingTicket, 2u);
    EXPECT_TRUE(equalizer::isTargetPreparationBusy(*tab));

    equalizer::refreshTargetConversions(*tab, registry);  // same keys: nothing queued again
    EXPECT_EQ(tab->targetPreparation().lastTicket(), 2u);

    equalizer::pumpTargetPreparation(*tab, true);
    EXPECT_FALSE(equalizer::isTargetPreparationBusy(*tab));
    for (const char* id : {"r1", "r3"}) {
        EXPECT_TRUE(row(id).converted) << id;
        EXPECT_EQ(row(id).pendingTicket, 0u) << id;
        EXPECT_EQ(row(id).originalLevels, (std::vector<float>{1.0f, 2.0f, 3.0f})) << id;
    }
    equalizer::refreshTargetConversions(*tab, registry);  // converted for this key: neither converted nor queued
    EXPECT_FALSE(equalizer::isTargetPreparationBusy(*tab));
}

TEST_F(TargetPreparation, AStaleTicketsResultIsDropped) {
    equalizer::refreshTargetConversions(*tab, registry);
    // The user hovers r1 before its background result is collected: it converts now from the
    // curves it holds now, and the queued request (with the older curves) goes stale.
    row("r1").levels = {9.0f, 9.0f, 9.0f};
    equalizer::prepareTarget(*tab, static_cast<std::int32_t>(&row("r1") - tab->targetList().targets().data()));
    EXPECT_EQ(row("r1").pendingTicket, 0u);
    // r3 is deleted while queued: its result finds no row.
    tab->targetList().targets().pop_back();
    equalizer::pumpTargetPreparation(*tab, true);
    EXPECT_EQ(row("r1").originalLevels, (std::vector<float>{9.0f, 9.0f, 9.0f}));
}

TEST_F(TargetPreparation, BatchesArrivingDuringATaskMergeIntoOne) {
    equalizer::refreshTargetConversions(*tab, registry);
    // Two more refreshes, each finding one new hidden row, before the first task is collected.
    auto second = std::make_shared<SourceRegistryState>();
    auto third = std::make_shared<SourceRegistryState>();
    for (const auto& [id, snapshot] : {std::pair{"r4", second}, std::pair{"r5", third}}) {
        EqualizerTab::TargetEntry added = row("r1");
        added.reviewerId = id;
        added.pendingTicket = 0;
        tab->targetList().targets().push_back(added);
        equalizer::refreshTargetConversions(*tab, snapshot);
    }
    ASSERT_TRUE(tab->targetPreparation().waitingBatch().has_value());
    EXPECT_EQ(tab->targetPreparation().waitingBatch()->registry, third);
    EXPECT_EQ(tab->targetPreparation().waitingBatch()->items.size(), 2u);
    equalizer::pumpTargetPreparation(*tab, true);
    for (const char* id : {"r1", "r3", "r4", "r5"}) {
        EXPECT_TRUE(row(id).converted) << id;
        EXPECT_EQ(row(id).pendingTicket, 0u) << id;
    }
    EXPECT_FALSE(equalizer::isTargetPreparationBusy(*tab));
}

}  // namespace
}  // namespace zemb::test
