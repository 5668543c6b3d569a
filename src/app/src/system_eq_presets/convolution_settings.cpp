#include "system_eq_presets/text_helpers.hpp"
#include "system_eq_presets/convolution_settings.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <system_error>

#include "platform/files.hpp"
#include "storage/json_files.hpp"
#include "storage/response_reference.hpp"
#include "system_eq_presets/json_fields.hpp"

namespace zemb {

namespace {

constexpr std::string_view kDocumentName = "config.json convolution";

nlohmann::json& startingDocument() {
    static nlohmann::json document;
    return document;
}

// Element-by-element, case-sensitive comparison with / and \ as one separator.
std::filesystem::path normalFolder(const std::filesystem::path& path) {
    std::string text = path.generic_string();
    std::replace(text.begin(), text.end(), '\\', '/');
    std::filesystem::path p = std::filesystem::path(text).lexically_normal();
    std::string s = p.generic_string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return std::filesystem::path(s);
}

std::filesystem::path folderOf(const std::filesystem::path& file) {
    std::string text = file.generic_string();
    std::replace(text.begin(), text.end(), '\\', '/');
    return normalFolder(std::filesystem::path(text).parent_path());
}

}  // namespace

void addImportedConvolution(std::vector<std::string>& list, const std::string& text) {
    if (text.empty() || std::find(list.begin(), list.end(), text) != list.end()) return;
    list.push_back(text);
}

void readConvolutionSettings(const nlohmann::json& block, ConvolutionSettings& s) {
    if (!block.is_object()) return;
    lenientMember(block, "enabled", s.enabled, kDocumentName);
    lenientMember(block, "sourcePath", s.sourcePath, kDocumentName);
    lenientMember(block, "renderedPath", s.renderedPath, kDocumentName);
    lenientMember(block, "latencyMs", s.latencyMs, kDocumentName);
    lenientMember(block, "irLatencyMs", s.irLatencyMs, kDocumentName);
    lenientMember(block, "engineLatencyMs", s.engineLatencyMs, kDocumentName);
    lenientMember(block, "wet", s.wet, kDocumentName);
    lenientMember(block, "volumeDb", s.volumeDb, kDocumentName);
    lenientMember(block, "highPassHz", s.highPassHz, kDocumentName);
    lenientMember(block, "lowPassHz", s.lowPassHz, kDocumentName);
    lenientMember(block, "type", s.type, kDocumentName);
    lenientMember(block, "slopeIndex", s.slopeIndex, kDocumentName);
    lenientMember(block, "crossover", s.crossover, kDocumentName);
    lenientMember(block, "normalize", s.normalize, kDocumentName);
    lenientMember(block, "removePreLatency", s.removePreLatency, kDocumentName);
}

nlohmann::json writeConvolutionSettings(const ConvolutionSettings& s) {
    return {{"enabled", s.enabled},
            {"sourcePath", s.sourcePath},
            {"renderedPath", s.renderedPath},
            {"latencyMs", static_cast<double>(s.latencyMs)},
            {"irLatencyMs", static_cast<double>(s.irLatencyMs)},
            {"engineLatencyMs", static_cast<double>(s.engineLatencyMs)},
            {"wet", static_cast<double>(s.wet)},
            {"volumeDb", static_cast<double>(s.volumeDb)},
            {"highPassHz", static_cast<double>(s.highPassHz)},
            {"lowPassHz", static_cast<double>(s.lowPassHz)},
            {"type", s.type},
            {"slopeIndex", s.slopeIndex},
            {"crossover", s.crossover},
            {"normalize", s.normalize},
            {"removePreLatency", s.removePreLatency}};
}

bool hasConvolutionResponseExtension(const std::filesystem::path& path) {
    const std::string ext = lowerAscii(path.extension().string());
    static constexpr std::string_view kKnown[] = {".wav", ".flac", ".aiff", ".aif", ".caf",
                                                  ".ogg", ".opus", ".mp3",  ".m4a", ".wma"};
    return std::find(std::begin(kKnown), std::end(kKnown), ext) != std::end(kKnown);
}

std::vector<std::string> listConvolutionResponses(const std::vector<std::string>& imported,
                                                  const std::filesystem::path& responsesFolder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    std::filesystem::directory_iterator it(responsesFolder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code statusError;
        if (it->is_regular_file(statusError) && hasConvolutionResponseExtension(it->path()))
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return pathToUtf8(a.filename()) < pathToUtf8(b.filename()); });
    std::vector<std::string> out;
    for (const auto& file : files) addImportedConvolution(out, pathToUtf8(file));
    const std::filesystem::path folder =
        responsesFolder.empty() ? std::filesystem::path{} : normalFolder(responsesFolder);
    for (const std::string& entry : imported) {
        if (entry.empty()) continue;
        if (!folder.empty() && folderOf(utf8ToPath(entry)) == folder) continue;
        addImportedConvolution(out, entry);
    }
    return out;
}

