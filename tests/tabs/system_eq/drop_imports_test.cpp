// Files reaching the System EQ page: an archive of presets extracted on its task and imported one
// file a frame with a summary (its responses checked before its folder goes), the archives the
// extractor refuses, and desktop drops read on the intake's worker and routed by the drop point.
#include <sys/stat.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>

#include "measurements/measurement_text.hpp"
#include "storage/json_files.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/autoeq/autoeq_runs.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "native_ui/drag_drop/file_intake_queue.hpp"
#include "native_ui/drag_drop/os_drops.hpp"
#include "soundboard/audio_file_loading.hpp"
#include "tabs/system_eq/tiles/convolution_files.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "zip_archives.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"

namespace zemb {
namespace drop_imports_test_cases {

using DragDrop::DragItem;
using DragDrop::ItemType;
using test::presetNamed;

const std::string kPresetText = "Preamp: -4 dB\nFilter 1: ON PK Fc 120 Hz Gain 3 dB Q 0.8\n";

std::string fixtureText(const std::string& name) {
    std::ifstream in(std::filesystem::path(ZEMB_FIXTURES_DIR) / (name + ".csv"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What the page's intake worker makes of a file it opened.
system_eq::FileImports::PreparedDropFile prepareDropped(const std::filesystem::path& path) {
    std::string whyNot;
    std::optional<DragDrop::DroppedFile> file =
        DragDrop::openDroppedFile(path, 0, DragDrop::DroppedLinks::Follow, whyNot);
    EXPECT_TRUE(file) << whyNot;
    return file ? system_eq::FileImports::prepareDropFile(*file) : system_eq::FileImports::PreparedDropFile{};
}

// A page on its own folder that counts the wakes of its background work.
struct Page {
    test::TemporaryFolder folder{"system-eq-drops"};
    std::filesystem::path section = folder.path() / "System EQ";
    std::vector<SystemEQTab::ImportFeedback> feedback;
    std::vector<double> frameRequests;
    std::mutex mutex;
    std::condition_variable woken;
    std::size_t wakes = 0;
    std::unique_ptr<SystemEQTab> tab;

    Page() {
        test::writeProfile(section, "Phones", {presetNamed("Main")});
        SystemEQTab::Environment environment;
        environment.sectionFolder = section;
        environment.clock = [] { return 100.0; };
        environment.requestFrameAfter = [this](double seconds) { frameRequests.push_back(seconds); };
        environment.wake = [this] {
            std::lock_guard lock(mutex);
            ++wakes;
            woken.notify_all();
        };
        tab = std::make_unique<SystemEQTab>(nullptr, nullptr, std::move(environment));
        tab->hooks().importFeedbackHandler = [this](const SystemEQTab::ImportFeedback& f) { feedback.push_back(f); };
    }

    void waitForWakes(std::size_t count) {
        std::unique_lock lock(mutex);
        woken.wait(lock, [&] { return wakes >= count; });
    }

    std::filesystem::path write(const std::string& name, const std::string& text) {
        const auto path = folder.path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Frames of the archive import until it ends; their count.
    int finishArchive() {
        int frames = 0;
        while (tab->fileImports().archiveUnderWay()) {
            tab->fileImports().waitForArchiveExtraction();
            tab->fileImports().pollArchiveImport();
            ++frames;
        }
        return frames;
    }

    // The bytes of a short stereo room response, as a WAV file holds them.
    std::string responseBytes() const {
        audio_decode::LoadedAudio room;
        room.sampleRate = 48000;
        room.channels = 2;
        room.frames = 256;
        room.samples.assign(2 * 256, 0.0f);
        room.samples[0] = room.samples[1] = 1.0f;
        const auto wav = folder.path() / "room.wav";
        EXPECT_TRUE(audio_decode::writeWavFloat(wav, room));
        std::ifstream in(wav, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::size_t extractionFolders() const {
        std::error_code error;
        std::size_t count = 0;
        for (std::filesystem::directory_iterator it(section / "Imports", error), end; !error && it != end;
             it.increment(error))
            ++count;
        return count;
    }
};

}  // namespace drop_imports_test_cases

using namespace drop_imports_test_cases;

TEST(SystemEqArchiveImport, PresetsAndAMeasurementArriveOneFileAFrame) {
    Page page;
    SystemEQTab& tab = *page.tab;
    const auto archive = page.folder.path() / "Bundle.Zip";
    test::ZipBuilder inner;
    inner.add("x.txt", kPresetText).write(page.folder.path() / "inner.zip");
    std::ifstream innerIn(page.folder.path() / "inner.zip", std::ios::binary);
    const std::string innerBytes{std::istreambuf_iterator<char>(innerIn), {}};
    test::ZipBuilder()
        .add("presets/Bass.txt", kPresetText)
        .add("nested.zip", innerBytes)
        .add("Treble.peace",
             "[General]\r\nPreAmp=-2\r\n[Speakers]\r\nSpeakerName0=All\r\n[Frequencies]\r\nFrequency0=8000\r\n"
             "[Gains]\r\nGain0=2\r\n[Qualities]\r\nQuality0=0.7\r\n")
        .add("k701.csv", fixtureText("akg-k701"))
        .write(archive);

    ASSERT_TRUE(tab.fileImports().importFile(archive));
    EXPECT_EQ(page.feedback.back().text, "Extracting archive: Bundle.Zip");
    // One archive at a time.
    EXPECT_FALSE(tab.fileImports().importFile(archive));
    EXPECT_EQ(page.feedback.back().text, "An archive import is already in progress.");

    page.feedback.clear();
    EXPECT_EQ(page.finishArchive(), 4);
    ASSERT_EQ(page.feedback.size(), 8u);  // each file's own report, then the archive's progress
    EXPECT_EQ(page.feedback[1].text, "Importing archive (1/4)");
    EXPECT_EQ(page.feedback[2].text, "Importing archive (2/4)");  // the nested archive is skipped
    EXPECT_EQ(page.feedback[6].text, "Importing archive (4/4)");
    EXPECT_FLOAT_EQ(page.feedback[6].progress, 1.0f);
    EXPECT_EQ(page.feedback.back().kind, 1);
    EXPECT_EQ(page.feedback.back().text, "Imported 3 file(s) from the archive.");
    EXPECT_EQ(tab.statusText.text(), "Imported 3 file(s) from the archive.");
    EXPECT_EQ(std::count(page.frameRequests.begin(), page.frameRequests.end(), 0.05), 3);

    const Profile& profile = *tab.library().activeProfile();
    ASSERT_EQ(profile.presets.size(), 3u);
    EXPECT_EQ(profile.presets[1].name, "Bass");
    EXPECT_EQ(profile.presets[2].name, "Treble");
    EXPECT_FLOAT_EQ(profile.presets[1].preamp, -4.0f);
    ASSERT_TRUE(tab.curves().profileMeasurement());
    EXPECT_EQ(tab.curves().profileMeasurement()->frequencies.size(), 695u);
    // The measurement was copied into the profile, so the extraction folder went.
    EXPECT_EQ(page.extractionFolders(), 0u);
}

// A convolution response as the archive's last entry is checked on its own task: the archive ends
// in the frame of its last file, and its folder, which the check reads from, stays.
TEST(SystemEqArchiveImport, AResponseStillBeingCheckedKeepsTheArchivesFolder) {
    Page page;
    SystemEQTab& tab = *page.tab;
    const auto archive = page.folder.path() / "Room.zip";
    test::ZipBuilder().add("presets/Bass.txt", kPresetText).add("room.wav", page.responseBytes()).write(archive);

    ASSERT_TRUE(tab.fileImports().importFile(archive));
    // The runtime step's order, one file a frame.
    for (int frame = 0; frame < 2; ++frame) {
        tab.fileImports().waitForArchiveExtraction();
        tab.fileImports().pollArchiveImport();
    }
    EXPECT_FALSE(tab.fileImports().archiveUnderWay());
    ASSERT_FALSE(page.feedback.empty());
    EXPECT_EQ(page.feedback.back().text, "Imported 2 file(s) from the archive.");
    EXPECT_EQ(page.extractionFolders(), 1u);
    tab.convolutionFiles().pollConvolutionImport(true);
    EXPECT_EQ(page.extractionFolders(), 1u);
    ASSERT_EQ(tab.library().config().importedConvolutions.size(), 1u);
    EXPECT_TRUE(system_eq::FileImports::isPathInsideFolder(tab.convolutionFiles().responsesFolder(),
                                                           utf8ToPath(tab.library().config().convolution.sourcePath)));
    const auto said = [&](const std::string& text) {
        return std::any_of(page.feedback.begin(), page.feedback.end(),
                           [&](const SystemEQTab::ImportFeedback& f) { return f.text == text; });
    };
    EXPECT_TRUE(said("Convolution import finished: added 1/1 sound file(s); rejected 0."));
}

// Through the frames the wakes bring, as a program in the background gets them: the archive ends
// in the frame that queues its response, and the check's own wake brings the frame that takes it.
TEST(SystemEqArchiveImport, TheFrameAResponseCheckWakesTakesTheResponseFromTheKeptFolder) {
    Page page;
    SystemEQTab& tab = *page.tab;
    const auto archive = page.folder.path() / "Room.zip";
    test::ZipBuilder().add("room.wav", page.responseBytes()).write(archive);

    ASSERT_TRUE(tab.fileImports().importFile(archive));
    page.waitForWakes(1);  // the extraction's outcome is in place
    tab.updateRuntime();   // the frame that wake brings sends the response to its check and ends the archive
    EXPECT_FALSE(tab.fileImports().archiveUnderWay());
    ASSERT_FALSE(page.feedback.empty());
    EXPECT_EQ(page.feedback.back().text, "Imported 1 file(s) from the archive.");
    ASSERT_FALSE(tab.convolutionFiles().pendingCheckPaths().empty());
    EXPECT_EQ(page.extractionFolders(), 1u);
    page.waitForWakes(2);  // the check's answer is in place
    tab.updateRuntime();   // the frame that wake brings
    EXPECT_TRUE(tab.convolutionFiles().pendingCheckPaths().empty());
    EXPECT_EQ(tab.library().config().importedConvolutions.size(), 1u);
    EXPECT_EQ(page.extractionFolders(), 1u);
}

TEST(SystemEqArchiveImport, RefusedArchivesLeaveNothingBehind) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> build;
        std::string report;
    };
    const auto manyEntries = [](const std::filesystem::path& path) {
        test::ZipBuilder builder;
        for (int i = 0; i < 4097; ++i) builder.add("p" + std::to_string(i) + ".txt", "x", {false});
        builder.write(path);
    };
    // A link entry is written as a plain file holding the link's text, never as a link.
    const auto linkEntry = [](const std::filesystem::path& path) {
        int error = 0;
        zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        static const char kTarget[] = "/etc/passwd";
        zip_source_t* source = zip_source_buffer(zip, kTarget, sizeof kTarget - 1, 0);
        const zip_int64_t index = zip_file_add(zip, "passwd.txt", source, 0);
        zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
        ASSERT_EQ(zip_close(zip), 0);
    };
    const Case cases[] = {
        {"thousands of entries", manyEntries, "The archive holds more than 4096 files."},
        {"a name leaving the folder",
         [](const auto& path) { test::ZipBuilder().add("ok.txt", kPresetText).add("../up.txt", kPresetText).write(path); },
         "Archive contains an unsafe path: ../up.txt"},
        {"a rooted name", [](const auto& path) { test::ZipBuilder().add("/root.txt", kPresetText).write(path); },
         "Archive contains an unsafe path: /root.txt"},
        {"no files", [](const auto& path) { test::ZipBuilder().add("empty/", "").write(path); },
         "The archive contained no files."},
        {"not an archive", [](const auto& path) { std::ofstream(path) << "PK but not really"; },
         "Could not open the archive."},
        {"a link entry", linkEntry, "Nothing in the archive could be imported."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        const auto archive = page.folder.path() / "bad.zip";
        c.build(archive);
        ASSERT_TRUE(page.tab->fileImports().importFile(archive));
        page.finishArchive();
        ASSERT_FALSE(page.feedback.empty());
        EXPECT_EQ(page.feedback.back().kind, 2);
        EXPECT_EQ(page.feedback.back().text, c.report);
        EXPECT_EQ(page.tab->library().activeProfile()->presets.size(), 1u);
        EXPECT_EQ(page.extractionFolders(), 0u);
        EXPECT_FALSE(std::filesystem::exists(page.section / "Imports" / "up.txt"));
        EXPECT_FALSE(std::filesystem::exists(page.section / "up.txt"));
    }
}

TEST(SystemEqDrops, DesktopDropsAreReadOffTheUiThreadAndRoutedByTheirPoint) {
    Page page;
    SystemEQTab& tab = *page.tab;
    tab.pageViews().dropTargets.graph = {0, 0, 100, 100, true};
    tab.pageViews().dropTargets.presets = {200, 0, 300, 100, true};
    tab.pageViews().dropTargets.profileRows = {{0, {400, 0, 500, 20, true}}};
    const auto preset = page.write("Loud.TXT", kPresetText);
    const auto sound = page.write("room.wav", "RIFF");
    const auto k701 = page.write("k701.csv", fixtureText("akg-k701"));
    const auto harman = page.write("harman.csv", fixtureText("target-harman-over-ear-2018"));
    EXPECT_FALSE(tab.importOsFilesAt({DragItem(preset, ItemType::Measurement)}, 150, 50));  // no target there

    // The graph: a preset, an audio file and the notice standing for 4 files beyond the drop limit.
    const std::vector<DragItem> onGraph = {DragItem(preset, ItemType::Measurement),
                                           DragItem(sound, ItemType::AudioFile),
                                           [] {
                                               DragItem notice(ItemType::None, "4 more files");
                                               notice.count = 3;
                                               return notice;
                                           }()};
    ASSERT_TRUE(tab.importOsFilesAt(onGraph, 50, 50));
    page.waitForWakes(2);
    EXPECT_TRUE(page.feedback.empty());  // nothing happens before the page's frame takes the files
    tab.fileImports().pumpDropIntake();
    ASSERT_FALSE(page.feedback.empty());
    EXPECT_EQ(page.feedback.back().kind, 2);
    EXPECT_EQ(page.feedback.back().text,
              "System EQ graph imported 1/6 file(s); rejected 5.");
    EXPECT_EQ(tab.library().activeProfile()->presets.back().name, "Loud");
    EXPECT_FALSE(tab.fileImports().holdsPreparedFiles());

    // A profile row takes measurements only, all or nothing.
    const std::size_t presets = tab.library().activeProfile()->presets.size();
    ASSERT_TRUE(tab.importOsFilesAt({DragItem(k701, ItemType::Measurement), DragItem(harman, ItemType::Measurement),
                                     DragItem(preset, ItemType::PresetFile)},
                                    450, 10));
    page.waitForWakes(5);
    tab.fileImports().pumpDropIntake();
    EXPECT_EQ(page.feedback.back().text,
              "Profile assignment rejected the batch: every file must be a measurement, and L/R pairs must match (3 "
              "file(s) rejected).");
    EXPECT_EQ(tab.library().activeProfile()->presets.size(), presets);
    ASSERT_TRUE(tab.importOsFilesAt({DragItem(k701, ItemType::Measurement)}, 450, 10));
    page.waitForWakes(6);
    tab.fileImports().pumpDropIntake();
    ASSERT_TRUE(tab.curves().profileMeasurement());

    // The presets list: the preset text is imported, the measurement becomes an AutoEQ target.
    ASSERT_TRUE(tab.importOsFilesAt({DragItem(preset, ItemType::Measurement), DragItem(harman, ItemType::Measurement),
                                     DragItem(sound, ItemType::AudioFile)},
                                    250, 50));
    page.waitForWakes(9);
    tab.fileImports().pumpDropIntake();
    EXPECT_EQ(tab.library().activeProfile()->presets.size(), presets + 1);
    EXPECT_TRUE(tab.autoEQRuns().batchPopupOpen());
    ASSERT_EQ(tab.autoEQRuns().batchTargets().size(), 1u);
    EXPECT_EQ(tab.autoEQRuns().batchCounts().total, 2u);
    EXPECT_EQ(tab.autoEQRuns().batchCounts().failed, 1u);
    tab.autoEQRuns().cancelAutoEQBatch();

    // Three measurements on a profile row are no measurement and no pair: the report says what a
    // profile takes, and its measurement stays.
    const std::shared_ptr<Measurement> kept = tab.curves().profileMeasurement();
    ASSERT_TRUE(tab.importOsFilesAt({DragItem(k701, ItemType::Measurement), DragItem(harman, ItemType::Measurement),
                                     DragItem(k701, ItemType::Measurement)},
                                    450, 10));
    page.waitForWakes(12);
    tab.fileImports().pumpDropIntake();
    EXPECT_EQ(page.feedback.back().kind, 2);
    EXPECT_EQ(page.feedback.back().text, "A profile accepts one measurement or one matching L/R pair.");
    EXPECT_EQ(tab.curves().profileMeasurement(), kept);
}

// A file larger than the page reads, and one of random bytes, dropped on the presets list and on
// the graph: each is refused, checked on the intake's worker (the UI thread reads neither); the
// graph names each for what it is, not with a measurement reader's sentence about an empty text.
TEST(SystemEqDrops, TooLargeAndBinaryDropsAreRefusedForWhatTheyAre) {
    Page page;
    SystemEQTab& tab = *page.tab;
    tab.pageViews().dropTargets.graph = {0, 0, 100, 100, true};
    tab.pageViews().dropTargets.presets = {200, 0, 300, 100, true};
    const auto huge = page.folder.path() / "huge.txt";
    {
        std::ofstream out(huge, std::ios::binary);
        out << "20 1\n1000 2\n";
        out.seekp(75 * 1024 * 1024);
        out << "\n20000 3\n";
    }
    std::string noise(4096, '\0');
    std::mt19937 random(5);
    for (char& c : noise) c = static_cast<char>(random());
    const auto binary = page.write("noise.txt", noise);
    const std::size_t presets = tab.library().activeProfile()->presets.size();
    std::size_t wakes = 0;
    // The presets list hands what it does not import to an AutoEQ batch, which reports the drop
    // (this profile has no measurement to fit).
    for (const auto& [x, report] :
         {std::pair{250.0f, std::string("AutoEQ needs a valid measurement assigned to this profile first.")},
          std::pair{50.0f, std::string("System EQ graph imported 0/2 file(s); rejected 2.")}}) {
        ASSERT_TRUE(tab.importOsFilesAt({DragItem(huge, ItemType::Measurement), DragItem(binary, ItemType::Measurement)},
                                        x, 50));
        page.waitForWakes(wakes += 2);
        tab.fileImports().pumpDropIntake();
        ASSERT_FALSE(page.feedback.empty());
        EXPECT_EQ(page.feedback.back().kind, 2);
        EXPECT_EQ(page.feedback.back().text, report);
        EXPECT_FALSE(tab.fileImports().holdsPreparedFiles());
    }
    EXPECT_EQ(tab.library().activeProfile()->presets.size(), presets);
}

// A measurement text of more points than the reader takes, dropped on the presets list, is refused
// (the AutoEQ batch it goes to reports the drop); its worker hands the UI thread none of the preset
// reader's warnings, one a line, which the frame completing the drop would otherwise copy and free.
TEST(SystemEqDrops, AMeasurementOverThePointLimitReachesTheUiThreadAsItsReasonOnly) {
    Page page;
    SystemEQTab& tab = *page.tab;
    tab.pageViews().dropTargets.presets = {200, 0, 300, 100, true};
    std::string text;
    for (std::size_t point = 0; point <= 1048576; ++point) text += "1000 1\n";
    const auto points = page.write("points.txt", text);
    text = std::string();
    const system_eq::FileImports::PreparedDropFile prepared = prepareDropped(points);
    ASSERT_TRUE(prepared.preset);
    EXPECT_EQ(prepared.preset->diagnostics.size(), 1u);  // the reader's verdict on the whole text
    EXPECT_EQ(prepared.measurementFailure, "The measurement has more points than allowed (1048576).");
    const std::size_t presets = tab.library().activeProfile()->presets.size();
    ASSERT_TRUE(tab.importOsFilesAt({DragItem(points, ItemType::Measurement)}, 250, 50));
    page.waitForWakes(1);
    tab.fileImports().pumpDropIntake();
    ASSERT_FALSE(page.feedback.empty());
    EXPECT_EQ(page.feedback.back().kind, 2);
    EXPECT_EQ(page.feedback.back().text, "AutoEQ needs a valid measurement assigned to this profile first.");
    EXPECT_FALSE(tab.fileImports().holdsPreparedFiles());
    EXPECT_EQ(tab.library().activeProfile()->presets.size(), presets);
}

// A measurement dropped on the presets list of a profile that has one (an AutoEQ target) and on a
// profile row (its new measurement) is taken as the intake's worker read it: the UI thread does not
// read the file again, which for a large file held the window for as long as the reading took.
TEST(SystemEqDrops, AMeasurementIsTakenAsTheWorkerReadItWhateverItsTarget) {
    const auto curve = [](int points) {
        std::string text;
        for (int i = 0; i < points; ++i)
            text += std::to_string(20.0 * std::pow(1000.0, i / (points - 1.0))) + " " + std::to_string(i % 7) + "\n";
        return text;
    };
    Page page;
    SystemEQTab& tab = *page.tab;
    tab.pageViews().dropTargets.presets = {200, 0, 300, 100, true};
    tab.pageViews().dropTargets.profileRows = {{0, {400, 0, 500, 20, true}}};
    const auto k701 = page.write("k701.csv", fixtureText("akg-k701"));
    ASSERT_TRUE(tab.importOsFilesAt({DragItem(k701, ItemType::Measurement)}, 450, 10));
    page.waitForWakes(1);
    tab.fileImports().pumpDropIntake();
    ASSERT_TRUE(tab.curves().profileMeasurement());

    std::size_t wakes = 1;
    for (const float x : {250.0f, 450.0f}) {
        SCOPED_TRACE(x);
        const auto path = page.write("dropped.txt", curve(100));
        ASSERT_TRUE(tab.importOsFilesAt({DragItem(path, ItemType::Measurement)}, x, 10));
        page.waitForWakes(++wakes);
        page.write("dropped.txt", curve(50));  // changed after the worker read it
        tab.fileImports().pumpDropIntake();
        const std::shared_ptr<Measurement> taken =
            x < 400 ? (tab.autoEQRuns().batchTargets().empty() ? nullptr : tab.autoEQRuns().batchTargets().front())
                    : tab.curves().profileMeasurement();
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->frequencies.size(), 100u);
        if (x < 400) tab.autoEQRuns().cancelAutoEQBatch();
    }
}

// A desktop drop of more files than one drop takes, on the Convolution tile: the notice counts
// for every file beyond the limit, so the import ends with its summary of all of them.
TEST(SystemEqDrops, AConvolutionDropBeyondTheFileLimitEndsWithItsSummary) {
    Page page;
    SystemEQTab& tab = *page.tab;
    tab.pageViews().dropTargets.convolution = {0, 0, 100, 100, true};
    std::vector<std::string> paths;
    for (int i = 0; i < 600; ++i) paths.push_back(pathToUtf8(page.folder.path() / ("gone " + std::to_string(i) + ".wav")));
    const std::vector<DragItem> items = DragDrop::osDropItems(paths);
    ASSERT_EQ(items.size(), DragDrop::kMaxOsDropFiles);
    ASSERT_TRUE(tab.importOsFilesAt(items, 50, 50));
    for (std::size_t wakes = 1; page.feedback.empty(); ++wakes) {
        page.waitForWakes(wakes);
        tab.fileImports().pumpDropIntake();
    }
    EXPECT_EQ(page.feedback.back().kind, 2);
    EXPECT_EQ(page.feedback.back().text.rfind("Convolution import finished: added 0/600 sound file(s); rejected 600", 0),
              0u)
        << page.feedback.back().text;
    EXPECT_FLOAT_EQ(page.feedback.back().progress, 1.0f);
}

TEST(SystemEqDrops, IntakeCountsEveryFileAndCompletesDropsInOrder) {
    test::TemporaryFolder folder{"system-eq-intake"};
    std::ofstream(folder.path() / "a.txt") << "a";
    std::filesystem::create_directory(folder.path() / "folder");
    std::mutex mutex;
    std::condition_variable woken;
    std::size_t wakes = 0;
    system_eq::FileIntakeQueue queue([&] {
        std::lock_guard lock(mutex);
        ++wakes;
        woken.notify_all();
    });
    std::vector<std::string> completed;
    std::vector<DragDrop::IntakeProgress> finals;
    const auto prepare = [](DragDrop::DroppedFile& file, std::string&) {
        return std::optional(system_eq::FileImports::prepareDropFile(file));
    };
    const auto store = [](const std::filesystem::path&, system_eq::FileImports::PreparedDropFile&&) { return true; };
    queue.submit({folder.path() / "a.txt", folder.path() / "folder", folder.path() / "missing.txt"}, prepare, store,
                 [&](const DragDrop::IntakeProgress& p) { completed.push_back("first"), finals.push_back(p); }, 0);
    queue.submit({folder.path() / "a.txt"}, prepare, store,
                 [&](const DragDrop::IntakeProgress& p) { completed.push_back("second"), finals.push_back(p); }, 0);
    queue.submit({}, prepare, store, [&](const DragDrop::IntakeProgress& p) {
        completed.push_back("empty"), finals.push_back(p);
    }, 0);
    {
        std::unique_lock lock(mutex);
        woken.wait(lock, [&] { return wakes >= 4; });
    }
    EXPECT_EQ(queue.drain().total, 0u);
    ASSERT_EQ(completed, (std::vector<std::string>{"first", "second", "empty"}));
    EXPECT_EQ(finals[0].total, 3u);
    EXPECT_EQ(finals[0].processed, 3u);
    EXPECT_EQ(finals[0].accepted, 1u);
    EXPECT_EQ(finals[0].rejected, 2u);
    EXPECT_FALSE(finals[0].active);
    EXPECT_EQ(finals[2].total, 0u);
}

// A FIFO and a link to /dev/zero named like texts, dropped on the presets list: both are refused,
// neither blocks a thread nor is read without end, and the page closes.
TEST(SystemEqDrops, AFifoOrADeviceDroppedAsATextIsRefusedAndThePageCloses) {
    Page page;
    SystemEQTab& tab = *page.tab;
    tab.pageViews().dropTargets.presets = {200, 0, 300, 100, true};
    const auto fifo = page.folder.path() / "pipe.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto zero = page.folder.path() / "zero.txt";
    std::filesystem::create_symlink("/dev/zero", zero);
    ASSERT_TRUE(
        tab.importOsFilesAt({DragItem(fifo, ItemType::Measurement), DragItem(zero, ItemType::Measurement)}, 250, 50));
    page.waitForWakes(2);
    tab.fileImports().pumpDropIntake();
    ASSERT_FALSE(page.feedback.empty());
    EXPECT_EQ(page.feedback.back().kind, 2);
    EXPECT_EQ(page.feedback.back().text, "AutoEQ needs a valid measurement assigned to this profile first.");
}

// The page's own reading of a dropped file, on its intake queue, with the path swapped after the
// worker opened it: for a FIFO, and for a link to /dev/zero. What is read is the file that was
// checked, through its descriptor; nothing waits on the FIFO or reads the device, and the queue
// closes. A name that is a FIFO or a device when the worker opens it is refused as it is.
TEST(SystemEqDrops, AFileSwappedAfterItWasOpenedIsReadAsTheFileThatWasChecked) {
    test::TemporaryFolder folder{"system-eq-swap"};
    for (const bool toFifo : {true, false}) {
        SCOPED_TRACE(toFifo ? "swapped for a FIFO" : "swapped for a link to /dev/zero");
        const auto path = folder.path() / "curve.txt";
        std::filesystem::remove(path);
        std::ofstream(path, std::ios::binary) << "20 -3\n1000 0\n10000 2\n";
        const auto swap = [&] {
            std::filesystem::remove(path);
            if (toFifo)
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            else
                std::filesystem::create_symlink("/dev/zero", path);
        };
        std::mutex mutex;
        std::condition_variable woken;
        std::size_t wakes = 0;
        std::vector<system_eq::FileImports::PreparedDropFile> stored;
        std::vector<IntakeRejection> rejections;
        {
            system_eq::FileIntakeQueue queue(
                [&] {
                    std::lock_guard lock(mutex);
                    ++wakes;
                    woken.notify_all();
                },
                DragDrop::DroppedLinks::Follow);
            const auto prepare = [&](DragDrop::DroppedFile& file, std::string&) {
                // The first file is swapped once it is open; the second is the swapped name itself.
                if (file.path() == path) swap();
                return std::optional(system_eq::FileImports::prepareDropFile(file));
            };
            const auto store = [&](const std::filesystem::path&, system_eq::FileImports::PreparedDropFile&& prepared) {
                stored.push_back(std::move(prepared));
                return true;
            };
            queue.submit(
                {path, path}, prepare, store, [](const DragDrop::IntakeProgress&) {}, 0);
            {
                std::unique_lock lock(mutex);
                woken.wait(lock, [&] { return wakes >= 2; });
            }
            queue.drain();
            rejections = queue.takeRejections();
        }
        ASSERT_EQ(stored.size(), 1u);
        ASSERT_TRUE(stored[0].measurement) << stored[0].measurementFailure;
        EXPECT_EQ(stored[0].measurement->frequencies, (std::vector<float>{20.0f, 1000.0f, 10000.0f}));
        ASSERT_EQ(rejections.size(), 1u);
        EXPECT_EQ(rejections[0].reason, "not a regular file");
    }
}

TEST(SystemEqDrops, PreparedFilesAndExtensions) {
    test::TemporaryFolder folder{"system-eq-prepare"};
    const auto big = folder.path() / "huge.txt";
    {
        std::ofstream out(big, std::ios::binary);
        out.seekp(70 * 1000 * 1000);
        out.put('x');
    }
    EXPECT_TRUE(prepareDropped(big).tooLarge);
    EXPECT_FALSE(prepareDropped(big).preset);
    std::ofstream(folder.path() / "p.peace") << "[General]\r\nPreAmp=-2\r\n";
    const auto peace = prepareDropped(folder.path() / "p.peace");
    EXPECT_TRUE(peace.preset && !peace.measurement);
    std::ofstream(folder.path() / "m.csv") << fixtureText("akg-k701");
    const auto csv = prepareDropped(folder.path() / "m.csv");
    EXPECT_TRUE(csv.preset && csv.measurement);

    EXPECT_EQ(system_eq::FileImports::lowercaseExtension("a/PRESET.TXT"), ".txt");
    EXPECT_TRUE(system_eq::FileImports::isPathInsideFolder("/x/Imports/a", "/x/Imports/a/b/../c.txt"));
    EXPECT_FALSE(system_eq::FileImports::isPathInsideFolder("/x/Imports/a", "/x/Imports/a"));
    EXPECT_FALSE(system_eq::FileImports::isPathInsideFolder("/x/Imports/a", "/x/Imports/a/../b.txt"));
    EXPECT_FALSE(system_eq::FileImports::isPathInsideFolder("/x/Imports/a", "/x/Imports/ab/c.txt"));
}

}  // namespace zemb
