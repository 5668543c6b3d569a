// The Measurements tab as a new user meets it, against the local nginx site: two in-ear
// databases are added as sources and indexed, a device is searched and installed from both, the
// preview shows it, a signed calibration is dropped on a source row, a consensus of the two
// databases is built (in the universal frame of the program's published calibration); then the
// program restarts over the same folders and finds everything again. Frames are built without a
// window until the last, which draws the page in one and compares it with the stored picture.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "calibration/calibration_sets.hpp"
#include "consensus/median_consensus.hpp"
#include "tabs/measurements/hosted/tab_panels.hpp"
#include "headless_ui_context.hpp"
#include "logging/logger.hpp"
#include "local_https_site.hpp"
#include "measurements_tab_rig.hpp"
#include "sources/source_identity.hpp"
#include "sources/source_registry_store.hpp"
#include "calibration_test_data.hpp"
#include "golden_picture.hpp"
#include "tab_window.hpp"
#include "tabs/measurements/library/library_lists.hpp"
#include "tabs/measurements/lists/list_selections.hpp"
#include "test_signing_key.hpp"

namespace zemb {
namespace measurements_end_to_end_test_cases {
namespace {

constexpr float kWidth = 1280, kHeight = 800;

// A calibration file's payload: `source` converts to `reference`, the in-ear reference of the
// IEC 711 coupler, trained on the two catalogs as `indexed` holds them.
std::string calibrationOf(const SourceRegistryState& indexed, const std::string& source, const std::string& reference) {
    SourceRegistryState registry;
    registry.references.push_back({RigFamily::Iec711, DeviceKind::Iem, reference});
    CalibrationModel model = test::validModel(source, reference, 0.0f);
    for (const SourceRecord& record : indexed.sources) {
        if (record.url == source) model.sourceCatalogId = record.catalogIdentity;
        if (record.url == reference) model.referenceCatalogId = record.catalogIdentity;
        registry.sources.push_back(record);
    }
    model.id = model.identity();
    registry.models.push_back(model);
    return nlohmann::json{{"schema", 1},
                          {"kind", "zembroline-source-calibration"},
                          {"product", "zembroline"},
                          {"sourceUrl", source},
                          {"author", {{"name", "Tester"}, {"role", "reviewer"}}},
                          {"issuedUtc", "2026-01-02T03:04:05Z"},
                          {"registry", writeSourceRegistryState(registry)}}
        .dump();
}

// The program over one storage folder: its registry store opened from the registry file as at
// start-up, and the tab on top, reporting into `feedback`.
class Program {
public:
    Program(const test::TabRig& folders, const testing::LocalHttpsSite& site, const test::TestSigningKey& maker,
            const PublishedCalibration* update = nullptr) {
        std::string error;
        CalibrationSets sets(&store);
        // The keys re-confirm the trust of an imported calibration when it is read back.
        CalibrationOpenOptions options;
        options.trustedKeys = {maker.trusted("maker")};
        EXPECT_TRUE(sets.load(folders.general() / "source-calibration.json", options, error)) << error;
        if (update != nullptr) {
            EXPECT_TRUE(sets.installPublishedCalibration(*update, error)) << error;
        }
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
            tab->indexing().waitForRunningJob();
            tab->downloads().waitForRunningJob();
            tab->librarySaver().waitForRunningWrite();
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
        for (std::size_t i = 0; i < tab->library().entries().size(); ++i)
            if (tab->library().entries()[i].name == name && tab->library().entries()[i].installed == installed) rows.push_back(int(i));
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

TEST(MeasurementsEndToEnd, ANewUserIndexesInstallsCalibratesBuildsAConsensusAndFindsItAllAfterARestart) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    HeadlessUiContext ui;
    const test::TestSigningKey maker(41);
    test::TabRig folders;
    const std::string north = canonicalSourceUrl(site->url("/sites/iem/north/"));
    const std::string south = canonicalSourceUrl(site->url("/sites/iem/south/"));
    // The log as the program keeps it: the user's routine steps are written as information.
    const std::filesystem::path log = folders.folder.path() / "zembroline.log";
    ASSERT_TRUE(LogSink::instance().open(LogFileOptions{log}));

    // The calibration the program's update feed publishes: south converts to north in the
    // universal frame the consensus works in.
    PublishedCalibration published;
    published.sequence = 1;
    published.sources.push_back({south, {"Zembroline", "owner"}, "2026-01-02T03:04:05Z", {}, true, {}, {}});
    published.sources[0].registry.universalModels.push_back(test::validModel(south, north, 0.0f));
    auto program = std::make_unique<Program>(folders, *site, maker, &published);
    MeasurementsTab& tab = *program->tab;
    ASSERT_TRUE(tab.library().sources().empty());
    ASSERT_TRUE(tab.library().entries().empty());

    // Both databases added as sources and indexed, with progress shown while they run.
    ASSERT_TRUE(tab.addSourceUrl(north));
    ASSERT_TRUE(tab.addSourceUrl(south));
    ASSERT_EQ(tab.library().sources().size(), 2u);
    tab.queueSourceIndex(0);
    tab.queueSourceIndex(1);
    EXPECT_TRUE(tab.indexingBusy());
    ASSERT_TRUE(program->pumpUntil([&] { return !tab.indexingBusy(); }));
    EXPECT_TRUE(program->saw(MeasurementsTab::InstallFeedback::kProgress, "Indexing ")) << tab.statusLine().text();
    EXPECT_TRUE(tab.statusLine().text().starts_with("Indexed 1 from South")) << tab.statusLine().text();
    EXPECT_TRUE(tab.openSource(0));
    EXPECT_TRUE(tab.statusLine().text().starts_with("Opened ")) << tab.statusLine().text();
    {
        std::ifstream in(log);
        std::string line;
        int routine = 0;
        while (std::getline(in, line)) {
            const bool isRoutine = line.find("] Added source ") != std::string::npos ||
                                   line.find("] Indexing ") != std::string::npos ||
                                   line.find("] Indexed ") != std::string::npos ||
                                   line.find("] Opened ") != std::string::npos;
            if (!isRoutine) continue;
            ++routine;
            EXPECT_NE(line.find(" INFO "), std::string::npos) << line;
        }
        EXPECT_GE(routine, 5);
    }
    for (const MeasurementSourceEntry& source : tab.library().sources()) EXPECT_EQ(source.indexedCount, 1) << source.url;
    const auto registry = program->store.current();
    ASSERT_EQ(registry->sources.size(), 2u);
    for (const SourceRecord& record : registry->sources) {
        EXPECT_EQ(record.rig, RigFamily::Iec711) << record.url;
        EXPECT_EQ(record.category, DeviceKind::Iem) << record.url;
    }

    // The device found by a search and installed from both databases.
    std::strcpy(tab.listSearch().globalSearchText(), "zeta");
    const std::vector<std::size_t> hits = tab.searchEntries(1, "", "zeta");
    ASSERT_EQ(hits.size(), 2u);
    for (const std::size_t row : hits) ASSERT_TRUE(tab.installEntry(int(row)));
    ASSERT_TRUE(program->pumpUntil([&] { return !tab.downloads().inFlight(); }));
    std::vector<int> installed = program->rowsNamed("Zeta Echo", true);
    ASSERT_EQ(installed.size(), 2u) << tab.statusLine().text();
    for (const int row : installed) {
        const MeasurementLibraryEntry& entry = tab.library().entries()[std::size_t(row)];
        EXPECT_TRUE(std::filesystem::exists(entry.localPath)) << entry.localPath;
        EXPECT_TRUE(entry.localPath.string().starts_with(folders.library().string())) << entry.localPath;
    }
    EXPECT_TRUE(program->saw(MeasurementsTab::InstallFeedback::kDone, "Loaded")) << tab.statusLine().text();

    // The last installed one is the detail and the preview draws its curve.
    program->frame();
    ASSERT_GE(tab.detailFocus().detailRow(), 0);
    EXPECT_TRUE(tab.library().entries()[std::size_t(tab.detailFocus().detailRow())].installed);
    const auto preview = tab.previewMeasurement();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->hasValidCurve());

