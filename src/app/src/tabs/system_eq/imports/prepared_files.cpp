// Dropped files read ahead of their import on the intake's worker, and the lookups through which
// the importers take what was read instead of reading the disk again on the UI thread.
#include <algorithm>
#include <fstream>
#include <utility>

#include "measurements/measurement_text.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "native_ui/drag_drop/file_intake_queue.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"

namespace zemb::system_eq {

namespace {

constexpr std::uintmax_t kPreparedFileLimit = 67108864;  // 64 MiB

// Sized once from the file's size: a text grown by doubling leaves every smaller copy freed behind
// it, and a large one freed in steps is what makes the allocator keep the memory afterwards.
std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    std::string text;
    if (!error) text.reserve(static_cast<std::size_t>(size));
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    return text;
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

// Worker thread: reads only the file system; touches nothing of the tab.
FileImports::PreparedDropFile FileImports::prepareDropFile(const std::filesystem::path& path) {
    PreparedDropFile prepared;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    const std::string extension = lowercaseExtension(path);
    if (!error && size > kPreparedFileLimit) {
        prepared.tooLarge = true;
        return prepared;
    }
    if (extension == ".txt" || extension == ".csv" || extension == ".peace") {
        // Read once for both readers. The page reads only the preset read's errors: a measurement
        // text draws a warning on each of its lines, millions of them, made and freed for nothing.
        const std::optional<std::string> text = readWholeFile(path);
        const std::string_view read = text ? std::string_view(*text) : std::string_view();
        prepared.binary = holdsBinaryBytes(read);
        if (prepared.binary) return prepared;
        prepared.preset = parsePresetText(read, presetFormatFor(extension), PresetFindings::ErrorsOnly);
        if (extension == ".peace") return prepared;
        // A file that could not be opened: the measurement reader says so in its words.
        prepared.measurement = text ? readMeasurementFileText(path, read, {}, &prepared.measurementFailure)
                                    : loadMeasurementFile(path, {}, &prepared.measurementFailure);
    } else if (extension == ".json") {
        prepared.isJson = true;
        prepared.profileDocument = readProfileJson(path, &prepared.jsonError);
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
    return {};
}

std::shared_ptr<Measurement> FileImports::loadMeasurementCached(const std::filesystem::path& path) const {
    // A text file read ahead is not read again on the UI thread, whatever its readers found.
    if (const PreparedDropFile* prepared = findPreparedDropFile(path))
        if (prepared->measurement || prepared->preset || prepared->tooLarge || prepared->binary)
            return prepared->measurement;
    return loadMeasurementFileDefaults(path);
}

}  // namespace zemb::system_eq
