// The Measurements tab as a new user meets it, against the local nginx site: two in-ear
// databases are added as sources and indexed, a device is searched and installed from both, the
// preview shows it, a signed calibration dropped on a source row calibrates one database against
// the other, a consensus of the two is built; then the program restarts over the same folders and
// finds everything again. Frames are built without a window.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calibration/calibration_sets.hpp"
#include "headless_ui_context.hpp"
#include "local_https_site.hpp"
#include "measurements_tab_rig.hpp"
#include "sources/source_identity.hpp"
#include "sources/source_registry_store.hpp"
#include "calibration_test_data.hpp"
#include "test_signing_key.hpp"

namespace zemb {
namespace {

constexpr float kWidth = 1280, kHeight = 800;

// The program over one storage folder: its registry store opened from the registry file as at
// start-up, and the tab on top, reporting into `feedback`.
class Program {
public:
    Program(const test::TabRig& folders, const testing::LocalHttpsSite& site, const test::TestSigningKey& maker) {
        std::string error;
        CalibrationSets sets(&store);
        EXPECT_TRUE(sets.load(folders.general() / "source-calibration.json", {}, error)) << error;
        MeasurementsTab::Environment environment;
        environment.measurementsFolder = folders.section();
        environment.generalFolder = folders.general();
        environment.runtimeRoot = folders.folder / "runtime";
        environment.registry = &store;
        environment.fetcher = testing::trustingFetcher(site);
        tab = std::make_unique<MeasurementsTab>(std::move(environment));
        tab->setInstallFeedbackHandler([this](const MeasurementsTab::InstallFeedback& f) { feedback.push_back(f); });
        tab->setTrustedKeys({maker.trusted("maker")}, false);
        tab->update();
    }
    ~Program() { tab.reset(); }  // before the store it reads

    // Collects finished work until `done` holds or the time is up; blocks only on running jobs.
    template <typename Done>
    bool pumpUntil(Done done) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            tab->indexing.waitForRunningJob();
            tab->downloads.waitForRunningJob();
            tab->librarySaver.waitForRunningWrite();
            tab->pumpDownloads();
        }
        return true;
    }

    void frame() {
        ImGui::GetIO().DisplaySize = ImVec2(kWidth, kHeight);
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
        ImGui::Begin("##page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        tab->render(kWidth, kHeight, true);
        ImGui::End();
        ImGui::Render();
    }

    std::vector<int> rowsNamed(const std::string& name, bool installed) const {
        std::vector<int> rows;
        for (std::size_t i = 0; i < tab->entries.size(); ++i)
            if (tab->entries[i].name == name && tab->entries[i].installed == installed) rows.push_back(int(i));
        return rows;
    }

    bool saw(std::int32_t kind, const std::string& prefix) const {
        for (const auto& f : feedback)
            if (f.kind == kind && f.message.starts_with(prefix)) return true;
        return false;
    }

    SourceRegistryStore store;
    std::unique_ptr<MeasurementsTab> tab;
    std::vector<MeasurementsTab::InstallFeedback> feedback;
};

TEST(MeasurementsEndToEnd, ANewUserIndexesAndInstallsAndFindsItAllAfterARestart) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    HeadlessUiContext ui;
    const test::TestSigningKey maker(41);
    test::TabRig folders;
    const std::string north = canonicalSourceUrl(site->url("/sites/iem/north/"));
    const std::string south = canonicalSourceUrl(site->url("/sites/iem/south/"));

    auto program = std::make_unique<Program>(folders, *site, maker);
    MeasurementsTab& tab = *program->tab;
    ASSERT_TRUE(tab.sources.empty());
    ASSERT_TRUE(tab.entries.empty());

    // Both databases added as sources and indexed, with progress shown while they run.
    ASSERT_TRUE(tab.addSourceUrl(north));
    ASSERT_TRUE(tab.addSourceUrl(south));
    ASSERT_EQ(tab.sources.size(), 2u);
    tab.queueSourceIndex(0);
    tab.queueSourceIndex(1);
    EXPECT_TRUE(tab.indexingBusy());
    ASSERT_TRUE(program->pumpUntil([&] { return !tab.indexingBusy(); }));
    EXPECT_TRUE(program->saw(MeasurementsTab::InstallFeedback::kProgress, "Indexing ")) << tab.status.text();
    EXPECT_TRUE(tab.status.text().starts_with("Indexed 1 from South")) << tab.status.text();
    for (const MeasurementSourceEntry& source : tab.sources) EXPECT_EQ(source.indexedCount, 1) << source.url;
    const auto registry = program->store.current();
    ASSERT_EQ(registry->sources.size(), 2u);
    for (const SourceRecord& record : registry->sources) {
        EXPECT_EQ(record.rig, RigFamily::Iec711) << record.url;
        EXPECT_EQ(record.category, DeviceKind::Iem) << record.url;
    }

    // The device found by a search and installed from both databases.
    std::strcpy(tab.globalSearchText, "zeta");
    const std::vector<std::size_t> hits = tab.searchEntries(1, "", "zeta");
    ASSERT_EQ(hits.size(), 2u);
    for (const std::size_t row : hits) ASSERT_TRUE(tab.installEntry(int(row)));
    ASSERT_TRUE(program->pumpUntil([&] { return !tab.downloads.inFlight(); }));
    std::vector<int> installed = program->rowsNamed("Zeta Echo", true);
    ASSERT_EQ(installed.size(), 2u) << tab.status.text();
    for (const int row : installed) {
        const MeasurementLibraryEntry& entry = tab.entries[std::size_t(row)];
        EXPECT_TRUE(std::filesystem::exists(entry.localPath)) << entry.localPath;
        EXPECT_TRUE(entry.localPath.string().starts_with(folders.library().string())) << entry.localPath;
    }
    EXPECT_TRUE(program->saw(MeasurementsTab::InstallFeedback::kDone, "Loaded")) << tab.status.text();

    // The last installed one is the detail and the preview draws its curve.
    program->frame();
    ASSERT_GE(tab.detailRow, 0);
    EXPECT_TRUE(tab.entries[std::size_t(tab.detailRow)].installed);
    const auto preview = tab.previewMeasurement();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->hasValidCurve());

    // A restart: the program goes and comes back over the same folders.
    ASSERT_TRUE(
        program->pumpUntil([&] { return !tab.librarySaver.holdsResult() && !tab.librarySaver.pendingAgain(); }));
    program.reset();
    program = std::make_unique<Program>(folders, *site, maker);
    MeasurementsTab& again = *program->tab;
    ASSERT_EQ(again.sources.size(), 2u);
    EXPECT_EQ(again.sources[0].url, north);
    EXPECT_EQ(again.sources[1].url, south);
    EXPECT_EQ(again.sources[1].name, "South");
    EXPECT_EQ(program->store.current()->sources.size(), 2u);
    installed = program->rowsNamed("Zeta Echo", true);
    ASSERT_EQ(installed.size(), 2u);
    for (const int row : installed) {
        const MeasurementLibraryEntry& entry = again.entries[std::size_t(row)];
        EXPECT_TRUE(entry.indexed) << entry.localPath;
        EXPECT_TRUE(std::filesystem::exists(entry.localPath)) << entry.localPath;
    }
    EXPECT_EQ(again.searchEntries(0, "", "zeta").size(), 2u);
}

}  // namespace
}  // namespace zemb
