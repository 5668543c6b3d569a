#pragma once
// A fresh Equalizer section per test, a clock the test moves by hand, and the platform root in
// the test's folder (so scripted failures stay private to the case).
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "temporary_folder.hpp"
#include "test_files.hpp"

#include "storage/json_files.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/model/other_tabs.hpp"

namespace zemb::test {

// A measurement with the given identity and curve.
inline std::shared_ptr<Measurement> testMeasurement(std::string id, std::string name, std::vector<float> frequencies,
                                                    std::vector<float> levels) {
    auto m = makeMeasurement();
    m->id = std::move(id);
    m->name = std::move(name);
    m->frequencies = std::move(frequencies);
    m->levelsDb = std::move(levels);
    return m;
}

// Counts wake calls from any thread; a test waits for the count it expects.
class Wakes {
public:
    void operator()() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    void waitFor(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

class EqualizerTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("ZEMB_PLATFORM_ROOT", (folder_.path() / "machine").c_str(), 1);
        std::filesystem::create_directories(folder_.path() / "machine");
    }

    std::unique_ptr<EqualizerTab> makeTab(float scale = 1.0f) {
        EqualizerTab::Environment environment;
        environment.sectionFolder = section();
        environment.clock = [this] { return time_; };
        environment.interfaceScale = scale;
        environment.requestFrameAfter = [this](double seconds) { lastFrameRequest_ = seconds; };
        return std::make_unique<EqualizerTab>(std::move(environment), equalizer::OtherTabs{});
    }

    std::filesystem::path section() const { return folder_.path() / "Equalizer"; }
    std::filesystem::path snapshotFile() const { return section() / "General" / "snapshot.json"; }
    nlohmann::json readSnapshot() const { return readJsonFile(snapshotFile()); }
    void writeSnapshot(const nlohmann::json& document) const { writeFile(snapshotFile(), document.dump()); }

    TemporaryFolder folder_{"equalizer"};
    double time_ = 100.0;
    double lastFrameRequest_ = -1.0;
};

}  // namespace zemb::test
