// Dropped files read ahead of their import on the intake's worker, and the lookups through which
// the importers take what was read instead of reading the disk again on the UI thread.
#include <fstream>
#include <iterator>
#include <utility>

#include "measurements/measurement_text.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "native_ui/drag_drop/file_intake_queue.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"

namespace zemb::system_eq {

namespace {

constexpr std::uintmax_t kPreparedFileLimit = 67108864;  // 64 MiB

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), {}};
    return text;
}

}  // namespace

FileImports::FileImports(SystemEQTab& tabIn, std::function<void()> wakeIn) : tab(tabIn), wake(std::move(wakeIn)) {}

FileImports::~FileImports() = default;

void FileImports::waitForArchiveExtraction() {
    if (archiveImport && archiveImport->extraction.valid()) archiveImport->extraction.wait();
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
        prepared.text = readWholeFile(path);
        if (extension != ".peace")
            prepared.measurement = loadMeasurementFile(path, MeasurementReadOptions{}, &prepared.measurementFailure);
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

std::string FileImports::importTextForPath(const std::filesystem::path& path) const {
    if (const PreparedDropFile* prepared = findPreparedDropFile(path)) return prepared->text.value_or(std::string());
    return readWholeFile(path).value_or(std::string());
}

std::shared_ptr<Measurement> FileImports::loadMeasurementCached(const std::filesystem::path& path) const {
    if (const PreparedDropFile* prepared = findPreparedDropFile(path))
        if (prepared->measurement) return prepared->measurement;
    return loadMeasurementFileDefaults(path);
}

}  // namespace zemb::system_eq
