#include "graph/band_type_ring_menu.hpp"

#include <gtest/gtest.h>

namespace zemb {
namespace {

RingMenuSpec ring() {
    RingMenuSpec menu;
    menu.centerX = 500;
    menu.centerY = 300;
    menu.sliceTypes = bandTypeRingTypes();
    menu.sliceLabels = bandTypeRingLabels();
    return menu;
}

TEST(BandTypeRingMenu, SliceTable) {
    const auto types = bandTypeRingTypes();
    const auto labels = bandTypeRingLabels();
    ASSERT_EQ(types.size(), 7u);
    const std::pair<EQFilterType, std::string_view> table[] = {
        {EQFilterType::Peaking, "PK"}, {EQFilterType::LowShelf, "LS"}, {EQFilterType::HighShelf, "HS"},
        {EQFilterType::LowPass, "LP"}, {EQFilterType::HighPass, "HP"}, {EQFilterType::Notch, "NO"},
        {EQFilterType::BandPass, "BP"}};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(types[i], table[i].first);
        EXPECT_EQ(labels[i], table[i].second);
    }
}

TEST(BandTypeRingMenu, HitsOpenStateAndChoice) {
    const RingMenuSpec menu = ring();
    struct Case {
        float dx, dy;
        std::int32_t slot;
    };
    for (const Case& c : {Case{0, -20, -1}, Case{0, -60, 0}, Case{60, 0, 2}, Case{0, -100, -1}}) {
        const RingMenuResult r = ringMenuHitTest(menu, true, menu.centerX + c.dx, menu.centerY + c.dy);
        EXPECT_EQ(r.hoveredSlot, c.slot) << c.dx << "," << c.dy;
        EXPECT_EQ(r.chosenSlot, c.slot);
        EXPECT_EQ(r.pointerInRing, c.slot >= 0);
    }
    EXPECT_EQ(ringMenuHitTest(menu, false, menu.centerX, menu.centerY - 60).chosenSlot, -1);
    RingMenuSpec inverted = menu;
    inverted.outerRadius = 20;
    EXPECT_EQ(ringOuterRadius(inverted), 38.0f);

    EXPECT_EQ(ringMenuOpenBand(-1, 2, true, true, 5), 2);
    EXPECT_EQ(ringMenuOpenBand(2, -1, true, true, 5), 2);   // on its way into the ring
    EXPECT_EQ(ringMenuOpenBand(2, 2, true, false, 5), -1);  // Shift released
    EXPECT_EQ(ringMenuOpenBand(2, 2, false, true, 5), -1);
    EXPECT_EQ(ringMenuOpenBand(4, -1, true, true, 3), -1);  // the band was deleted

    std::vector<EQBand> bands(3, EQBand{EQFilterType::Peaking, 1000, 3, 1, true});
    std::int32_t open = 1;
    applyRingMenuChoice(ringMenuHitTest(menu, true, menu.centerX - 40, menu.centerY - 50), bands, open);
    EXPECT_EQ(bands[1].type, EQFilterType::BandPass);
    EXPECT_EQ(bands[1].gainDb, 3.0f);
    EXPECT_EQ(open, -1);
}

TEST(BandTypeRingMenu, IconShapesAndAlpha) {
    const auto pk = filterShapeSamples(EQFilterType::Peaking, 65);
    EXPECT_EQ(pk.front(), 0.0f);
    EXPECT_EQ(pk.back(), 0.0f);
    EXPECT_FLOAT_EQ(pk[32], 0.65f);
    EXPECT_FLOAT_EQ(filterShapeSamples(EQFilterType::Notch, 65)[32], -1.0f);
    const auto lp = filterShapeSamples(EQFilterType::LowPass, 64);
    for (int i = 0; i < 64; ++i)
        if (i / 63.0f <= 0.65f) {
            EXPECT_EQ(lp[static_cast<std::size_t>(i)], 0.0f);
        }
    EXPECT_FLOAT_EQ(lp.back(), -1.0f);
    for (float s : filterShapeSamples(EQFilterType::AllPass, 64)) EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(filterShapeSamples(EQFilterType::LowShelf, 1).size(), 1u);
    EXPECT_TRUE(filterShapeSamples(EQFilterType::LowShelf, 0).empty());

    EXPECT_EQ(scaleAlpha(0xFFFFFFFFu, 0.25f), 0x3FFFFFFFu);
    EXPECT_EQ(scaleAlpha(0x80123456u, 3.0f), 0xFF123456u);
    EXPECT_EQ(scaleAlpha(0xFF123456u, -1.0f), 0x00123456u);
}

}  // namespace
}  // namespace zemb