namespace {

// Copies the opened source into a new file at `target` (never over an existing one), reading no
// more than the size it had when it was opened: a source that grows meanwhile is not copied (234).
platform::Status copyOpenedFile(platform::RegularFileOpening& source, const std::filesystem::path& target) {
    auto created = platform::createNewFile(target);
    if (!created) return created.status();
    std::uint8_t buffer[65536];
    std::uint64_t copied = 0;
    for (;;) {
        auto n = source.file.read(buffer);
        platform::Status status = n ? platform::Status::success() : n.status();
        if (status && *n != 0 && copied + *n > source.size)
            status = platform::Status::failure(platform::ERROR_MORE_DATA);
        if (status && *n != 0) status = created->write(std::span<const std::uint8_t>(buffer, *n));
        if (!status) {
            created->close();
            platform::deleteFile(target);
            return status;
        }
        if (*n == 0) return platform::Status::success();
        copied += *n;
    }
}

}  // namespace

std::filesystem::path importConvolutionFile(const std::filesystem::path& file,
                                            const std::filesystem::path& responsesFolder, std::string& error) {
    error.clear();
    if (folderOf(file) == normalFolder(responsesFolder)) return file;
    // Opened once and judged by the descriptor: a name swapped for a FIFO or a device after the
    // sound was checked is refused, never waited on or copied without end.
    platform::RegularFileOpening source = platform::openRegularFile(file, true);
    if (source.kind != platform::OpenedKind::RegularFile) {
        error = "The convolution file could not be read: " + pathToUtf8(file);
        return {};
    }
    std::error_code ec;
    std::filesystem::create_directories(responsesFolder, ec);
    std::filesystem::path candidate = responsesFolder / file.filename();
    for (int counter = 2;; ++counter) {
        std::error_code existsError;
        if (!std::filesystem::exists(candidate, existsError)) {
            const platform::Status copied = copyOpenedFile(source, candidate);
            if (copied) return candidate;
            error = "Could not copy the convolution file into your responses folder: " + copied.message;
            return {};
        }
        if (counter > 999) {
            error = "Too many responses share that name";
            return {};
        }
        candidate = responsesFolder / utf8ToPath(pathToUtf8(file.stem()) + " (" + std::to_string(counter) + ")" +
                                                 pathToUtf8(file.extension()));
    }
}

ConvolutionSettings startingConvolutionFromJson(const nlohmann::json& document,
                                                const std::filesystem::path& responsesFolder) {
    ConvolutionSettings s;
    if (!isValidResponseReference(document)) return s;
    s.enabled = false;
    s.crossover = true;
    s.normalize = true;
    s.removePreLatency = true;
    const std::string wanted = document.at("response").get<std::string>();
    for (const std::string& entry : listConvolutionResponses({}, responsesFolder)) {
        if (pathToUtf8(utf8ToPath(entry).stem()) == wanted) {
            s.sourcePath = entry;
            break;
        }
    }
    return s;
}

bool ConvolutionSettings::adoptStartingResponse(const nlohmann::json& document,
                                                const std::filesystem::path& responsesFolder) {
    if (!sourcePath.empty()) return false;
    const ConvolutionSettings starting = startingConvolutionFromJson(document, responsesFolder);
    if (starting.sourcePath.empty()) return false;
    sourcePath = starting.sourcePath;
    enabled = starting.enabled;
    crossover = starting.crossover;
    normalize = starting.normalize;
    removePreLatency = starting.removePreLatency;
    return true;
}

void setStartingConvolutionDefaults(nlohmann::json document) { startingDocument() = std::move(document); }

const nlohmann::json& startingConvolutionDefaults() { return startingDocument(); }

}  // namespace zemb
