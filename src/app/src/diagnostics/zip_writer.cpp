#include "diagnostics/zip_writer.hpp"

#include "diagnostics/crash_handler.hpp"

#include "platform/zip_library.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>

namespace zemb {

namespace {

constexpr std::string_view kSummaryEntry = "summary.txt";
constexpr std::string_view kSkippedEntry = "skipped.txt";
// Keeps every size within the 32-bit fields and the entry count within the 16-bit fields.
constexpr std::uint64_t kSizeCap = 4026531840ull;
constexpr std::uint64_t kEntryCap = 59999;
constexpr zip_uint32_t kDeflateLevel = 6;

// The bytes of one entry, handed to libzip when it writes that entry. A folder file is read
// whole when it is checked, so a file that changes afterwards (a rotating log) is written as it
// was read and can no longer fail the archive.
struct EntrySource {
    std::uint64_t size = 0;
    std::time_t time = 0;
    std::string bytes;
    std::size_t position = 0;
    zip_error_t error{};
};

zip_int64_t entrySourceCallback(void* context, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* source = static_cast<EntrySource*>(context);
    // Only libzip calls this, so the library is open.
    const platform::ZipLibrary& zip = *platform::zipLibrary();
    switch (command) {
        case ZIP_SOURCE_OPEN:
            source->position = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const std::size_t count =
                std::min<std::size_t>(static_cast<std::size_t>(length), source->bytes.size() - source->position);
            if (count > 0) std::memcpy(data, source->bytes.data() + source->position, count);
            source->position += count;
            return static_cast<zip_int64_t>(count);
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = static_cast<zip_stat_t*>(data);
            zip.stat_init(stat);
            stat->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            stat->size = source->size;
            stat->mtime = source->time;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return zip.error_to_data(&source->error, data, length);
        case ZIP_SOURCE_FREE:
            zip.error_fini(&source->error);
            delete source;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip.source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default: zip.error_set(&source->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

// The archive being written; discarded (nothing on disk) unless it is closed successfully.
class Archive {
public:
    Archive(const platform::ZipLibrary& zip, const std::filesystem::path& path) : zip_(zip) {
        int error = 0;
        archive_ = zip_.open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        time_ = std::time(nullptr);
    }
    ~Archive() {
        if (archive_ != nullptr) zip_.discard(archive_);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    bool opened() const { return archive_ != nullptr; }

    // False when the name is already in the archive or libzip refuses the entry.
    bool add(const std::string& name, std::unique_ptr<EntrySource> entry) {
        entry->time = time_;
        zip_.error_init(&entry->error);
        const bool empty = entry->size == 0;
        zip_source_t* source = zip_.source_function(archive_, entrySourceCallback, entry.get());
        if (source == nullptr) return false;
        entry.release();  // the source owns it from here and frees it with itself
        const zip_int64_t index = zip_.file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_.source_free(source);
            return false;
        }
        const auto at = static_cast<zip_uint64_t>(index);
        if (zip_.set_file_compression(archive_, at, empty ? ZIP_CM_STORE : ZIP_CM_DEFLATE, empty ? 0 : kDeflateLevel) ==
                0 &&
            zip_.file_set_mtime(archive_, at, time_, 0) == 0)
            return true;
        zip_.delete_(archive_, at);
        return false;
    }

    bool addText(std::string_view name, std::string_view text) {
        auto entry = std::make_unique<EntrySource>();
        entry->bytes.assign(text);
        entry->size = entry->bytes.size();
        return add(std::string(name), std::move(entry));
    }

    // Writes the archive; on failure `error` is the result's text.
    bool close(std::string& error) {
        if (zip_.close(archive_) == 0) {
            archive_ = nullptr;
            return true;
        }
        const int code = zip_.error_code_zip(zip_.get_error(archive_));
        error = code == ZIP_ER_TMPOPEN ? "could not create the file" : "could not write the file";
        return false;
    }

private:
    const platform::ZipLibrary& zip_;
    zip_t* archive_ = nullptr;
    std::time_t time_ = 0;
};

}  // namespace

// =============================================================================================
// Files
// =============================================================================================

bool readWholeFile(const std::filesystem::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

// The regular files under the folder, sorted by path. Links are kept only when they stay
// inside the folder; the others are named in `outside`.
std::vector<std::filesystem::path> collectFiles(const std::filesystem::path& folder,
                                                const std::filesystem::path& zipPath,
                                                std::vector<std::filesystem::path>& outside) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    const auto root = std::filesystem::canonical(folder, ec);
    if (ec) return files;
    std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::none, ec);
    for (const std::filesystem::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const auto& path = it->path();
        std::error_code statusError;
        if (!std::filesystem::is_regular_file(path, statusError) || isSameFile(path, zipPath)) continue;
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

}  // namespace

namespace diagnostics {

ZipArchiveResult writeZipArchive(const std::filesystem::path& zipPath, const std::vector<ZipFolderSource>& sources,
                                 std::string_view summary, const ZipSizeLimits& limits) {
    ZipArchiveResult result;
    std::error_code ec;
    if (zipPath.has_parent_path()) std::filesystem::create_directories(zipPath.parent_path(), ec);

    const platform::ZipLibrary* zip = platform::zipLibrary();
    if (zip == nullptr) {
        result.error = platform::zipLibraryProblem();
        return result;
    }
    Archive archive(*zip, zipPath);
    if (!archive.opened()) {
        result.error = "could not create the file";
        return result;
    }
    bool complete = archive.addText(kSummaryEntry, summary);
    const std::uint64_t perFile = std::min(limits.perFileBytes, kSizeCap);
    const std::uint64_t total = std::min(limits.totalBytes, kSizeCap);

    for (const auto& source : sources) {
        std::error_code statusError;
        if (!std::filesystem::is_directory(source.folder, statusError)) continue;
        std::vector<std::filesystem::path> outside;
        const auto files = collectFiles(source.folder, zipPath, outside);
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
            auto entry = std::make_unique<EntrySource>();
            if (!readWholeFile(file, entry->bytes)) {
                result.skipped.push_back(name + ": could not be opened");
                continue;
            }
            if (file.extension() == ".dmp") CrashHandler::slimMinidump(entry->bytes);
            entry->size = entry->bytes.size();
            const std::uint64_t length = entry->size;
            if (!archive.add(name, std::move(entry))) {
                // Two files whose names differ only by "\" against "/" would share one entry.
                result.skipped.push_back(name + ": name already in the archive");
                continue;
            }
            result.filesAdded += 1;
            result.bytesAdded += length;
        }
    }

    if (!result.skipped.empty()) {
        std::string list = "These files were not added:\n";
        for (const auto& text : result.skipped) list += "  " + text + "\n";
        complete = archive.addText(kSkippedEntry, list) && complete;
    }
    if (!complete) {
        result.error = "could not write the file";
        return result;
    }
    if (!archive.close(result.error)) return result;
    result.ok = true;
    return result;
}

}  // namespace diagnostics
}  // namespace zemb
