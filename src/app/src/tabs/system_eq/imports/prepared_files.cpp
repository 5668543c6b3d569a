// Dropped files read ahead of their import on the intake's worker, and the lookups through which
// the importers take what was read instead of reading the disk again on the UI thread.
#include <algorithm>
#include <utility>

#include "measurements/measurement_text.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "native_ui/drag_drop/file_intake_queue.hpp"
#include "platform/files.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"

namespace zemb::system_eq {

namespace {

constexpr std::uintmax_t kPreparedFileLimit = 67108864;  // 64 MiB

// The whole text of a file read on the UI thread (a file of an archive or one not read ahead),
// opened once and read within the limit: a name that turned into a FIFO or a device is refused,
// never waited on or read without end.
std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    platform::RegularFileOpening opening = platform::openRegularFile(path, true);
    if (opening.kind != platform::OpenedKind::RegularFile || opening.size > kPreparedFileLimit) return std::nullopt;
    platform::BoundedRead read = platform::readAtMost(opening.file, kPreparedFileLimit);
    if (read.tooLarge || !read.status) return std::nullopt;
    return std::move(read.bytes);
}

// No preset or measurement text holds a NUL byte or most other control bytes.
bool holdsBinaryBytes(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v';
    });
}

PresetTextFormat presetFormatFor(const std::string& extension) {
    return extension == ".peace" ? PresetTextFormat::Peace : PresetTextFormat::Auto;
}

}  // namespace

FileImports::FileImports(SystemEQTab& tabIn, std::function<void()> wakeIn) : tab(tabIn), wake(std::move(wakeIn)) {}

FileImports::~FileImports() = default;

void FileImports::waitForArchiveExtraction() {
    if (archiveImport) archiveImport->extraction.wait();
}

// Worker thread: reads only the opened file; touches nothing of the tab.
FileImports::PreparedDropFile FileImports::prepareDropFile(DragDrop::DroppedFile& file) {
    PreparedDropFile prepared;
    const std::filesystem::path& path = file.path();
    const std::string extension = lowercaseExtension(path);
    if (file.size() > kPreparedFileLimit) {
        prepared.tooLarge = true;
        return prepared;
    }
    const bool text = extension == ".txt" || extension == ".csv" || extension == ".peace";
    if (!text && extension != ".json") return prepared;
    // Read once, from the descriptor that was checked, for every reader below.
    std::string whyNot;
    const std::optional<std::string> bytes = file.read(kPreparedFileLimit, whyNot);
    if (!bytes) {
        // Grown past the limit since it was opened, or a read error: nothing is taken from it.
        prepared.unreadable = std::move(whyNot);
        return prepared;
    }
    if (text) {
        // The page reads only the preset read's errors: a measurement text draws a warning on each of
        // its lines, millions of them, made and freed for nothing.
        prepared.binary = holdsBinaryBytes(*bytes);
        if (prepared.binary) return prepared;
        prepared.preset = parsePresetText(*bytes, presetFormatFor(extension), PresetFindings::ErrorsOnly);
        if (extension == ".peace") return prepared;
        prepared.measurement = readMeasurementFileText(path, *bytes, {}, &prepared.measurementFailure);
    } else {
        prepared.isJson = true;
        prepared.profileDocument = parseProfileJson(path, *bytes, &prepared.jsonError);
    }
    return prepared;
}

const FileImports::PreparedDropFile* FileImports::findPreparedDropFile(const std::filesystem::path& path) const {
    const auto found = preparedDropFiles.find(path);
    return found == preparedDropFiles.end() ? nullptr : &found->second;
}

PresetImportResult FileImports::presetReadForPath(const std::filesystem::path& path, PresetTextFormat format) const {
    if (const PreparedDropFile* prepared = findPreparedDropFile(path)) {
        if (prepared->preset) return *prepared->preset;
        return {};
    }
    return parsePresetText(readWholeFile(path).value_or(std::string()), format);
}

std::string FileImports::preparedRefusal(const std::filesystem::path& path) const {
    const PreparedDropFile* prepared = findPreparedDropFile(path);
    if (prepared == nullptr) return {};
    if (prepared->tooLarge)
        return "the file is larger than " + std::to_string(kPreparedFileLimit / (1024 * 1024)) + " MB";
    if (prepared->binary) return "the file holds binary data, not a preset or measurement text";
    if (!prepared->unreadable.empty()) return "the file could not be read whole (" + prepared->unreadable + ")";
    return {};
}

std::shared_ptr<Measurement> FileImports::loadMeasurementCached(const std::filesystem::path& path) const {
    // A text file read ahead is not read again on the UI thread, whatever its readers found.
    if (const PreparedDropFile* prepared = findPreparedDropFile(path))
        if (prepared->measurement || prepared->preset || prepared->tooLarge || prepared->binary ||
            !prepared->unreadable.empty())
            return prepared->measurement;
    return loadMeasurementFileDefaults(path);
}

}  // namespace zemb::system_eq
