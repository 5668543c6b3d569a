/*
 * Follows a dropped calibration from the drop position through reading or downloading, signature
 * checking and the user's answer to its entry in the registry. importAt picks the row under the
 * pointer and compares the calibration's source with it. A signed file is installed at once if its
 * key is accepted, an unsigned one waits for confirmPending or declinePending, and a link needs
 * pollDownload once its fetch has ended. The outcome is read from the status text and the list of
 * imported sources.
 */
#include "tabs/measurements/calibration_import/calibration_import.hpp"

#include "calibration/calibration_sets.hpp"

#include "calibration_test_data.hpp"
#include "temporary_folder.hpp"
#include "test_signing_key.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace zemb {
namespace {

const test::TestSigningKey maker(21);
// Never put into the accepted key set, so its envelopes stand for a signer the importer does not
// know.
const test::TestSigningKey stranger(22);
const std::string sourceA = "https://src.test/";
const std::string sourceB = "https://other.test/";
const std::string reference = "https://ref.test/";

class CalibrationImportTest : public ::testing::Test {
protected:
    CalibrationImportTest() {
        std::string error;
        EXPECT_TRUE(sets.load(folder / "General" / "source-calibration.json", {}, error)) << error;
        // The numbers are left, top, right and bottom edges, not sizes. A drop at y 41 misses the
        // second row, which would reach down to 60 if 40 were its height.
        targets = {{0, 0, 100, 20, sourceA}, {0, 20, 100, 40, sourceB}};
    }

    // The importer holds pointers to the fixture's store and status, so it must be destroyed
    // before the fixture; the tests keep it in a local variable. Because the keys come through a
    // callback, a test can change them after the importer is made.
    std::unique_ptr<CalibrationImport> makeImport(std::function<CalibrationDownload(const std::string&)> fetch = {}) {
        CalibrationImport::Services services;
        services.store = &store;
        services.fetch = std::move(fetch);
        services.wake = [this] { ++wakes; };
        services.trustedKeys = [this] { return trusted; };
        return std::make_unique<CalibrationImport>(status, std::move(services));
    }

