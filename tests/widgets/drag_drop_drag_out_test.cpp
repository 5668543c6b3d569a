// Drag-out offers: an in-app drag turns into a desktop drag of prepared files once the pointer
// leaves the window, through a stand-in desktop service.
#include "headless_ui_context.hpp"
#include "native_ui/drag_drop/drag_out.hpp"

#include <gtest/gtest.h>

#include "temporary_folder.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

using namespace zemb::DragDrop;
namespace fs = std::filesystem;

namespace {

class FakeDesktop : public OsDragOut {
public:
    bool outside = false;
    DragOutOutcome answer = DragOutOutcome::Dropped;
    std::vector<std::vector<fs::path>> drags;
    bool cursorLeftOurWindows() override { return outside; }
    DragOutOutcome dragFiles(std::span<const fs::path> files) override {
        drags.emplace_back(files.begin(), files.end());
        return answer;
    }
};

// One frame of a drag source that offers `offer`, then the shell's drag-out step.
DragOutResult dragFrame(const DragOutOffer& offer) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = ImVec2(100, 100);
    io.MouseDown[0] = true;
    ImGui::NewFrame();
    ImGui::Begin("source");
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceExtern)) {
        beginItemDrag(DragItem(ItemType::Measurement, "eq-meas:0"));
        setPayload();
        setDragOutOffer(offer);
        ImGui::EndDragDropSource();
    }
    ImGui::End();
    const DragOutResult result = dragOutCurrent();
    ImGui::Render();
    return result;
}

// Frames until a desktop drag started or the status callback spoke (bounded by a minute).
DragOutResult dragUntilSettled(const DragOutOffer& offer, const std::vector<std::string>& statuses) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    DragOutResult result;
    do {
        result = dragFrame(offer);
        if (result.preparing) std::this_thread::yield();
    } while (!result.started && statuses.empty() && result.preparing && std::chrono::steady_clock::now() < until);
    return result;
}

}  // namespace

TEST(DragOutOffers, PreparedFilesAreDraggedOnceThePointerLeaves) {
    HeadlessUiContext ui;
    auto desktop = std::make_shared<FakeDesktop>();
    setOsDragOut(desktop);
    std::vector<std::string> statuses;
    int produced = 0;
    DragOutOffer offer;
    offer.produceFiles = [&] {
        ++produced;
        return std::vector<OutputTextFile>{{"EQ Preset.txt", "Preamp: -2 dB\n", ItemType::PresetFile}};
    };
    offer.onStatus = [&](const std::string& s) { statuses.push_back(s); };

    // Inside the window nothing is prepared or written.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(dragFrame(offer).started);
    EXPECT_EQ(produced, 0);

    desktop->outside = true;
    const DragOutResult result = dragUntilSettled(offer, statuses);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.outcome, DragOutOutcome::Dropped);
    ASSERT_EQ(desktop->drags.size(), 1u);
    EXPECT_EQ(desktop->drags[0][0].filename(), "EQ Preset.txt");
    EXPECT_TRUE(fs::exists(desktop->drags[0][0]));
    // One attempt per drag: later frames start nothing more.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(dragFrame(offer).started);
    EXPECT_EQ(desktop->drags.size(), 1u);
    EXPECT_EQ(produced, 1);
    EXPECT_TRUE(statuses.empty());
    clearDrag();
    setOsDragOut(nullptr);
}

TEST(DragOutOffers, FailuresAreReportedOnce) {
    HeadlessUiContext ui;
    auto desktop = std::make_shared<FakeDesktop>();
    desktop->outside = true;
    setOsDragOut(desktop);
    std::vector<std::string> statuses;

    // An offered file that is gone: reported, no desktop drag.
    DragOutOffer gone;
    const zemb::test::TemporaryFolder folder("drag-out");
    gone.files = {folder / "gone.txt"};
    gone.onStatus = [&](const std::string& s) { statuses.push_back(s); };
    dragUntilSettled(gone, statuses);
    for (int i = 0; i < 3; ++i) dragFrame(gone);
    EXPECT_EQ(statuses, std::vector<std::string>{kDragOutGone});
    EXPECT_TRUE(desktop->drags.empty());
    clearDrag();

    // A desktop drag that fails.
    statuses.clear();
    const fs::path existing = folder / "present.txt";
    std::ofstream(existing) << "20 0\n";
    desktop->answer = DragOutOutcome::Failed;
    DragOutOffer present;
    present.files = {existing};
    present.onStatus = [&](const std::string& s) { statuses.push_back(s); };
    const DragOutResult failed = dragUntilSettled(present, statuses);
    EXPECT_TRUE(failed.started);
    EXPECT_EQ(failed.outcome, DragOutOutcome::Failed);
    EXPECT_EQ(statuses, std::vector<std::string>{kDragOutFailed});
    clearDrag();

    // No files and no producer: no message, no attempt.
    statuses.clear();
    DragOutOffer empty;
    empty.onStatus = [&](const std::string& s) { statuses.push_back(s); };
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(dragFrame(empty).started);
    EXPECT_TRUE(statuses.empty());
    clearDrag();
    setOsDragOut(nullptr);
}
