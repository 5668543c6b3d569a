// The in-app drag payload, item classification, System EQ identifiers and desktop drop intake.
#include "native_ui/drag_drop/drag_items.hpp"
#include "native_ui/drag_drop/os_drops.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace zemb::DragDrop;

namespace {

std::vector<DragItem> itemsOf(std::size_t n, std::size_t valueBytes = 4, ItemType type = ItemType::Measurement) {
    return std::vector<DragItem>(n, DragItem(type, std::string(valueBytes, 'x')));
}

std::vector<std::uint8_t> header(std::uint16_t version, std::uint16_t count) {
    return {'Z',
            'M',
            'D',
            '1',
            static_cast<std::uint8_t>(version),
            static_cast<std::uint8_t>(version >> 8),
            static_cast<std::uint8_t>(count),
            static_cast<std::uint8_t>(count >> 8)};
}

void appendRecord(std::vector<std::uint8_t>& out, std::uint8_t type, std::string_view value, std::uint32_t length) {
    out.push_back(type);
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(length >> s));
    out.insert(out.end(), value.begin(), value.end());
}

}  // namespace

TEST(DragPayloadEncode, LimitsOfItemsAndBytes) {
    struct Case {
        const char* name;
        std::vector<DragItem> items;
        bool encodes;
    };
    const std::size_t bigValue = kMaxItemValueBytes;
    const Case cases[] = {
        {"empty list", {}, false},
        {"512 items", itemsOf(512), true},
        {"513 items", itemsOf(513), false},
        {"type 0", itemsOf(1, 4, ItemType::None), false},
        {"type 8 is written", itemsOf(1, 4, ItemType::Calibration), true},
        {"value of 32768 bytes", itemsOf(1, 32768), true},
        {"value of 32769 bytes", itemsOf(1, 32769), false},
        // 64 values of 32768 bytes plus headers is just over 2 MiB.
        {"just over 2 MiB", itemsOf(64, bigValue), false},
        {"just under 2 MiB", itemsOf(63, bigValue), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(!encodePayload(c.items).empty(), c.encodes) << c.name;
    }
}

TEST(DragPayloadDecode, RoundTripKeepsTypesAndValuesOnly) {
    std::vector<DragItem> items = {DragItem(ItemType::Measurement, "/a/b.txt"), DragItem(ItemType::TargetCurve, ""),
                                   DragItem(ItemType::OtherFile, "ü/ñ")};
    items[0].count = 7;
    items[0].isText = true;
    const std::vector<std::uint8_t> bytes = encodePayload(items);
    const auto decoded = decodePayload(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*decoded)[i].type, items[i].type);
        EXPECT_EQ((*decoded)[i].value, items[i].value);
        EXPECT_EQ((*decoded)[i].count, 0u);
        EXPECT_FALSE((*decoded)[i].isText);
    }
}

TEST(DragPayloadDecode, RefusesMalformedPayloads) {
    const std::vector<std::uint8_t> good = encodePayload(itemsOf(2));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool decodes;
    };
    std::vector<std::uint8_t> trailing = good;
    trailing.push_back(0);
    std::vector<std::uint8_t> version2 = header(2, 1);
    appendRecord(version2, 1, "a", 1);
    std::vector<std::uint8_t> count0 = header(1, 0);
    std::vector<std::uint8_t> count513 = header(1, 513);
    for (int i = 0; i < 513; ++i) appendRecord(count513, 1, "a", 1);
    std::vector<std::uint8_t> count512 = header(1, 512);
    for (int i = 0; i < 512; ++i) appendRecord(count512, 1, "a", 1);
    std::vector<std::uint8_t> tooLong = header(1, 1);
    appendRecord(tooLong, 1, "abc", 4);
    std::vector<std::uint8_t> type8 = header(1, 1);
    appendRecord(type8, 8, "a", 1);
    std::vector<std::uint8_t> type0 = header(1, 1);
    appendRecord(type0, 0, "a", 1);
    std::vector<std::uint8_t> badTag = good;
    badTag[3] = '2';
    std::vector<std::uint8_t> valueOver = header(1, 1);
    appendRecord(valueOver, 1, std::string(32769, 'v'), 32769);
    std::vector<std::uint8_t> cutRecord = header(1, 1);
    cutRecord.push_back(1);
    cutRecord.push_back(0);

    const Case cases[] = {
        {"good", good, true},
        {"one trailing byte", trailing, false},
        {"version 2", version2, false},
        {"count 0", count0, false},
        {"count 512", count512, true},
        {"count 513", count513, false},
        {"length past the end", tooLong, false},
        {"type 8", type8, false},
        {"type 0 decodes", type0, true},
        {"wrong tag", badTag, false},
        {"value of 32769 bytes", valueOver, false},
        {"record header cut short", cutRecord, false},
        {"shorter than the header", std::vector<std::uint8_t>(good.begin(), good.begin() + 7), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodePayload(c.bytes.data(), c.bytes.size()).has_value(), c.decodes) << c.name;
    }
    EXPECT_FALSE(decodePayload(nullptr, 8));
}