    std::string writeFile(const std::string& name, const std::string& content) {
        const auto path = folder / name;
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before the path is returned. Binary mode keeps the byte count exact, which the size
        // limit test depends on.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    std::vector<std::string> imported() const { return sets.publishedSources(); }

    test::TemporaryFolder folder{"calibration-import"};
    // Must be declared before the sets, which take its address on construction and are destroyed
    // first.
    SourceRegistryStore store;
    CalibrationSets sets{&store};
    LoggedStatus status{"Measurements"};
    std::vector<SourceDropTarget> targets;
    TrustedKeySet trusted;  // read at every verification
    int wakes = 0;
};

DragDrop::DragItem fileItem(const std::string& path) { return {DragDrop::ItemType::Calibration, path}; }

// Marks the item as dropped text, which the importer handles as a link instead of a path to read.
DragDrop::DragItem textItem(const std::string& text) {
    DragDrop::DragItem item(DragDrop::ItemType::Calibration, text);
    item.isText = true;
    return item;
}

TEST_F(CalibrationImportTest, SignedFileIsVerifiedAndInstalledOnlyOnItsOwnSourceRow) {
    auto importer = makeImport();
    trusted = {{maker.trusted("maker")}, false};
    const std::string file =
        writeFile("src.zembcal", maker.envelope(test::calibrationDocument(sourceA, reference), "maker"));

    // y 30 is on the second row but the document names the first source, so nothing is installed.
    // The result is still true: it says that the drop hit a row, not that the import worked.
    EXPECT_TRUE(importer->importAt(50, 30, fileItem(file), targets));
    EXPECT_EQ(status.text(), "This calibration is for https://src.test/, not https://other.test/.");
    EXPECT_TRUE(imported().empty());

    EXPECT_TRUE(importer->importAt(50, 20, fileItem(file), targets));  // the shared edge belongs to the first row
    EXPECT_EQ(status.text(), "Imported the calibration for https://src.test/.");
    EXPECT_EQ(imported(), std::vector<std::string>{sourceA});
    EXPECT_TRUE(std::filesystem::exists(folder / "General" / "imported-calibration.json"));
    EXPECT_TRUE(store.importedCalibrations()->front().signedByTrustedKey);
    EXPECT_FALSE(importer->hasPending());
    EXPECT_GE(wakes, 2);
}

TEST_F(CalibrationImportTest, BadSignaturesAreRefusedAndLeaveTheRegistryAlone) {
    auto importer = makeImport();
    // One signing key is listed under two names, and the second entry is restricted. The false
    // after the list keeps restricted keys from being accepted.
    trusted = {{maker.trusted("maker"), maker.trusted("dev", true)}, false};
    const std::string payload = test::calibrationDocument(sourceA, reference);
    std::string forged = maker.envelope(payload, "maker");
    // The searched text is 17 characters long, so adding 20 lands on the fourth Base64 character
    // of the payload. Swapping one letter for another keeps the envelope readable, so the refusal
    // comes from the signature check and not from parsing.
    const auto at = forged.find("\"payloadBase64\":\"") + 20;
    forged[at] = forged[at] == 'A' ? 'B' : 'A';
    const std::string prefix = "The calibration's signature does not verify: ";
    struct Case {
        const char* name;
        std::string content;
        std::string status;
    };
    const Case cases[] = {
        {"changed payload", forged, prefix + "The update feed's signature does not verify."},
        {"unknown key", stranger.envelope(payload, "stranger"),
         prefix + "The update feed is signed by a key this build does not trust."},
        {"restricted key without the flag", maker.envelope(payload, "dev"),
         prefix + "The update feed is signed by a key this build does not trust."},
        {"not JSON", "calibration", "Not a calibration file"},
    };
    // An unchanged revision shows that the refused files did not touch the store even briefly,
    // which an empty import list alone would not prove.
    const auto revision = store.revision();
    for (const Case& c : cases) {
        EXPECT_TRUE(importer->importAt(1, 1, fileItem(writeFile("bad.zembcal", c.content)), targets)) << c.name;
        EXPECT_EQ(status.text(), c.status) << c.name;
    }
    EXPECT_TRUE(imported().empty());
    EXPECT_EQ(store.revision(), revision);
    EXPECT_FALSE(std::filesystem::exists(folder / "General" / "imported-calibration.json"));
    EXPECT_FALSE(importer->hasPending());

    // The same payload under the restricted key, refused above, is accepted once the flag is set.
    trusted = {{maker.trusted("dev", true)}, true};
    importer->importAt(1, 1, fileItem(writeFile("dev.zembcal", maker.envelope(payload, "dev"))), targets);
    EXPECT_EQ(status.text(), "Imported the calibration for https://src.test/.");
}

TEST_F(CalibrationImportTest, UnsignedCalibrationWaitsForTheUsersAnswer) {
    auto importer = makeImport();
    // The bare document without a signing envelope. This leads to a question, whereas a signature
    // that fails is refused outright.
    const std::string first = writeFile("a.zembcal", test::calibrationDocument(sourceA, reference));
    const std::string second = writeFile("b.zembcal", test::calibrationDocument(sourceB, reference));

    importer->importAt(1, 1, fileItem(first), targets);
    const std::string question = "This calibration was not published by the Zembroline team. Import it anyway?";
    EXPECT_EQ(status.text(), question);
    EXPECT_EQ(importer->confirmationText(), question);
    ASSERT_TRUE(importer->hasPending());
    importer->declinePending();
    EXPECT_EQ(status.text(), "Calibration not imported.");
    EXPECT_TRUE(imported().empty());

    // Two before any answer: the second one is the one confirmed.
    importer->importAt(1, 1, fileItem(first), targets);
    // There is one pending slot, so this drop replaces the first file, and confirming installs the
    // second source alone.
    importer->importAt(1, 30, fileItem(second), targets);
    ASSERT_TRUE(importer->hasPending());
    EXPECT_EQ(importer->pending()->sourceUrl, sourceB);
    importer->confirmPending();
    EXPECT_EQ(status.text(), "Imported the calibration for https://other.test/.");
    EXPECT_EQ(imported(), std::vector<std::string>{sourceB});
    // The user's consent does not make the calibration count as signed; the registry records the
    // difference.
    EXPECT_FALSE(store.importedCalibrations()->front().signedByTrustedKey);

    importer->confirmPending();  // no pending import left: nothing is installed
    EXPECT_EQ(status.text(), "Calibration not imported.");
}

TEST_F(CalibrationImportTest, DropsThatAreNotOnARowOrNotACalibration) {
    auto importer = makeImport();
    status.set("before");
    // x 101 lies past the right edge at 100. Off a row the importer returns false and leaves the
    // status alone, so even this nonexistent path is not reported.
    EXPECT_FALSE(importer->importAt(101, 10, fileItem("/nowhere.zembcal"), targets));
    EXPECT_FALSE(importer->importAt(50, 41, textItem("https://zembroline.app/calibration/a.zembcal"), targets));
    EXPECT_EQ(status.text(), "before");

    const std::string host = "Only calibrations from zembroline.app can be dropped as links.";
    // Refused in turn for another host, another folder, a file name with nothing before its
    // extension, and text that is no link.
    for (const char* text : {"https://elsewhere.test/calibration/a.zembcal", "https://zembroline.app/other/a.zembcal",
                             "https://zembroline.app/calibration/.zembcal", "just words"}) {
        // Reset on each pass, since the expected text is the same and a leftover from the previous
        // case would satisfy the check.
        status.set("before");
        EXPECT_TRUE(importer->importAt(5, 5, textItem(text), targets)) << text;
        EXPECT_EQ(status.text(), host) << text;
    }
    // A web address that arrives as a file item falls under the link rule too, instead of being
    // opened as a path.
    EXPECT_TRUE(importer->importAt(5, 5, fileItem("http://elsewhere.test/a.zembcal"), targets));
    EXPECT_EQ(status.text(), host);

    EXPECT_TRUE(importer->importAt(5, 5, fileItem((folder / "missing.zembcal").string()), targets));
    EXPECT_EQ(status.text(), "Could not read missing.zembcal.");
}

TEST_F(CalibrationImportTest, FilesUpToFourMebibytesAreRead) {
    auto importer = makeImport();
    // A file of exactly the limit is read and then fails as content, because spaces are no JSON.
    // One more byte changes the message to a read failure.
    const std::string limit = writeFile("limit.zembcal", std::string(kCalibrationFileLimit, ' '));
    const std::string over = writeFile("over.zembcal", std::string(kCalibrationFileLimit + 1, ' '));
    importer->importAt(5, 5, fileItem(limit), targets);
    EXPECT_EQ(status.text(), "Not a calibration file");
    importer->importAt(5, 5, fileItem(over), targets);
    EXPECT_EQ(status.text(), "Could not read over.zembcal.");
}

TEST_F(CalibrationImportTest, OneLinkDownloadsAtATimeAndLandsOnTheRowItWasDroppedOn) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::string> fetched;
    const std::string content = maker.envelope(test::calibrationDocument(sourceB, reference), "maker");
    // The fetch blocks until the test releases it, yet importAt returns, so it runs on another
    // thread. The list it fills is read only after waitForDownload, and the locals it refers to
    // are declared before the importer and outlive it.
    auto importer = makeImport([&, released](const std::string& link) {
        fetched.push_back(link);
        released.wait();
        return CalibrationDownload{content, {}};
    });
    trusted = {{maker.trusted("maker")}, false};
    const std::string link = "https://zembroline.app/calibration/other.zembcal";