    // A signed calibration dropped on the south row: the south database now converts to the north one.
    const auto calibrationFile = folders.folder / "south.zembcal";
    std::ofstream(calibrationFile, std::ios::binary)
        << maker.envelope(calibrationOf(*program->store.current(), south, north), "maker");
    const auto targets = tab.panels().sources.dropTargets();
    const std::vector<SourceDropTarget> rows(targets.begin(), targets.end());
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[1].sourceUrl, south);
    EXPECT_TRUE(tab.importCalibrationAt((rows[1].minX + rows[1].maxX) / 2, (rows[1].minY + rows[1].maxY) / 2,
                                        {DragDrop::ItemType::Calibration, calibrationFile.string()}));
    EXPECT_EQ(tab.statusLine().text(), "Imported the calibration for " + south + ".");
    program->frame();
    EXPECT_TRUE(tab.panels().sources.rowInfo(tab.library().sources()[1]).hasImportedCalibration);

    // The consensus of both databases, planned as the row menu plans it.
    const std::string deviceKey = consensusDeviceKey("Zeta Echo", "", "Zeta Echo");
    const auto plans = planConsensus(*program->store.current(), {north, south}, DeviceKind::Iem, deviceKey, {}, 2);
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0].referenceUrl, north);
    tab.buildConsensus(installed, plans[0], deviceKey, "Zeta Echo", {});
    ASSERT_TRUE(program->pumpUntil([&] {
        return !program->rowsNamed("Zeta Echo Consensus (2 databases)", true).empty();
    })) << tab.statusLine().text();
    EXPECT_TRUE(program->saw(MeasurementsTab::InstallFeedback::kDone, "Saved Zeta Echo Consensus (2 databases)"))
        << tab.statusLine().text();
    const auto consensusFile = folders.library() / "Zeta Echo Consensus (2 databases).txt";
    EXPECT_TRUE(std::filesystem::exists(consensusFile));

