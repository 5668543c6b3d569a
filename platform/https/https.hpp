#pragma once
// HTTPS exchanges: stands in for WinHTTP (a session per user agent, one request handle per
// exchange, headers queried by name, the body read piece by piece). Backed by libcurl with one
// multi handle per request, so that another thread can abort a blocked call at once through
// curl_multi_wakeup. Redirects are followed here, by hand, and never from https to another
// scheme: such a redirect response stays the final one. Bodies arrive decompressed (gzip,
// deflate) and are held back by curl's pause once 64 KiB wait unread, so memory stays bounded
// whatever the compression ratio.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Addresses
// ---------------------------------------------------------------------------------------------

// The parts of an https address (WinHttpCrackUrl): host, port and the request target, which is
// the path followed by the query and the fragment exactly as written ("/" for an empty path).
struct HttpsTarget {
    std::string host;
    std::uint16_t port = 443;
    std::string requestTarget = "/";
};

// Splits an https address; nothing for another scheme, an address without a host, or while HTTPS
// is unavailable.
std::optional<HttpsTarget> crackHttpsUrl(std::string_view url);

// ---------------------------------------------------------------------------------------------
// Sessions
// ---------------------------------------------------------------------------------------------

// One session per user agent (WinHttpOpen): the agent name, the time limits and the TLS and
// name-lookup state its requests share. Thread-safe; lives as long as its last request.
class HttpsSession;

// Opens a session; null when the library cannot be opened or set up (`httpsUnavailableReason`).
std::shared_ptr<HttpsSession> openHttpsSession(const std::string& userAgent);

// Why this process cannot use HTTPS (the library missing or unusable); empty while it can.
std::string httpsUnavailableReason();

// The machine's own store of trusted authorities: <root>/security/https-roots.pem when the
// platform root holds one (a test machine trusting its local site), else empty for the host's.
std::filesystem::path httpsRootsFile();

// ---------------------------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------------------------

enum class HttpsReadState {
    Data,     // `received` bytes were copied into the buffer
    End,      // the body is complete
    Failed,   // the exchange broke, timed out inside the library, or was aborted
    Waiting,  // nothing arrived before the caller's wait limit; the exchange goes on
};

// One request and its response. Owned by the thread that runs it; only `abort` may be called
// from another thread (the handle is shared so that a cancelling thread can hold it safely).
class HttpsExchange {
public:
    // Opens a request for `target` (WinHttpConnect + WinHttpOpenRequest with the secure flag).
    // `caFile`, when not empty, is a PEM file of the authorities to trust instead of the
    // machine's (`httpsRootsFile`, else the system's); verification of the peer and its name always stays on.
    static std::shared_ptr<HttpsExchange> open(std::shared_ptr<HttpsSession> session, const HttpsTarget& target,
                                               bool post, const std::string& caFile);
    ~HttpsExchange();
    HttpsExchange(const HttpsExchange&) = delete;
    HttpsExchange& operator=(const HttpsExchange&) = delete;

    // Sends the request with its extra header lines (each ending in CR LF) and body, and waits
    // for the final response's headers (WinHttpSendRequest + WinHttpReceiveResponse).
    bool send(std::string_view headerLines, std::string_view body);

    // The status code of the final response; 0 before it arrives.
    std::uint32_t statusCode() const;
    // The value of a header of the final response (name compared without case); empty if absent.
    std::string header(std::string_view name) const;

    // Reads the next piece of the body (WinHttpReadData), waiting at most until `waitUntil`.
    HttpsReadState read(std::span<char> buffer, std::size_t& received, std::chrono::steady_clock::time_point waitUntil);

    // Any thread, any number of times: the running or next call fails at once.
    void abort();

    // Why the last `send` or `read` failed, as WinHTTP numbers it: 12007 the server name does not
    // resolve, 12029 no connection could be made, 12002 timed out, 12175 the secure channel
    // failed, 12030 the connection broke, 12017 aborted, 12004 anything else; 0 after success.
    std::uint32_t lastError() const;

    struct State;

private:
    explicit HttpsExchange(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace platform
