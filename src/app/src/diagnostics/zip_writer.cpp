#include "diagnostics/zip_writer.hpp"

#include "diagnostics/crash_handler.hpp"
#include "diagnostics/zip_stream_writer.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

#include <algorithm>
#include <fstream>
#include <set>

namespace zemb {

namespace {

constexpr std::string_view kSummaryEntry = "summary.txt";
constexpr std::string_view kSkippedEntry = "skipped.txt";
// Keeps every size within the 32-bit fields and the entry count within the 16-bit fields.
constexpr std::uint64_t kSizeCap = 4026531840ull;
constexpr std::uint64_t kEntryCap = 59999;

}  // namespace

// =============================================================================================
// Files
// =============================================================================================

bool readWholeFile(const std::filesystem::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.clear();
    // Room for the size measured now, so that a large file is not copied as the text grows; a
    // file that changes meanwhile is read as it is.
    std::error_code sizeError;
    if (const auto size = std::filesystem::file_size(path, sizeError); !sizeError) bytes.reserve(size);
    char piece[65536];
    while (in.read(piece, sizeof piece) || in.gcount() > 0) bytes.append(piece, static_cast<std::size_t>(in.gcount()));
    return !in.bad();
}

bool isSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    const bool same = std::filesystem::equivalent(a, b, ec);
    return !ec && same;
}

// =============================================================================================
// The archive
// =============================================================================================

namespace {

bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

// The regular files under the folder, sorted by path, leaving out the archive being written and
// an earlier one at its final name. Links are kept only when they stay inside the folder; the
// others are named in `outside`.
std::vector<std::filesystem::path> collectFiles(const std::filesystem::path& folder,
                                                const std::filesystem::path& zipPath,
                                                const std::filesystem::path& partPath,
                                                std::vector<std::filesystem::path>& outside) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    const auto root = std::filesystem::canonical(folder, ec);
    if (ec) return files;
    std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::none, ec);
    for (const std::filesystem::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const auto& path = it->path();
        std::error_code statusError;
        if (!std::filesystem::is_regular_file(path, statusError) || isSameFile(path, zipPath) ||
            isSameFile(path, partPath))
            continue;
        if (it->is_symlink(statusError)) {
            const auto target = std::filesystem::canonical(path, statusError);
            if (statusError || !isInside(target, root)) {
                outside.push_back(path);
                continue;
            }
        }
        files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string entryNameOf(const ZipFolderSource& source, const std::filesystem::path& file) {
    std::string relative = file.lexically_relative(source.folder).generic_string();
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return source.prefix + "/" + relative;
}

// The archive is written under this name beside its final one and moved there when whole, so a
// failure never leaves a broken bundle or destroys an earlier one.
std::filesystem::path partPathOf(const std::filesystem::path& zipPath) {
    std::filesystem::path part = zipPath;
    part += "." + std::to_string(platform::currentProcessId()) + ".part";
    return part;
}

}  // namespace

namespace diagnostics {

ZipArchiveResult writeZipArchive(const std::filesystem::path& zipPath, const std::vector<ZipFolderSource>& sources,
                                 std::string_view summary, const ZipSizeLimits& limits) {
    ZipArchiveResult result;
    std::error_code ec;
    if (zipPath.has_parent_path()) std::filesystem::create_directories(zipPath.parent_path(), ec);

    const std::filesystem::path partPath = partPathOf(zipPath);
    std::ofstream stream(partPath, std::ios::binary | std::ios::trunc);
    if (!stream) {
        result.error = "could not create the file";
        return result;
    }
    const auto fail = [&] {
        stream.close();
        (void)platform::deleteFile(partPath);
        result.error = "could not write the file";
        return result;
    };
    ZipWriter writer(stream);
    bool complete = writer.addEntry(std::string(kSummaryEntry), std::string(summary));
    std::set<std::string> names = {std::string(kSummaryEntry), std::string(kSkippedEntry)};
    const std::uint64_t perFile = std::min(limits.perFileBytes, kSizeCap);
    const std::uint64_t total = std::min(limits.totalBytes, kSizeCap);

    for (const auto& source : sources) {
        std::error_code statusError;
        if (!std::filesystem::is_directory(source.folder, statusError)) continue;
        std::vector<std::filesystem::path> outside;
        const auto files = collectFiles(source.folder, zipPath, partPath, outside);
        for (const auto& link : outside)
            result.skipped.push_back(entryNameOf(source, link) + ": link to a file outside the folder");
        for (const auto& file : files) {
            const std::string name = entryNameOf(source, file);
            std::error_code sizeError;
            const auto size = static_cast<std::uint64_t>(std::filesystem::file_size(file, sizeError));
            if (sizeError) {
                result.skipped.push_back(name + ": unreadable");
                continue;
            }
            if (size > perFile) {
                result.skipped.push_back(name + ": " + std::to_string(size) + " bytes, over the limit");
                continue;
            }
            if (result.bytesAdded + size > total || result.filesAdded + 2 > kEntryCap) {
                result.skipped.push_back(name + ": archive full");
                continue;
            }
            // Two files whose names differ only by "\" against "/" would give one entry name twice.
            if (names.count(name) != 0) {
                result.skipped.push_back(name + ": name already in the archive");
                continue;
            }
            std::string bytes;
            if (!readWholeFile(file, bytes)) {
                result.skipped.push_back(name + ": could not be opened");
                continue;
            }
            if (file.extension() == ".dmp") CrashHandler::slimMinidump(bytes);
            if (!writer.addEntry(name, bytes)) return fail();
            names.insert(name);
            result.filesAdded += 1;
            result.bytesAdded += bytes.size();
        }
    }

    if (!result.skipped.empty()) {
        std::string list = "These files were not added:\n";
        for (const auto& text : result.skipped) list += "  " + text + "\n";
        complete = writer.addEntry(std::string(kSkippedEntry), list) && complete;
    }
    if (!writer.finish() || !complete) return fail();
    stream.close();
    if (stream.fail() || !platform::moveFile(partPath, zipPath, {.replaceExisting = true})) return fail();
    result.ok = true;
    return result;
}

}  // namespace diagnostics
}  // namespace zemb