    // A restart: the program goes and comes back over the same folders.
    ASSERT_TRUE(
        program->pumpUntil([&] { return !tab.librarySaver().holdsResult() && !tab.librarySaver().pendingAgain(); }));
    program.reset();
    program = std::make_unique<Program>(folders, *site, maker);
    MeasurementsTab& again = *program->tab;
    ASSERT_EQ(again.library().sources().size(), 2u);
    EXPECT_EQ(again.library().sources()[0].url, north);
    EXPECT_EQ(again.library().sources()[1].url, south);
    EXPECT_EQ(again.library().sources()[1].name, "South");
    EXPECT_EQ(program->store.current()->sources.size(), 2u);
    installed = program->rowsNamed("Zeta Echo", true);
    ASSERT_EQ(installed.size(), 2u);
    for (const int row : installed) {
        const MeasurementLibraryEntry& entry = again.library().entries()[std::size_t(row)];
        EXPECT_TRUE(entry.indexed) << entry.localPath;
        EXPECT_TRUE(std::filesystem::exists(entry.localPath)) << entry.localPath;
    }
    EXPECT_EQ(program->rowsNamed("Zeta Echo Consensus (2 databases)", true).size(), 1u);
    EXPECT_EQ(again.searchEntries(0, "", "zeta").size(), 3u);
    ASSERT_NE(program->store.importedCalibrations(), nullptr);
    ASSERT_EQ(program->store.importedCalibrations()->size(), 1u);
    EXPECT_EQ(program->store.importedCalibrations()->front().sourceUrl, south);
    EXPECT_TRUE(program->store.importedCalibrations()->front().signedByTrustedKey);
    program->frame();
    EXPECT_TRUE(again.panels().sources.rowInfo(again.library().sources()[1]).hasImportedCalibration);
    EXPECT_EQ(planConsensus(*program->store.current(), {north, south}, DeviceKind::Iem, deviceKey, {}, 2).size(), 1u);

    // The page at the end, drawn in a window by the software renderer: the user selects the three
    // local measurements (a click on the first row, a shift-click on the last), and the preview
    // draws their normalized average. A single entry's detail would show the site's port and the
    // test's folder, which change from run to run; the selection's detail does not, so the page is
    // compared with the stored picture (ZEMB_UPDATE_GOLDEN=1 writes it anew).
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no display for the picture: " << SDL_GetError();
    test::TabWindow window;
    std::string error;
    ASSERT_TRUE(window.open(error)) << error;
    const int localList = int(MeasurementListKind::Local);
    const std::vector<std::size_t> local = again.searchEntries(localList, "", "");
    ASSERT_EQ(local.size(), 3u);
    again.applyRowClick(localList, local, 0, int(local.front()), false, false);
    again.applyRowClick(localList, local, local.size() - 1, int(local.back()), false, true);
    ASSERT_EQ(again.selections().local().ids.size(), 3u);
    for (int i = 0; i < 3; ++i) window.frame(again, ImVec2(-1, -1), false);
    // The preview (the lower right tile) draws the average's curve.
    EXPECT_GT(window.curvePixels(test::TabWindow::kWidth * 0.55f, test::TabWindow::kHeight * 0.3f,
                                 test::TabWindow::kWidth, test::TabWindow::kHeight),
              50);
    const std::vector<uint8_t> pixels = window.rgba();
    ASSERT_FALSE(pixels.empty());
    test::expectMatchesGoldenPicture(pixels, test::TabWindow::kWidth, test::TabWindow::kHeight,
                                     std::filesystem::path(ZEMB_TEST_DATA_DIR) / "measurements_end_to_end.png");
}

}  // namespace
}  // namespace measurements_end_to_end_test_cases
}  // namespace zemb