    // The spaces and newline around the link must be trimmed: the fetch is later expected to have
    // received the bare link.
    EXPECT_TRUE(importer->importAt(5, 30, textItem("  " + link + "\n"), targets));
    EXPECT_EQ(status.text(), "Downloading the calibration...");
    // Refused, not queued, so the fetch runs once. This drop on the first row also must not
    // redirect the running download, whose content belongs to the second.
    EXPECT_TRUE(importer->importAt(5, 5, textItem(link), targets));
    EXPECT_EQ(status.text(), "A calibration is already downloading.");
    importer->pollDownload();  // still running: nothing collected
    EXPECT_EQ(status.text(), "A calibration is already downloading.");

    // Has to come before waitForDownload, which would otherwise block forever on the held fetch.
    release.set_value();
    importer->waitForDownload();
    importer->pollDownload();
    EXPECT_EQ(fetched, std::vector<std::string>{link});
    EXPECT_EQ(status.text(), "Imported the calibration for https://other.test/.");
    EXPECT_EQ(imported(), std::vector<std::string>{sourceB});
    importer->pollDownload();  // collected once
    EXPECT_EQ(imported().size(), 1u);
}

TEST_F(CalibrationImportTest, AFailedDownloadIsReported) {
    // Empty content with an error text is how a fetch reports failure; that text ends up after the
    // colon in the status.
    auto importer = makeImport([](const std::string&) { return CalibrationDownload{{}, "HTTP 404"}; });
    importer->importAt(5, 5, textItem("https://zembroline.app/calibration/a.zembcal"), targets);
    importer->waitForDownload();
    importer->pollDownload();
    EXPECT_EQ(status.text(), "Could not download the calibration: HTTP 404");
    EXPECT_TRUE(imported().empty());
}

}  // namespace
}  // namespace zemb
