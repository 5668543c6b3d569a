#pragma once
// How measurements enter the Measurements tab's library folder besides downloads: dropped files,
// read on the intake queue's worker and rewritten in the program's measurement text format, and
// measurements other tabs hand over to be saved. Every file lands in the library folder itself,
// where the tab's reconciliation with the folder lists it.
//
// Thread ownership: the UI thread; only the queue's prepare step runs on its worker, with copies.
#include "measurements/measurement.hpp"
#include "measurements/measurement_library.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "sources/source_registry_store.hpp"
#include "native_ui/drag_drop/file_intake_queue.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

// What reading one dropped file gave: the file in the library (the dropped file itself when it
// already lies there) and the measurement written, empty when nothing was written.
struct CopiedMeasurement {
    std::filesystem::path path;
    std::shared_ptr<Measurement> measurement;
};

// The tab's queue of dropped files, read on its worker into the library folder.
using FileIntakeQueue = DragDrop::FileIntakeQueue<CopiedMeasurement>;

// What the intake needs of the Measurements tab that holds it.
class MeasurementIntakeHost {
public:
    virtual ~MeasurementIntakeHost() = default;
    virtual const std::vector<MeasurementLibraryEntry>& libraryEntries() const = 0;
    virtual std::filesystem::path libraryFolder() const = 0;
    // The source registry that remembers where saved measurements came from.
    virtual SourceRegistryStore& sourceRegistry() = 0;
    // Brings the entries in line with the files of the library folder; false when it failed.
    virtual bool reconcileLibrary() = 0;
    // The tab's status line.
    virtual void setStatus(std::string text) = 0;
    // Queues a download of the entry at `index` (an install when `install`); false when refused.
    virtual bool queueDownload(int index, bool install) = 0;
    // Hands dropped files to the application's measurement-file batch handler, when it set one.
    virtual void handOverMeasurementFiles(const std::vector<DragDrop::DragItem>& items) = 0;
};

class MeasurementIntake {
public:
    // The largest dropped file read; larger ones are refused before reading.
    static constexpr std::uint64_t kMaxDroppedFileBytes = 64ull * 1024 * 1024;

    // `wake` ends the frame loop's wait; the intake queue's worker calls it after every file.
    MeasurementIntake(MeasurementIntakeHost& host, std::function<void()> wake);

    // The queue the application drains once a frame while an import it started is in progress.
    FileIntakeQueue& queue() { return queue_; }
    // The files the last finished batch skipped, with the reasons.
    const std::vector<IntakeRejection>& lastRejections() const { return lastRejections_; }

    // True when the path is an installed entry's file or lies inside the library folder.
    bool isLibraryPath(const std::filesystem::path& path) const;

    // Reads the files into the library in the background; `progress` hears the batch's final report.
    void submitMeasurementFiles(std::vector<std::filesystem::path> files,
                                std::function<void(const DragDrop::IntakeProgress&)> progress);
    // A drop on the local list: pending entries are queued for installation, files from outside
    // the library go to the application's batch handler as one batch.
    void addDroppedMeasurements(const std::vector<DragDrop::DragItem>& items);
    // Writes a copy of the measurement as "<name>.txt" (numbered when taken) into the library
    // folder; nothing for a curve that is not a valid response or a file that cannot be written.
    // `markAuthored` labels the copy as the user's own result. Throws the filesystem error of a
    // failing existence test.
    std::optional<std::filesystem::path> saveMeasurementToLibrary(const Measurement& measurement, std::string_view name,
                                                                  bool markAuthored);

private:
    MeasurementIntakeHost& host_;
    bool libraryFilesChanged_ = false;
    std::vector<IntakeRejection> lastRejections_;
    std::vector<IntakeRejection> notes_;  // files of the batch being read that lost lines, for the log
    FileIntakeQueue queue_;  // last: its worker stops before the rest goes
};

// The worker's reading of one dropped file (see MeasurementIntake::submitMeasurementFiles):
// files already in the library (`alreadyInLibrary`) are taken as they are, others are parsed and
// rewritten under their own file name into `libraryFolder`. What is parsed is read from the
// file the intake opened.
std::optional<CopiedMeasurement> copyDroppedMeasurement(DragDrop::DroppedFile& dropped,
                                                        const std::filesystem::path& libraryFolder,
                                                        const std::vector<std::filesystem::path>& alreadyInLibrary,
                                                        std::string& whyNot);

}  // namespace zemb
