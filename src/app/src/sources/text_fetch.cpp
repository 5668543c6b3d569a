#include "sources/text_fetch.hpp"

#include "net/https_request.hpp"

#include <stdexcept>

namespace zemb {

namespace {

constexpr const char* kUserAgent = "Zembroline source calibration";
constexpr std::uint64_t kMaxResponseBytes = 16'777'216;
constexpr std::int64_t kTimeLimitSeconds = 30;
constexpr std::size_t kMaxFormBytes = 65'536;
constexpr const char* kCancelled = "Source acquisition cancelled";

// The referer up to the first "/" behind "https://", or all of it.
std::string originOf(const std::string& referer) {
    if (referer.size() <= 8) return referer;
    const std::size_t slash = referer.find('/', 8);
    return slash == std::string::npos ? referer : referer.substr(0, slash);
}

std::string errorForOutcome(const net::HttpsResponse& response, const std::string& url) {
    switch (static_cast<net::HttpsOutcome>(response.outcome)) {
        case net::HttpsOutcome::Ok: return {};
        case net::HttpsOutcome::InvalidUrl: return "Invalid source URL";
        case net::HttpsOutcome::InvalidUrlEncoding: return "Invalid URL encoding";
        case net::HttpsOutcome::NoSession: return "Cannot initialize HTTPS";
        case net::HttpsOutcome::RequestFailed:
        case net::HttpsOutcome::Refused: return "HTTPS request failed for " + url;
        case net::HttpsOutcome::HttpError: return "HTTP " + std::to_string(response.httpStatus) + " from " + url;
        case net::HttpsOutcome::TimeLimit: return "Source response exceeded its time limit";
        case net::HttpsOutcome::ReadFailed: return "Incomplete source response";
        case net::HttpsOutcome::SizeLimit: return "Source response exceeds 16 MiB";
        case net::HttpsOutcome::Cancelled: return kCancelled;
    }
    return "HTTPS request failed for " + url;
}

TextFetchResult failed(std::string error) {
    TextFetchResult result;
    result.error = std::move(error);
    return result;
}

}  // namespace

TextFetchResult fetchPublicTextRequest(const TextFetchRequest& request) {
    if (!net::isAllowedHttpsUrl(request.url) ||
        (!request.referer.empty() && !net::isAllowedHttpsUrl(request.referer))) {
        return failed("A public HTTPS source URL is required");
    }
    if (request.cancellation != nullptr && request.cancellation->isCancelled()) return failed(kCancelled);
    if (request.formBody.size() > kMaxFormBytes) return failed("Source request exceeds 64 KiB");

    const std::filesystem::path cache =
        request.formBody.empty() ? sourceFetchCacheDirectory() : std::filesystem::path();
    const std::optional<TextCacheEntry> cached = readTextCacheEntry(cache, request);

    TextFetchResult result;
    net::HttpsRequest https;
    https.url = request.url;
    https.body = request.formBody;
    https.userAgent = kUserAgent;
    https.maxBytes = kMaxResponseBytes;
    https.timeoutSeconds = kTimeLimitSeconds;
    https.cancellation = request.cancellation;
    https.caFile = request.caFile;
    https.onData = [&result](const char* data, std::size_t size) {
        result.text.append(data, size);
        return true;
    };
    if (!request.formBody.empty()) https.headers += "Content-Type: application/x-www-form-urlencoded\r\n";
    if (!request.referer.empty()) {
        https.headers += "Referer: " + request.referer + "\r\n";
        https.headers += "Origin: " + originOf(request.referer) + "\r\n";
    }
    if (cached && !cached->etag.empty()) https.headers += "If-None-Match: " + cached->etag + "\r\n";
    if (cached && !cached->lastModified.empty()) https.headers += "If-Modified-Since: " + cached->lastModified + "\r\n";

    const net::HttpsResponse response = net::sendHttpsRequest(https);
    result.httpStatus = static_cast<std::int32_t>(response.httpStatus);
    result.error = errorForOutcome(response, request.url);
    if (!result.error.empty()) {
        result.text.clear();
        return result;
    }
    if (response.httpStatus == 304) {
        std::optional<std::string> body = cached ? readCachedBody(cached->bodyPath) : std::nullopt;
        if (body) {
            result.text = std::move(*body);
            result.fromCache = true;
        } else {
            result.text.clear();
            result.error = "HTTP 304 without a cached copy for " + request.url;
        }
        return result;
    }
    storeTextCacheEntry(cache, request, response.etag, response.lastModified, result);
    return result;
}

TextFetchResult fetchPublicText(const std::string& url) {
    TextFetchRequest request;
    request.url = url;
    return fetchPublicTextRequest(request);
}

TextFetcher cancellableTextFetcher(std::shared_ptr<FetchCancellation> cancellation, TextFetcher fetcher,
                                   std::function<void(const std::string&)> progress) {
    return [cancellation = std::move(cancellation), fetcher = std::move(fetcher),
            progress = std::move(progress)](const TextFetchRequest& request) {
        if (cancellation && cancellation->isCancelled()) throw std::runtime_error(kCancelled);
        if (progress) progress(request.url);
        TextFetchRequest own = request;
        own.cancellation = cancellation.get();
        TextFetchResult result = fetcher(own);
        // A job cancelled while the request ran drops whatever it brought.
        if (cancellation && cancellation->isCancelled()) throw std::runtime_error(kCancelled);
        return result;
    };
}

TextFetcher cancellableTextFetcher(std::function<bool()> isCancelled, TextFetcher fetcher) {
    return [isCancelled = std::move(isCancelled), fetcher = std::move(fetcher)](const TextFetchRequest& request) {
        if (isCancelled && isCancelled()) throw std::runtime_error(kCancelled);
        return fetcher(request);
    };
}

}  // namespace zemb
