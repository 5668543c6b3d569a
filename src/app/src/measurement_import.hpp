#pragma once
// The application's record of one batch of dropped measurement files read into the library: what
// a drop counts at once, the progress line shown every frame while the intake reads, and the
// summary once the batch ends. UI thread only.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "logging/file_rejections.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "native_ui/drag_drop/intake_progress.hpp"
#include "native_ui/drag_drop/intake_rejection.hpp"

namespace zemb {

struct MeasurementImport {
    std::uint64_t done = 0;      // settled so far; the total once the batch ended
    std::uint64_t total = 0;     // counted when the batch was queued
    std::uint64_t imported = 0;  // known when the batch ends
    std::uint64_t rejected = 0;  // left out at the drop, plus those that failed
    bool inProgress = false;
    std::vector<FileRejection> rejections;  // every file left out that has a name, with its reason (logged)
};

// Starts a batch: every item stands for 1 + its `count` files; measurement items give their path
// (the files beyond the drop limit they stand for are rejected), any other item is rejected.
MeasurementImport startMeasurementImport(const std::vector<DragDrop::DragItem>& items,
                                         std::vector<std::filesystem::path>& paths);
// The intake's completion of the batch, with the files it left out; they are logged.
void completeMeasurementImport(MeasurementImport& record, const DragDrop::IntakeProgress& progress,
                               const std::vector<IntakeRejection>& rejections = {});
// "Importing measurements 3/10", then ": " and the current file's name when there is one.
std::string measurementImportProgressText(const MeasurementImport& record, const DragDrop::IntakeProgress& progress);
float measurementImportFraction(const MeasurementImport& record, const DragDrop::IntakeProgress& progress);
// "Imported 8/10 measurements; rejected 2." or, when none was rejected, "Imported 10/10 measurements.".
std::string measurementImportSummary(const MeasurementImport& record);

}  // namespace zemb
