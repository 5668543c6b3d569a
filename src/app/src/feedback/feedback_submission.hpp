#pragma once
// One piece of user feedback (a bug report or a feature request, with optional logs and an
// optional screenshot) as a compact JSON document posted to the maker's feedback endpoint,
// with one retry on the web site's endpoint when the first cannot be reached or fails on the
// server side. Blocking; no state of its own; any thread.

#include "net/fetch_cancellation.hpp"
#include "net/https_request.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zemb::feedback {

enum Kind : std::int32_t { Bug = 0, Feature = 1 };

inline constexpr const char* kFeedbackEndpoint = "https://www.zembroline.com/Zembroline/feedback";
inline constexpr const char* kFallbackFeedbackEndpoint = "https://zembroline.app/Zembroline/feedback";

struct Attachment {
    std::string mimeType;  // "image/png" or "image/jpeg"
    std::vector<std::uint8_t> bytes;
};

struct Feedback {
    std::int32_t kind = Bug;  // any value but 0 is a feature request
    std::string text;         // UTF-8
    std::string appVersion;
    std::string platform = "windows-x64";
    std::optional<std::vector<std::uint8_t>> logs;  // the logs archive (a zip file)
    std::optional<Attachment> screenshot;
};

struct Result {
    bool sent = false;
    std::string message;  // one sentence for the user, never empty
};

using Transport = std::function<net::HttpsResponse(const net::HttpsRequest&)>;

// The JSON document: members in byte order of their names, no white space, raw UTF-8.
std::string buildRequestBody(const Feedback& feedback);
std::string encodeBase64(const std::uint8_t* bytes, std::size_t count);
// A failure that a second endpoint may not share: no connection, a time limit, a broken body,
// or a server-side status.
bool shouldTryFallback(const net::HttpsResponse& response);

// Posts the feedback; an empty transport is the program's HTTPS call.
Result send(const Feedback& feedback, Transport transport, FetchCancellation* cancellation);

}  // namespace zemb::feedback
