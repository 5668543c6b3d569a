#pragma once
// The update subsystem's fetch bound to one origin. An "https://" origin is read through the
// HTTPS client, with one retry at the maker's mirror when the maker's own origin does not
// answer usably; any other origin is a local folder whose documents are read as files.

#include "net/https_request.hpp"
#include "updates/index_contract.hpp"

#include <functional>
#include <optional>
#include <string>

namespace zemb {

// The maker's download origin and the mirror that serves it again below "/downloads".
inline constexpr const char* kMakerDownloadOrigin = "https://zembroline.app";
inline constexpr const char* kMakerMirrorOrigin = "https://mirror.zembroline.app";

using HttpsRequestSender = std::function<net::HttpsResponse(const net::HttpsRequest&)>;

// `origin` decides how addresses are read (HTTPS, or files of a local folder); the address is
// fetched as given: callers build it under the origin, and a package elsewhere that the signed
// feed names is bound by the feed's length and hash. An empty sender is the program's HTTPS call. `caFile` names the authorities to trust in place of the
// system's (empty: the system's).
OriginFetch makeOriginFetch(std::string origin, HttpsRequestSender sender, std::string caFile = {});
OriginFetch makeOriginFetch(std::string origin, std::string caFile = {});

// The same document at the mirror, for an address under the maker's download origin.
std::optional<std::string> mirrorUrlFor(const std::string& url);

// A transport failure, a time limit, a broken body or a server-side status: worth one retry.
bool isRetryableResponse(const net::HttpsResponse& response);

}  // namespace zemb
