// Drop zones of extension panels: declaration limits, a desktop drop taken or refused, delivery
// into a buffer too small and then large enough, and zones that are no longer declared.
#include "extension_bindings/immediate_ui_drop_zones.hpp"
#include "extensions/v1/immediate_ui_records.hpp"
#include "headless_ui_context.hpp"
#include "measurements/measurement_text.hpp"
#include "storage/json_files.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

namespace zemb::test {
namespace {

// Points at the caller's characters without copying, so the string must outlive the call that
// reads the view. The explicit length lets an embedded zero byte through instead of ending the
// name there.
ZEMBStringViewV1 view(const std::string& text) { return {text.data(), static_cast<std::uint32_t>(text.size()), 0}; }

class DropZones : public ::testing::Test {
protected:
    // One frame with a 100 x 100 item at (50, 50) carrying the zone `name` of module 1 on tab "ext".
    ZEMBResult declare(const std::string& name, void* output = nullptr, std::uint32_t capacity = 0) {
        // Each call is a complete frame, so repeated calls also step the zones through frames. The
        // command has to follow the button and come before End, because the zone takes its
        // rectangle from the item just drawn.
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorScreenPos(ImVec2(50, 50));
        ImGui::Button("item", ImVec2(100, 100));
        // Starting from a zeroed command means that outputSize and value, read after the call,
        // come from this frame and not from the previous one.
        last = ZEMBImmediateUiCommandV1{};
        last.size = sizeof last;
        last.version = 1;
        last.kind = 196;
        last.text0 = view(name);
        last.output = output;
        last.outputCapacity = capacity;
        const ZEMBResult result = zones.drawImmediateUi(1, "ext", last);
        ImGui::End();
        ImGui::Render();
        return result;
    }
    // A measurement text file of `points` points.
    std::filesystem::path curve(const std::string& name, int points) {
        // The file name without its extension is what later comes back as the curve's name in the
        // delivered header.
        const auto path = folder.path() / (name + ".txt");
        std::ofstream out(path);
        // The first column runs 20, 30, 40 and so on, while the second cycles from 0 to 3 in steps
        // of 0.5. With 1000 points the last line starts with 20 + 999 * 10 = 10010.
        for (int i = 0; i < points; ++i) out << 20 + i * 10 << ' ' << (i % 7) * 0.5 << '\n';
        return path;
    }
    std::vector<DragDrop::DragItem> dropped(const std::filesystem::path& path) {
        return {DragDrop::DragItem(path, DragDrop::ItemType::Measurement)};
    }

