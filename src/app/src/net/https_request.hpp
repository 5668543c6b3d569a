#pragma once
// The program's one HTTPS call: a GET or POST on the calling thread, the body handed to a
// callback piece by piece, with a size limit, a time limit and the response's validators.
// Every failure is an outcome code, never an exception.

#include "net/fetch_cancellation.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {
class HttpsSession;
}

namespace zemb::net {

enum class HttpsOutcome : std::int32_t {
    Ok = 0,  // 2xx read to its end, or 304 (body not read)
    InvalidUrl = 1,
    InvalidUrlEncoding = 2,
    NoSession = 3,
    RequestFailed = 4,  // connect, send or response headers failed
    HttpError = 5,      // status outside 200..299 and not 304
    TimeLimit = 6,
    ReadFailed = 7,
    SizeLimit = 8,
    Refused = 9,  // onData returned false
    Cancelled = 10,
};

struct HttpsRequest {
    std::string url;
    std::string body;     // non-empty makes the request a POST
    std::string headers;  // extra header lines, each ending in CR LF
    std::string userAgent = "Zembroline";
    std::uint64_t maxBytes = 16'777'216;
    std::int64_t timeoutSeconds = 30;
    FetchCancellation* cancellation = nullptr;  // not owned; must outlive the call
    std::function<bool(const char* data, std::size_t size)> onData;
    // PEM file of the authorities to trust in place of the system's; empty for the system's.
    std::string caFile;
};

struct HttpsResponse {
    std::int32_t outcome = 0;  // an HttpsOutcome
    std::uint32_t httpStatus = 0;
    std::string etag;          // of a 2xx response only
    std::string lastModified;  // of a 2xx response only
    std::uint64_t bytesReceived = 0;
    std::uint32_t systemError = 0;  // why the exchange failed (WinHTTP numbering); 0 when it did not
};

// The exchange, synchronous on the calling thread.
HttpsResponse sendHttpsRequest(const HttpsRequest& request);

// At least 8 bytes, "https://" in lower case, and no "@", CR or LF anywhere.
bool isAllowedHttpsUrl(std::string_view url);

// The process-wide session of a user agent, opened on first use; null when it cannot be opened
// (the next request tries again).
std::shared_ptr<platform::HttpsSession> sessionForUserAgent(const std::string& userAgent);

}  // namespace zemb::net
