/*
 * Brings measurements into the library folder along two routes: dropped files, which are parsed
 * and rewritten, and finished curves handed over by a caller, which are checked and written
 * directly. A drop is sorted first, and its outside files go to the host. A submitted batch then
 * passes through three callbacks: prepare reads and writes on the worker, commit records each
 * result on the UI thread, and report closes the batch. Commit and report share notes_ and
 * libraryFilesChanged_, so the folder is reconciled once per batch and not once per file.
 */
#include "tabs/measurements/intake/measurement_intake.hpp"

#include "logging/logger.hpp"
#include "measurements/measurement_text.hpp"
#include "measurements/registry_rig_services.hpp"
#include "measurements/source_preparation.hpp"
#include "storage/json_files.hpp"
#include "tabs/measurements/downloads/download_jobs.hpp"
#include "tabs/measurements/downloads/library_file_naming.hpp"
#include "tabs/measurements/frame/text_utilities.hpp"

#include <algorithm>
#include <utility>
#include <cmath>
#include <exception>
#include <fstream>
#include <system_error>

namespace zemb {

namespace {

// A curve worth keeping: at least two points, finite, 10 Hz to 25 kHz, strictly increasing.
bool isSavableCurve(const Measurement& m) {
    // The equal-size test must come first, because the loop indexes levelsDb with positions taken
    // from frequencies.
    if (m.frequencies.size() < 2 || m.frequencies.size() != m.levelsDb.size()) return false;
    for (std::size_t i = 0; i < m.frequencies.size(); ++i) {
        const float f = m.frequencies[i];
        if (!std::isfinite(f) || !std::isfinite(m.levelsDb[i]) || f < 10.0f || f > 25000.0f) return false;
        // Equal neighbours fail as well: 100, 200, 200 is refused at i = 2.
        if (i > 0 && !(f > m.frequencies[i - 1])) return false;
    }
    return true;
}

// A dropped value as a path; text that is not UTF-8 gives a path that belongs nowhere.
std::filesystem::path pathOfItem(const std::string& value) {
    // Catching here keeps one badly encoded item from ending the loop over the whole drop.
    try {
        return utf8ToPath(value);
    } catch (const std::system_error&) {
        return std::filesystem::path(value);
    }
}

}  // namespace

// Runs on the worker, so it works only from its arguments and never asks the host. A result with a
// null measurement is still a success: the file was already in place, and commit then has no
// source to record.
std::optional<CopiedMeasurement> copyDroppedMeasurement(DragDrop::DroppedFile& dropped,
                                                        const std::filesystem::path& libraryFolder,
                                                        const std::vector<std::filesystem::path>& alreadyInLibrary,
                                                        std::string& whyNot) {
    const std::filesystem::path& file = dropped.path();
    if (!isMeasurementFilePath(file)) {
        whyNot = "not a measurement file (.txt or .csv)";
        return std::nullopt;
    }
    // An exact comparison is enough, since the list was built from the paths of this same batch.
    if (std::find(alreadyInLibrary.begin(), alreadyInLibrary.end(), file) != alreadyInLibrary.end())
        return CopiedMeasurement{file, nullptr};
    const std::optional<std::string> dropText = dropped.read(MeasurementIntake::kMaxDroppedFileBytes, whyNot);
    if (!dropText) return std::nullopt;
    // A refusal carries the reader's own sentence, which says what in the text it could not take.
    const std::shared_ptr<Measurement> measurement =
        readMeasurementFileText(file, *dropText, MeasurementReadOptions{}, &whyNot);
    if (!measurement) return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(libraryFolder, ec);
    const std::filesystem::path target = uniqueFilePath(libraryFolder, file);
    // This compares the files themselves, not their spelling. If the target were the dropped file,
    // writing would replace the user's original, so it is taken as it stands. With the error code
    // overload, a target that does not exist gives false instead of an exception.
    if (std::filesystem::equivalent(file, target, ec)) return CopiedMeasurement{target, nullptr};
    std::string text;
    try {
        // The second argument is true only when the measurement has right-channel levels.
        text = writeMeasurementText(*measurement, !measurement->rightLevelsDb.empty());
    } catch (const std::exception& error) {
        whyNot = std::string("cannot be written: ") + error.what();
        return std::nullopt;
    }
    std::string error;
    if (!writeTextFile(target, text, error)) {
        whyNot = "cannot be written into the library: " + error;
        return std::nullopt;
    }
    return CopiedMeasurement{target, measurement};
}

// The host is kept by reference and used by the batch callbacks, so it must outlive this object.
MeasurementIntake::MeasurementIntake(MeasurementIntakeHost& host, std::function<void()> wake)
    : host_(host), queue_(std::move(wake)) {}

// Asks the host anew on each call, so the answer follows the current entries. The worker gets a
// list prepared in advance instead.
bool MeasurementIntake::isLibraryPath(const std::filesystem::path& path) const {
    return isLibraryFile(host_.libraryEntries(), host_.libraryFolder(), path);
}

void MeasurementIntake::submitMeasurementFiles(std::vector<std::filesystem::path> files,
                                               std::function<void(const DragDrop::IntakeProgress&)> progress) {
    // Library membership is settled here, on the UI thread, because the entries may change while
    // the worker reads. Only paths of this batch are kept, each once.
    std::vector<std::filesystem::path> inLibrary;
    for (const std::filesystem::path& file : files)
        if (isLibraryPath(file) && std::find(inLibrary.begin(), inLibrary.end(), file) == inLibrary.end())
            inLibrary.push_back(file);
    // Captures the folder and the list by value and not this, so the worker shares no state with
    // the UI thread.
    auto prepare = [folder = host_.libraryFolder(), inLibrary = std::move(inLibrary)](DragDrop::DroppedFile& file,
                                                                                      std::string& whyNot) {
        return copyDroppedMeasurement(file, folder, inLibrary, whyNot);
    };
    // A file already in the library has no measurement and skips the first two steps, but it still
    // sets the flag, so the reconciliation can list it.
    auto commit = [this](const std::filesystem::path& file, CopiedMeasurement&& copied) {
        if (copied.measurement) rememberMeasurementSource(host_.sourceRegistry(), copied.path, *copied.measurement);
        if (copied.measurement && copied.measurement->droppedLines > 0) {
            const std::uint32_t count = copied.measurement->droppedLines;
            notes_.push_back({file, "dropped " + std::to_string(count) + (count == 1 ? " line" : " lines") +
                                        " with text where numbers belong"});
        }
        libraryFilesChanged_ = true;
        return true;
    };
    // Collects the rejections first, so lastRejections_ describes this batch by the time progress
    // is called.
    auto report = [this, progress = std::move(progress)](const DragDrop::IntakeProgress& final) {
        lastRejections_ = queue_.takeRejections();
        for (const IntakeRejection& rejection : lastRejections_)
            logging::write(LogLevel::Warn, "Measurements",
                           "Skipped " + pathToUtf8(rejection.file) + ": " + rejection.reason);
        // The exchange leaves notes_ empty, so the next batch does not log these notes again.
        for (const IntakeRejection& note : std::exchange(notes_, {}))
            logging::write(LogLevel::Warn, "Measurements", "Imported " + pathToUtf8(note.file) + " but " + note.reason);
        // A batch whose files were all refused leaves the flag false and skips the reconciliation.
        if (libraryFilesChanged_) {
            libraryFilesChanged_ = false;
            host_.reconcileLibrary();
        }
        // Comes last, so the listener finds the library already reconciled.
        if (progress) progress(final);
    };
    queue_.submit(std::move(files), std::move(prepare), std::move(commit), std::move(report), kMaxDroppedFileBytes);
}

void MeasurementIntake::addDroppedMeasurements(const std::vector<DragDrop::DragItem>& items) {
    std::vector<DragDrop::DragItem> outside;
    for (const DragDrop::DragItem& item : items) {
        // The text after the prefix is an entry id, not a path. Such an item never reaches the
        // path test below, even when its id is unknown or its entry is already installed.
        if (item.value.starts_with(kPendingMeasurementPrefix)) {
            const std::string id = item.value.substr(kPendingMeasurementPrefix.size());
            const auto& entries = host_.libraryEntries();
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].id != id) continue;
                if (!entries[i].installed) host_.queueDownload(static_cast<int>(i), true);
                // Ids are matched once. Stopping here also means entries is not read again after
                // queueDownload, which may change the list.
                break;
            }
            continue;
        }
        if (!isLibraryPath(pathOfItem(item.value))) outside.push_back(item);
    }
    if (!outside.empty()) host_.handOverMeasurementFiles(outside);
}

