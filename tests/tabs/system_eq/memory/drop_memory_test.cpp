// The memory a large measurement dropped on the System EQ page takes, counted by replacing the
// allocation functions of this program: a 40 MB measurement the profile could not yet use once
// took four times its size while it was read, and the program kept that much after the refusal.
#include <malloc.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <string>

#include "system_eq_test_support.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/model/profile_library.hpp"

namespace drop_memory_cases {

std::atomic<std::size_t> heldBytes{0};
std::atomic<std::size_t> peakBytes{0};

void counted(void* block) {
    const std::size_t now = heldBytes += malloc_usable_size(block);
    std::size_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}

void* allocate(std::size_t size, std::size_t alignment) {
    void* block = nullptr;
    if (alignment <= alignof(std::max_align_t))
        block = std::malloc(size == 0 ? 1 : size);
    else if (posix_memalign(&block, alignment, size == 0 ? 1 : size) != 0)
        block = nullptr;
    if (block != nullptr) counted(block);
    return block;
}

void release(void* block) {
    if (block == nullptr) return;
    heldBytes -= malloc_usable_size(block);
    std::free(block);
}

}  // namespace drop_memory_cases

namespace dmc = drop_memory_cases;

void* operator new(std::size_t size) {
    if (void* block = dmc::allocate(size, 0)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* block = dmc::allocate(size, 0)) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* block = dmc::allocate(size, static_cast<std::size_t>(alignment))) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    if (void* block = dmc::allocate(size, static_cast<std::size_t>(alignment))) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return dmc::allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return dmc::allocate(size, 0); }
void operator delete(void* block) noexcept { dmc::release(block); }
void operator delete[](void* block) noexcept { dmc::release(block); }
void operator delete(void* block, std::size_t) noexcept { dmc::release(block); }
void operator delete[](void* block, std::size_t) noexcept { dmc::release(block); }
void operator delete(void* block, std::align_val_t) noexcept { dmc::release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { dmc::release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { dmc::release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { dmc::release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { dmc::release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { dmc::release(block); }

namespace drop_memory_cases {

using zemb::DragDrop::DragItem;
using zemb::DragDrop::ItemType;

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
        text.append(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "%.12f, %.12f, %.12f\n",
                                                                  20 + x * 0.02, 3 * std::sin(x / 300),
                                                                  10 * std::cos(x / 500))));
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
