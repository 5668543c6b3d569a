// The memory a large measurement dropped on the System EQ page takes, counted by replacing the
// allocation functions of this program: a 40 MB measurement the profile could not yet use once
// took four times its size while it was read, and the program kept that much after the refusal.
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "held_bytes_counter.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/model/profile_library.hpp"

namespace drop_memory_cases {

using zemb::DragDrop::DragItem;
using zemb::DragDrop::ItemType;
using zemb::testing::heldBytes;
using zemb::testing::peakBytes;

// The most a drop may hold at once beyond what the page held before it, as a multiple of the
// dropped text: the text itself, read once, and the curve read from it.
constexpr double kMultiple = 1.5;

// A measurement of a spreadsheet's export: frequency, level and phase with twelve decimals, about
// 50 bytes a point, none of it a preset line.
std::string measurementText(std::size_t points) {
    std::string text;
    char line[128];
    for (std::size_t i = 0; i < points; ++i) {
        const double x = static_cast<double>(i);
        text.append(line,
                    static_cast<std::size_t>(std::snprintf(line, sizeof line, "%.12f, %.12f, %.12f\n", 20 + x * 0.02,
                                                           3 * std::sin(x / 300), 10 * std::cos(x / 500))));
    }
    return text;
}

// A valid measurement dropped on the presets list of a profile without a measurement: AutoEQ
// cannot take it as a target yet, so the drop is refused; while it is read the page holds little
// more than its text, and once refused nothing of it.
TEST(SystemEqDropMemory, AMeasurementRefusedAsATargetIsReadInAboutItsSizeAndLeavesNothing) {
    zemb::test::TemporaryFolder folder{"system-eq-drop-memory"};
    const auto section = folder.path() / "System EQ";
    zemb::test::writeProfile(section, "Phones", {zemb::test::presetNamed("Main")});
    std::mutex mutex;
    std::condition_variable woken;
    std::size_t wakes = 0;
    zemb::SystemEQTab::Environment environment;
    environment.sectionFolder = section;
    environment.clock = [] { return 100.0; };
    environment.requestFrameAfter = [](double) {};
    environment.wake = [&] {
        std::lock_guard lock(mutex);
        ++wakes;
        woken.notify_all();
    };
    zemb::SystemEQTab tab(nullptr, nullptr, std::move(environment));
    tab.waitForTasks();
    std::vector<std::string> feedback;
    tab.hooks().importFeedbackHandler = [&](const zemb::SystemEQTab::ImportFeedback& f) { feedback.push_back(f.text); };
    feedback.reserve(4);
    tab.pageViews().dropTargets.presets = {200, 0, 300, 100, true};
    const auto path = folder.path() / "measurement.txt";
    std::size_t textBytes = 0;
    {
        const std::string text = measurementText(200000);
        textBytes = text.size();
        std::ofstream(path, std::ios::binary) << text;
    }
    const std::vector<DragItem> drop = {DragItem(path, ItemType::Measurement)};

    const std::size_t before = heldBytes.load();
    peakBytes = before;
    ASSERT_TRUE(tab.importOsFilesAt(drop, 250, 50));
    {
        std::unique_lock lock(mutex);
        woken.wait(lock, [&] { return wakes >= 1; });
    }
    tab.fileImports().pumpDropIntake();
    const std::size_t peak = peakBytes.load() - before;

    ASSERT_EQ(feedback.size(), 1u);
    EXPECT_EQ(feedback.back(), "AutoEQ needs a valid measurement assigned to this profile first.");
    EXPECT_FALSE(tab.fileImports().holdsPreparedFiles());
    EXPECT_LE(static_cast<double>(peak), kMultiple * static_cast<double>(textBytes))
        << peak << " bytes held at once for a text of " << textBytes;
    const auto kept = static_cast<long long>(heldBytes.load()) - static_cast<long long>(before);
    EXPECT_LT(kept, static_cast<long long>(textBytes / 100)) << kept << " bytes still held after the refusal";
}

}  // namespace drop_memory_cases
