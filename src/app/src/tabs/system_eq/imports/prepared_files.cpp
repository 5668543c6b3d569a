// Dropped files read ahead of their import on the intake's worker, and the lookups through which
// the importers take what was read instead of reading the disk again on the UI thread.
#include <fstream>
#include <iterator>

#include "measurements/measurement_text.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"

namespace zemb {

namespace {

constexpr std::uintmax_t kPreparedFileLimit = 67108864;  // 64 MiB

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), {}};
    return text;
}

}  // namespace

// Worker thread: reads only the file system; touches nothing of the tab.
SystemEQTab::PreparedDropFile SystemEQTab::prepareDropFile(const std::filesystem::path& path) {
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

const SystemEQTab::PreparedDropFile* SystemEQTab::findPreparedDropFile(const std::filesystem::path& path) const {
    const auto found = preparedDropFiles.find(path);
    return found == preparedDropFiles.end() ? nullptr : &found->second;
}

std::string SystemEQTab::importTextForPath(const std::filesystem::path& path) const {
    if (const PreparedDropFile* prepared = findPreparedDropFile(path)) return prepared->text.value_or(std::string());
    return readWholeFile(path).value_or(std::string());
}

std::shared_ptr<Measurement> SystemEQTab::loadMeasurementCached(const std::filesystem::path& path) const {
    if (const PreparedDropFile* prepared = findPreparedDropFile(path))
        if (prepared->measurement) return prepared->measurement;
    return loadMeasurementFileDefaults(path);
}

}  // namespace zemb