std::optional<std::filesystem::path> MeasurementIntake::saveMeasurementToLibrary(const Measurement& measurement,
                                                                                 std::string_view name,
                                                                                 bool markAsAuthored) {
    // Checked before the folder is touched, so a refused curve leaves nothing on disk.
    if (!isSavableCurve(measurement)) return std::nullopt;
    const std::filesystem::path folder = host_.libraryFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::nullopt;
    const std::filesystem::path target = uniqueFilePath(folder, safeFileName(std::string(name)) + ".txt");
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return std::nullopt;
    // The label goes on a copy, which leaves the caller's measurement unchanged.
    Measurement copy = measurement;
    if (markAsAuthored) markAuthored(copy);
    bool written = false;
    try {
        out << writeMeasurementText(copy, !copy.rightLevelsDb.empty());
        // Buffered text may fail only when it is pushed out, for example on a full disk, so the
        // stream is flushed before its state is tested.
        out.flush();
        written = static_cast<bool>(out);
    } catch (const std::exception&) {
        written = false;
    }
    // Closed before the removal below, because Windows does not normally delete a file that is
    // still open.
    out.close();
    if (!written) {
        // A partly written file must not stay, or a later reconciliation could list it as a
        // measurement.
        std::filesystem::remove(target, ec);
        return std::nullopt;
    }
    // The path is returned only once the library has taken in the folder. When that fails, the
    // written file stays on disk.
    if (!host_.reconcileLibrary()) return std::nullopt;
    host_.setStatus("Saved " + pathToUtf8(target.filename()));
    return target;
}

}  // namespace zemb
