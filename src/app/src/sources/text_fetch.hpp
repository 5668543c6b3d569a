#pragma once
// Public text over HTTPS for the measurement sources: the fetcher type the graph-database readers
// take, the standard fetcher with its fixed limits and disk cache (an unchanged text costs one
// conditional request), and the wrapper that makes a job's fetches cancellable.

#include "net/fetch_cancellation.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zemb {

struct TextFetchRequest {
    std::string url;
    std::string formBody;  // already URL-encoded; non-empty makes a form POST that bypasses the cache
    std::string referer;   // sent as Referer, and its origin as Origin
    FetchCancellation* cancellation = nullptr;  // not owned
    // PEM file of the authorities to trust in place of the system's; empty for the system's.
    std::string caFile;
};

struct TextFetchResult {
    std::string text;   // empty whenever `error` is set
    std::string error;  // an English sentence for the status line; empty on success
    std::int32_t httpStatus = 0;
    bool fromCache = false;  // a 304 answered from the disk cache
};

// Any callable of this form; calling an empty one raises std::bad_function_call.
using TextFetcher = std::function<TextFetchResult(const TextFetchRequest&)>;

// --- Fetching -------------------------------------------------------------------

// The standard fetcher; every failure is returned in `error`.
TextFetchResult fetchPublicTextRequest(const TextFetchRequest& request);
// A GET of `url` with nothing else set.
TextFetchResult fetchPublicText(const std::string& url);

// Wraps a fetcher so that the job's cancellation is passed to every request and a cancelled job
// raises std::runtime_error("Source acquisition cancelled") before and after each request;
// `progress` (may be empty) hears each address.
TextFetcher cancellableTextFetcher(std::shared_ptr<FetchCancellation> cancellation, TextFetcher fetcher,
                                   std::function<void(const std::string&)> progress);
// The same with a cancel test, asked only before each request.
TextFetcher cancellableTextFetcher(std::function<bool()> isCancelled, TextFetcher fetcher);

// --- The disk cache --------------------------------------------------------------

struct TextCacheEntry {
    std::string etag;
    std::string lastModified;
    std::filesystem::path bodyPath;
};

// The process-wide cache folder; empty (nothing cached) until set.
void setSourceFetchCacheDirectory(const std::filesystem::path& folder);
std::filesystem::path sourceFetchCacheDirectory();

// The cached validators and body file of a request's address, if any.
std::optional<TextCacheEntry> readTextCacheEntry(const std::filesystem::path& folder, const TextFetchRequest& request);
// The body file's content, or nothing when it cannot be opened.
std::optional<std::string> readCachedBody(const std::filesystem::path& bodyPath);
// Stores a successful response under the cache mutex, then prunes the folder.
void storeTextCacheEntry(const std::filesystem::path& folder, const TextFetchRequest& request, const std::string& etag,
                         const std::string& lastModified, const TextFetchResult& result);
// Writes `content` to `target` + ".tmp" and renames it over `target`.
bool replaceCacheFile(const std::filesystem::path& target, const std::string& content);

}  // namespace zemb
