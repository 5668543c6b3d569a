// The disk cache of public texts: two files per address (body and validators), written by
// rename so that lock-free readers see whole files, bounded by pruning oldest first.
#include "sources/source_identity.hpp"
#include "sources/text_fetch.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace zemb {

namespace {

constexpr std::uintmax_t kCacheLimitBytes = 67'108'864;   // 64 MiB
constexpr std::uintmax_t kCachePrunedBytes = 50'331'648;  // 48 MiB

struct CacheFolder {
    std::mutex lock;
    std::filesystem::path folder;
};

CacheFolder& cacheFolder() {
    static auto* holder = new CacheFolder;
    return *holder;
}

std::filesystem::path bodyFile(const std::filesystem::path& folder, const std::string& url) {
    return folder / (fnv1a64Hex(url) + ".body");
}

std::filesystem::path metadataFile(const std::filesystem::path& folder, const std::string& url) {
    return folder / (fnv1a64Hex(url) + ".json");
}

std::string stringMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

void pruneCacheFolder(const std::filesystem::path& folder) {
    struct CachedFile {
        std::filesystem::path path;
        std::uintmax_t size;
        std::filesystem::file_time_type written;
    };
    std::vector<CachedFile> files;
    std::uintmax_t total = 0;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        std::error_code ec;
        if (!item.is_regular_file(ec) || ec) continue;
        const std::uintmax_t size = item.file_size(ec);
        if (ec) continue;
        const auto written = item.last_write_time(ec);
        if (ec) continue;
        files.push_back({item.path(), size, written});
        total += size;
    }
    if (total <= kCacheLimitBytes) return;
    std::sort(files.begin(), files.end(),
              [](const CachedFile& a, const CachedFile& b) { return a.written < b.written; });
    for (const CachedFile& file : files) {
        if (total <= kCachePrunedBytes) break;
        std::error_code ignored;
        std::filesystem::remove(file.path, ignored);
        total -= file.size;
    }
}

}  // namespace

void setSourceFetchCacheDirectory(const std::filesystem::path& folder) {
    std::lock_guard guard(cacheFolder().lock);
    cacheFolder().folder = folder;
}

std::filesystem::path sourceFetchCacheDirectory() {
    std::lock_guard guard(cacheFolder().lock);
    return cacheFolder().folder;
}

std::optional<TextCacheEntry> readTextCacheEntry(const std::filesystem::path& folder, const TextFetchRequest& request) {
    if (folder.empty()) return std::nullopt;
    std::ifstream in(metadataFile(folder, request.url), std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const nlohmann::json metadata = nlohmann::json::parse(text, nullptr, false);
    // Another address with the same hash, or a damaged file, is not ours.
    if (!metadata.is_object() || stringMember(metadata, "url") != request.url) return std::nullopt;
    TextCacheEntry entry{stringMember(metadata, "etag"), stringMember(metadata, "lastModified"),
                         bodyFile(folder, request.url)};
    if (entry.etag.empty() && entry.lastModified.empty()) return std::nullopt;
    if (!std::filesystem::is_regular_file(entry.bodyPath)) return std::nullopt;
    return entry;
}

std::optional<std::string> readCachedBody(const std::filesystem::path& bodyPath) {
    std::ifstream in(bodyPath, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool replaceCacheFile(const std::filesystem::path& target, const std::string& content) {
    std::filesystem::path pending = target;
    pending += ".tmp";
    {
        std::ofstream out(pending, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(pending, target, ec);
    return !ec;
}

void storeTextCacheEntry(const std::filesystem::path& folder, const TextFetchRequest& request, const std::string& etag,
                         const std::string& lastModified, const TextFetchResult& result) {
    if (folder.empty() || (etag.empty() && lastModified.empty())) return;
    std::lock_guard guard(cacheFolder().lock);
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    if (!replaceCacheFile(bodyFile(folder, request.url), result.text)) return;
    nlohmann::ordered_json metadata;
    metadata["etag"] = etag;
    metadata["lastModified"] = lastModified;
    metadata["url"] = request.url;
    replaceCacheFile(metadataFile(folder, request.url), metadata.dump());
    pruneCacheFolder(folder);
}

}  // namespace zemb
