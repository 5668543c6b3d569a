// Where a desktop drop goes and what the user is told.
#include "measurements/dropped_measurement.hpp"
#include "os_drop_routing.hpp"

#include <gtest/gtest.h>

#include "temporary_folder.hpp"

#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace zemb;
using DragDrop::DragItem;
using DragDrop::ItemType;

namespace {

const DragDrop::OsDragHover kOver{true, 10.0f, 20.0f};

DragItem text(std::string value) {
    DragItem item = DragDrop::osDropTextItem(value);
    return item;
}

DragItem file(std::string path) { return DragDrop::osDropItems({std::move(path)}).front(); }

std::string toastText(const std::optional<DropToast>& toast) { return toast ? toast->text : std::string("<none>"); }

}  // namespace

TEST(OsDropRouting, RefusalsWithoutTabs) {
    const OsDropTargets none;
    struct Case {
        std::vector<DragItem> items;
        DragDrop::OsDragHover hover;
        const char* tab;
        const char* toast;
    };
    const Case cases[] = {
        {{file("/m.txt")}, {}, "equalizer", "Drop the file onto a compatible target."},
        {{text("hello")}, kOver, "equalizer", "Only calibration links from zembroline.app can be dropped as text."},
        {{text("https://x/a.zembcal"), file("/m.txt")},
         kOver,
         "equalizer",
         "Drop the calibration onto its source in the Measurements tab."},
        {{file("/m.txt")}, kOver, "measurements", "These files do not match the drop target."},
        {{file("/m.txt")}, kOver, "", "These files do not match the drop target."},
    };
    for (const Case& c : cases) {
        const auto toast = routeOsDrop(c.items, c.hover, c.tab, none);
        ASSERT_TRUE(toast) << c.toast;
        EXPECT_EQ(toast->text, c.toast);
        EXPECT_EQ(toast->kind, 1);
    }
    EXPECT_FALSE(routeOsDrop({}, kOver, "equalizer", none));
}

// A drop the Input Correction page does not take is refused with what the page would have taken.
TEST(OsDropRouting, InputCorrectionSaysWhatItTakes) {
    OsDropTargets targets;
    InputCorrectionDropResult answer;
    targets.inputCorrectionDrop = [&](const OsDropTargets::Items&, float, float) { return answer; };
    answer = {false, "Only a pad takes files."};
    EXPECT_EQ(toastText(routeOsDrop({file("/noise.bin")}, kOver, "input_corr", targets)),
              "These files do not match the drop target. Only a pad takes files.");
    answer = {false, ""};
    EXPECT_EQ(toastText(routeOsDrop({file("/noise.bin")}, kOver, "input_corr", targets)),
              "These files do not match the drop target.");
    answer = {true, "Drop a sound file on a pad."};
    EXPECT_EQ(toastText(routeOsDrop({file("/noise.bin")}, kOver, "input_corr", targets)), "Drop a sound file on a pad.");
}

TEST(OsDropRouting, MeasurementsLinksCalibrationsAndFiles) {
    OsDropTargets targets;
    std::vector<std::string> offered;
    int wakes = 0;
    bool acceptLinks = false;
    targets.addSourceLinkAt = [&](const DragItem& item, float x, float y) {
        EXPECT_EQ(x, 10.0f);
        EXPECT_EQ(y, 20.0f);
        offered.push_back(item.value);
        return acceptLinks;
    };
    std::vector<std::string> calibrations;
    targets.importCalibrationAt = [&](const DragItem& item, float, float) {
        calibrations.push_back(item.value);
        return true;
    };
    targets.measurementsAcceptsDropAt = [](float, float y) { return y < 100.0f; };
    std::size_t queued = 0;
    targets.queueMeasurementFileBatch = [&](const std::vector<DragItem>& items) { queued += items.size(); };
    targets.wake = [&] { ++wakes; };

    // Both links are offered before the text refusal.
    EXPECT_EQ(toastText(routeOsDrop({text("a"), text("b")}, kOver, "measurements", targets)),
              "Only calibration links from zembroline.app can be dropped as text.");
    EXPECT_EQ(offered, (std::vector<std::string>{"a", "b"}));
    acceptLinks = true;
    EXPECT_FALSE(routeOsDrop({text("c")}, kOver, "measurements", targets));

    // A calibration link with measurement files: only the calibration is handled.
    EXPECT_FALSE(routeOsDrop({text(" https://x/A.zembcal "), file("/m.txt")}, kOver, "measurements", targets));
    EXPECT_EQ(calibrations, (std::vector<std::string>{"https://x/A.zembcal"}));
    EXPECT_EQ(queued, 0u);
    EXPECT_EQ(wakes, 1);

    EXPECT_FALSE(routeOsDrop({file("/m.txt"), file("/n.csv")}, kOver, "measurements", targets));
    EXPECT_EQ(queued, 2u);
    EXPECT_EQ(toastText(routeOsDrop({file("/m.txt")}, {true, 0.0f, 500.0f}, "measurements", targets)),
              "These files do not match the drop target.");
}