TEST(DragItemClassification, ExtensionsAndPaths) {
    EXPECT_EQ(itemTypeForExtension(".JSON"), ItemType::ProfileFile);
    EXPECT_EQ(itemTypeForExtension(""), ItemType::OtherFile);
    EXPECT_EQ(itemTypeForExtension("Opus"), ItemType::AudioFile);
    EXPECT_EQ(itemTypeForExtension("peace"), ItemType::PresetFile);
    EXPECT_EQ(classifyPath("/x/.zembcal"), ItemType::OtherFile);
    EXPECT_EQ(classifyPath("/x/rig.ZembCal"), ItemType::Calibration);
    EXPECT_EQ(classifyPath("/x/a.CSV"), ItemType::Measurement);
    EXPECT_EQ(classifyPath("/x/folder"), ItemType::OtherFile);
    EXPECT_EQ(classifyPath("/x/a.tχt"), ItemType::OtherFile);
}

TEST(DragItemTargets, CompatibilityTable) {
    EXPECT_TRUE(targetAccepts(ItemType::TargetCurve, ItemType::Measurement));
    EXPECT_TRUE(targetAccepts(ItemType::PresetFile, ItemType::SystemPreset));
    EXPECT_TRUE(targetAccepts(ItemType::SystemPreset, ItemType::PresetFile));
    EXPECT_TRUE(targetAccepts(ItemType::ProfileFile, ItemType::SystemPreset));
    EXPECT_FALSE(targetAccepts(ItemType::Measurement, ItemType::TargetCurve));
    EXPECT_FALSE(targetAccepts(ItemType::OtherFile, ItemType::OtherFile));
    EXPECT_FALSE(targetAccepts(ItemType::Calibration, ItemType::Calibration));
}

TEST(DragItemIds, SystemEqIdentifiers) {
    EXPECT_EQ(systemPresetId("p", "q:r"), "system-preset:p:q:r");
    EXPECT_EQ(systemProfileId("p"), "system-profile:p");
    std::string profile = "keep", preset = "keep";
    ASSERT_TRUE(parseSystemPresetId("system-preset:p:q:r", profile, preset));
    EXPECT_EQ(profile, "p");
    EXPECT_EQ(preset, "q:r");
    for (const char* bad :
         {"system-preset::q", "system-preset:p:", "system-preset:", "system-preset:pq", "preset:p:q"}) {
        std::string a = "keep", b = "keep";
        EXPECT_FALSE(parseSystemPresetId(bad, a, b)) << bad;
        EXPECT_EQ(a, "keep");
        EXPECT_EQ(b, "keep");
    }
    std::string id = "keep";
    EXPECT_FALSE(parseSystemProfileId("system-profile:", id));
    EXPECT_EQ(id, "keep");
    EXPECT_TRUE(parseSystemProfileId("system-profile:x:y", id));
    EXPECT_EQ(id, "x:y");
}

TEST(OsDropIntake, FileCountsAndOverflowNotice) {
    struct Case {
        std::size_t dropped;
        std::size_t files;
        std::uint64_t noticeCount;  // 0: no notice
    };
    for (const Case& c : {Case{512, 512, 0}, Case{513, 511, 1}, Case{1000, 511, 488}}) {
        const std::vector<DragItem> items = osDropItems(std::vector<std::string>(c.dropped, "/d/m.txt"));
        const bool notice = c.noticeCount != 0;
        ASSERT_EQ(items.size(), c.files + (notice ? 1 : 0)) << c.dropped;
        std::uint64_t total = 0;
        for (const DragItem& item : items) total += item.count + 1;
        EXPECT_EQ(total, c.dropped);
        if (notice) {
            EXPECT_EQ(items.back().type, ItemType::None);
            EXPECT_EQ(items.back().value, kOsDropOverflowText);
            EXPECT_EQ(items.back().count, c.noticeCount);
        }
    }
}

TEST(OsDropIntake, TextsAndLinks) {
    const DragItem link = osDropTextItem("  \tHTTPS://Example.org/Rig.ZEMBCAL \n");
    EXPECT_EQ(link.type, ItemType::Calibration);
    EXPECT_EQ(link.value, "HTTPS://Example.org/Rig.ZEMBCAL");
    EXPECT_TRUE(link.isText);
    EXPECT_EQ(osDropTextItem("http://example.org/rig.zembcal").type, ItemType::None);
    const DragItem blank = osDropTextItem("   ");
    EXPECT_EQ(blank.type, ItemType::None);
    EXPECT_TRUE(blank.value.empty());
}

TEST(OsDropIntake, HandlersAndHover) {
    std::vector<std::size_t> lists;
    std::vector<std::string> perItem;
    setOsDropHandler(nullptr);
    setOsDropItemHandler([&](const DragItem& item) { perItem.push_back(item.value); });
    takeOsDrop({"/a.txt", "/b", "/c.peace"});
    EXPECT_EQ(perItem, (std::vector<std::string>{"/a.txt", "/b", "/c.peace"}));

    setOsDropHandler([&](const std::vector<DragItem>& items) { lists.push_back(items.size()); });
    takeOsDrop({"/a.txt", "/b"});
    takeOsDropText("one");
    takeOsDropText("two");
    takeOsDrop({});
    EXPECT_EQ(lists, (std::vector<std::size_t>{2, 1, 1}));
    setOsDropHandler(nullptr);
    setOsDropItemHandler(nullptr);

    clearOsDragHover();
    EXPECT_FALSE(osDragHover().active);
    markOsDragActive();
    EXPECT_TRUE(osDragHover().active);
    setOsDragHover(3.0f, 4.0f);
    EXPECT_EQ(osDragHover().x, 3.0f);
    clearOsDragHover();
    EXPECT_EQ(osDragHover().y, 0.0f);
}
