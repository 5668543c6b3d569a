// The application's record of a measurement-file import: what a drop counts at once, the progress
// line while the intake reads, and the summary.
#include "measurement_import.hpp"

#include <gtest/gtest.h>

namespace zemb {
namespace {

using DragDrop::DragItem;
using DragDrop::ItemType;

// The braces fill the progress by position, so the parameters must keep the order of its members.
// Tests pass the finished counts directly, with no files read.
DragDrop::IntakeProgress intake(std::uint64_t total, std::uint64_t processed, std::uint64_t accepted,
                                std::uint64_t rejected, bool active, std::filesystem::path current = {}) {
    return {total, processed, accepted, rejected, active, std::move(current)};
}

TEST(MeasurementImport, ThreeFilesAndAPresetImportTwoAndRejectTwo) {
    std::vector<std::filesystem::path> paths;
    MeasurementImport record = startMeasurementImport(
        {DragItem(ItemType::Measurement, "/in/a.txt"), DragItem(ItemType::Measurement, "/in/b.txt"),
         DragItem(ItemType::PresetFile, "/in/p.peace"), DragItem(ItemType::Measurement, "/in/c.txt")},
        paths);
    // The preset is left out of the paths handed to the intake, and the measurements keep the
    // order of the drop. It still counts in the total and is rejected before any reading starts.
    EXPECT_EQ(paths, (std::vector<std::filesystem::path>{"/in/a.txt", "/in/b.txt", "/in/c.txt"}));
    EXPECT_EQ(record.total, 4u);
    EXPECT_EQ(record.rejected, 1u);
    EXPECT_TRUE(record.inProgress);

    // The intake knows only its 3 files, while the user sees the whole drop of 4. The preset
    // rejected at the start plus 1 processed file give 2/4, and the same sum gives the fraction
    // 0.5 below.
    EXPECT_EQ(measurementImportProgressText(record, intake(3, 1, 1, 0, true, "/in/a.txt")),
              "Importing measurements 2/4: a.txt");
    EXPECT_FLOAT_EQ(measurementImportFraction(record, intake(3, 1, 1, 0, true)), 0.5f);

    // The summary counts the files left out; the record keeps each with its reason for the log.
    completeMeasurementImport(record, intake(3, 3, 2, 1, false), {{"/in/c.txt", "The file holds no measurement points."}});
    // 3 processed files and the preset make 4 done; the intake's 1 rejection joins the preset's to
    // make 2.
    EXPECT_EQ(record.done, 4u);
    EXPECT_EQ(measurementImportSummary(record), "Imported 2/4 measurements; rejected 2.");
    ASSERT_EQ(record.rejections.size(), 2u);
    // Files refused at the drop come before those the intake refused, each by file name without
    // its folder.
    EXPECT_EQ(record.rejections[0].file, "p.peace");
    EXPECT_EQ(record.rejections[1].file, "c.txt");
    // The reason is kept without the full stop it was handed in with.
    EXPECT_EQ(record.rejections[1].reason, "The file holds no measurement points");

    std::vector<std::filesystem::path> more;
    MeasurementImport failed = startMeasurementImport({DragItem(ItemType::Measurement, "/in/d.txt")}, more);
    completeMeasurementImport(failed, intake(1, 1, 0, 1, false), {{"/in/d.txt", "The file holds no measurement points."}});
    EXPECT_EQ(measurementImportSummary(failed), "Imported 0/1 measurements; rejected 1.");
}

TEST(MeasurementImport, CountsWhatTheDropLeftOutAndEndsCleanly) {
    struct Case {
        const char* name;
        std::vector<DragItem> items;
        std::uint64_t total, rejected, paths;
        std::string summary;  // after an intake that imported every path
    };
    DragItem notice(ItemType::None, "");
    // The notice counts for its 88 and one more: with the 511 measurements that makes 600 in
    // total, 89 of them rejected.
    notice.count = 88;
    DragItem many(ItemType::Measurement, "/in/first.txt");
    std::vector<DragItem> six;
    for (int i = 0; i < 511; ++i) six.emplace_back(ItemType::Measurement, "/in/" + std::to_string(i) + ".txt");
    six.push_back(notice);
    const Case cases[] = {
        {"only other files",
         {DragItem(ItemType::OtherFile, "/in/x.bin"), DragItem(ItemType::AudioFile, "/in/y.wav")},
         2,
         2,
         0,
         "Imported 0/2 measurements; rejected 2."},
        {"a drop beyond the limit", six, 600, 89, 511,
         "Imported 511/600 measurements; rejected 89."},
        {"all taken", {many}, 1, 0, 1, "Imported 1/1 measurements."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::filesystem::path> paths;
        MeasurementImport record = startMeasurementImport(c.items, paths);
        EXPECT_EQ(record.total, c.total);
        EXPECT_EQ(record.rejected, c.rejected);
        EXPECT_EQ(paths.size(), c.paths);
        completeMeasurementImport(record, intake(paths.size(), paths.size(), paths.size(), 0, false));
        EXPECT_EQ(measurementImportSummary(record), c.summary);
        // With nothing processed by the intake, only the files rejected at the drop count: 2/2
        // gives 1, 89/600 about 0.148 and 0/1 gives 0.
        EXPECT_FLOAT_EQ(measurementImportFraction(record, intake(0, 0, 0, 0, false)),
                        static_cast<float>(c.rejected) / static_cast<float>(c.total));
    }
    MeasurementImport idle;
    completeMeasurementImport(idle, intake(3, 3, 3, 0, false));  // no batch: nothing counted
    EXPECT_EQ(idle.imported, 0u);
}

}  // namespace
}  // namespace zemb