    // Members are built in this order and destroyed in reverse, so the zones go before the folder
    // and the UI context.
    HeadlessUiContext ui;
    TemporaryFolder folder{"drop-zones"};
    ImmediateUiDropZones zones{
        [](const DragDrop::DragItem& item) { return loadMeasurementFileDefaults(utf8ToPath(item.value)); }};
    ZEMBImmediateUiCommandV1 last{};
};

TEST_F(DropZones, ADroppedCurveWaitsUntilABufferLargeEnoughReadsIt) {
    ASSERT_EQ(declare("zone"), 0);
    // The point (100, 100) lies inside the item, which spans 50 to 150 both ways. The hit test
    // answers 1 for a drop taken, 2 for one refused and 0 where no zone applies.
    EXPECT_EQ(zones.immediateUiHitTest(dropped(curve("Left ear", 1000)), 100, 100, "ext"), 1);

    // A 272-byte header plus 1000 points of 8 bytes each gives 8272.
    std::vector<std::uint8_t> buffer(8272);
    // 8000 bytes are too few, so the call returns 5, yet it still reports the size needed and
    // keeps the curve waiting for the next frame.
    ASSERT_EQ(declare("zone", buffer.data(), 8000), 5);
    EXPECT_EQ(last.outputSize, 8272u);
    EXPECT_EQ(last.value, 1u);
    ASSERT_EQ(declare("zone", buffer.data(), 8272), 0);
    ZEMBImmediateUiMeasurementV1 header;
    std::memcpy(&header, buffer.data(), sizeof header);
    EXPECT_EQ(header.pointCount, 1000u);
    EXPECT_EQ(std::string(header.name, header.nameSize), "Left ear");
    float last_point[2];
    // The last point starts at 272 + 7992 = 8264 and ends exactly at byte 8272.
    std::memcpy(last_point, buffer.data() + 272 + 999 * 8, 8);
    EXPECT_EQ(last_point[0], 20 + 999 * 10);
    // Delivered once.
    ASSERT_EQ(declare("zone", buffer.data(), 8272), 0);
    EXPECT_EQ(last.value, 0u);
}

TEST_F(DropZones, AMeasurementDraggedInsideTheProgramIsDeliveredOnRelease) {
    const auto path = curve("Dragged", 12);
    ImGuiIO& io = ImGui::GetIO();
    std::vector<std::uint8_t> buffer(272 + 12 * 8);
    ZEMBResult result = 99;
    // The steps play out one drag: hover over the source at 0, press at 1, move to the item with
    // the button held from 2 to 4, release at 5, and one spare frame.
    for (int step = 0; step < 7; ++step) {
        io.MousePos = step < 2 ? ImVec2(80, 230) : ImVec2(100, 100);
        io.MouseDown[0] = step >= 1 && step < 5;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorScreenPos(ImVec2(50, 200));
        ImGui::Button("source", ImVec2(60, 60));
        if (ImGui::BeginDragDropSource()) {
            DragDrop::beginItemDrag(DragDrop::DragItem(path, DragDrop::ItemType::Measurement));
            DragDrop::setPayload();
            ImGui::EndDragDropSource();
        }
        ImGui::SetCursorScreenPos(ImVec2(50, 50));
        ImGui::Button("item", ImVec2(100, 100));
        last = ZEMBImmediateUiCommandV1{};
        last.size = sizeof last;
        last.version = 1;
        last.kind = 196;
        const std::string name = "zone";
        last.text0 = view(name);
        last.output = buffer.data();
        last.outputCapacity = static_cast<std::uint32_t>(buffer.size());
        result = zones.drawImmediateUi(1, "ext", last);
        ImGui::End();
        ImGui::Render();
        // Stop at the delivery, since another pass would reset the command and lose the value
        // checked below.
        if (last.value == 1) break;
    }
    // Runs before the assertions because a failing ASSERT_EQ leaves the test early and would skip
    // the cleanup.
    DragDrop::clearDrag();
    EXPECT_EQ(result, 0);
    ASSERT_EQ(last.value, 1u);
    ZEMBImmediateUiMeasurementV1 header;
    std::memcpy(&header, buffer.data(), sizeof header);
    EXPECT_EQ(header.pointCount, 12u);
    EXPECT_EQ(std::string(header.name, header.nameSize), "Dragged");
}

TEST_F(DropZones, DesktopDropsOutsideOrUnusableAreTurnedAway) {
    ASSERT_EQ(declare("zone"), 0);
    const auto good = curve("good", 10);
    EXPECT_EQ(zones.immediateUiHitTest(dropped(good), 10, 10, "ext"), 0);       // beside the item
    EXPECT_EQ(zones.immediateUiHitTest(dropped(good), 150, 100, "ext"), 0);     // right edge excluded
    EXPECT_EQ(zones.immediateUiHitTest(dropped(good), 100, 100, "other"), 0);   // another tab
    auto two = dropped(good);
    two.push_back(two.front());
    // The point is over the zone, but two items at once are refused, and that refusal stays
    // pending until the next declaration reports it.
    EXPECT_EQ(zones.immediateUiHitTest(two, 100, 100, "ext"), 2);

    // A file over 1 MiB is not read: refused, and the module hears of it once.
    const auto big = folder.path() / "big.txt";
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before the drop.
    std::ofstream(big) << std::string(ImmediateUiDropZones::kMaxFileBytes + 1, '1');
    EXPECT_EQ(declare("zone"), 1);  // the refusal of the two items
    EXPECT_EQ(zones.immediateUiHitTest(dropped(big), 100, 100, "ext"), 2);
    EXPECT_EQ(declare("zone"), 1);
    EXPECT_EQ(declare("zone"), 0);
    EXPECT_EQ(zones.immediateUiHitTest(dropped(curve("one point", 1)), 100, 100, "ext"), 2);
}

TEST_F(DropZones, NamesAndCountsAreLimitedAndUndeclaredZonesGo) {
    EXPECT_EQ(declare(std::string(256, 'z')), 1);
    // The length argument keeps all three characters; without it the string would end at the zero
    // byte and be the plain name "a".
    EXPECT_EQ(declare(std::string("a\0b", 3)), 1);
    EXPECT_EQ(declare(""), 1);

    ImGui::NewFrame();
    ImGui::Begin("panel");
    ImGui::Button("item");
    std::vector<std::string> names;
    // All names are stored before any view is taken, because growing the vector could move the
    // strings and leave earlier views dangling.
    for (int i = 0; i < 33; ++i) names.push_back("zone " + std::to_string(i));
    for (int i = 0; i < 33; ++i) {
        ZEMBImmediateUiCommandV1 c{};
        c.size = sizeof c;
        c.version = 1;
        c.kind = 196;
        c.text0 = view(names[i]);
        // Indices 0 to 31 fill the 32 places within a single frame, and the 33rd zone gets 5.
        EXPECT_EQ(zones.drawImmediateUi(1, "ext", c), i < 32 ? 0 : 5) << i;
    }
    ImGui::End();
    ImGui::Render();

    // Three frames without them: they are gone, and a new zone finds room.
    for (int frame = 0; frame < 3; ++frame) {
        ImGui::NewFrame();
        ImGui::Render();
    }
    EXPECT_EQ(zones.immediateUiHitTest(dropped(curve("late", 10)), 100, 100, "ext"), 0);
    // Were the 32 earlier zones still counted, this declaration would return 5.
    EXPECT_EQ(declare("kept"), 0);
}

}  // namespace
}  // namespace zemb::test