TEST(OsDropRouting, EqualizerResultsAndPreviews) {
    OsDropTargets targets;
    OsFileImportResult answer{true, 2, 1, 0};
    targets.equalizerImportOsFilesAt = [&](const std::vector<DragItem>&, float, float) { return answer; };
    int hit = 0;
    targets.immediateUiHitTest = [&](const std::vector<DragItem>&, float, float, const std::string&) { return hit; };
    const std::vector<DragItem> three = {file("/a.txt"), file("/b.txt"), file("/c.txt")};

    auto toast = routeOsDrop(three, kOver, "equalizer", targets);
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->text, "Equalizer imported 2/3 file(s); rejected 1.");
    EXPECT_EQ(toast->kind, 1);
    EXPECT_EQ(toast->progress, 1.0f);

    answer = {true, 3, 0, 0};
    toast = routeOsDrop(three, kOver, "equalizer", targets);
    EXPECT_EQ(toast->text, "Equalizer imported 3/3 file(s).");
    EXPECT_EQ(toast->kind, 0);

    answer = {true, 0, 0, 2};
    toast = routeOsDrop(three, kOver, "equalizer", targets);
    EXPECT_EQ(toast->text, "Equalizer: reading 2 file(s)...");
    EXPECT_EQ(toast->kind, 2);

    hit = 2;
    EXPECT_EQ(toastText(routeOsDrop(three, kOver, "equalizer", targets)),
              "Drop one valid mono frequency-response text curve onto the preview.");

    hit = 0;
    // The toast counts what was refused.
    answer = {true, 0, 1, 0};
    EXPECT_EQ(toastText(routeOsDrop({file("/photo.png")}, kOver, "equalizer", targets)),
              "Equalizer imported 0/1 file(s); rejected 1.");
    EXPECT_EQ(equalizerImportBatchToast(1, 6).text, "Equalizer imported 1/6 file(s); rejected 5.");

    const DropToast batch = equalizerImportBatchToast(4, 6);
    EXPECT_EQ(batch.text, "Equalizer imported 4/6 file(s); rejected 2.");
    EXPECT_EQ(equalizerImportBatchToast(6, 6).text, "Equalizer imported 6/6 file(s).");
}

TEST(OsDropRouting, EqualizerItemIndex) {
    EXPECT_EQ(parseEqualizerItemIndex("eq-meas:0"), 0);
    EXPECT_EQ(parseEqualizerItemIndex("eq-target:2147483647"), 2147483647);
    for (const char* bad : {"eq-meas:", "eq-meas:-1", "eq-meas:12x", "eq-meas:2147483648", "eq-meas:+1", "x:1"}) {
        EXPECT_FALSE(parseEqualizerItemIndex(bad)) << bad;
    }
}

TEST(OsDropRouting, ExtensionPreviewReadsDroppedFilesWithTheFixedCeilings) {
    namespace fs = std::filesystem;
    const zemb::test::TemporaryFolder folder("preview-drop");
    std::string small;
    for (int f = 20; f <= 20000; f *= 2) small += std::to_string(f) + " " + std::to_string(f % 7) + "\n";
    std::ofstream(folder / "small.txt") << small;
    // Over the 1 MiB ceiling of dropped files: refused with a sentence, never read whole.
    std::ofstream(folder / "huge.txt") << std::string(kDroppedMeasurementMaxBytes + 1, '1');

    std::string failure;
    EXPECT_TRUE(resolveExtensionPreviewItem(file((folder / "small.txt").string()), nullptr, &failure)) << failure;
    failure.clear();
    EXPECT_FALSE(resolveExtensionPreviewItem(file((folder / "huge.txt").string()), nullptr, &failure));
    EXPECT_EQ(failure, "The measurement file is larger than 1048576 bytes and was not read.");
    EXPECT_FALSE(resolveExtensionPreviewItem(file((folder / "a.peace").string()), nullptr, &failure));

    int asked = 0;
    auto equalizer = [&](const DragItem&) {
        ++asked;
        return std::make_shared<Measurement>();
    };
    EXPECT_TRUE(resolveExtensionPreviewItem(DragItem(ItemType::Measurement, "eq-meas:0"), equalizer, nullptr));
    EXPECT_FALSE(resolveExtensionPreviewItem(DragItem(ItemType::Measurement, "eq-meas:-1"), equalizer, nullptr));
    EXPECT_FALSE(resolveExtensionPreviewItem(DragItem(ItemType::Measurement, "eq-target:3"), nullptr, nullptr));
    EXPECT_EQ(asked, 1);
}
