#include "net/https_request.hpp"

#include "logging/logger.hpp"
#include "platform/https/https.hpp"
#include "platform/text.hpp"

#include <array>
#include <chrono>
#include <map>
#include <mutex>

namespace zemb::net {

namespace {

constexpr std::size_t kReadBufferBytes = 65'536;

bool isValidUtf8(std::string_view text) { return platform::utf8ToUtf16Strict(text).ok(); }

bool isSuccess(std::uint32_t status) { return status >= 200 && status <= 299; }

// Logs why HTTPS cannot be used in this process (the library missing or unusable); with
// `evenWithoutReason`, that no session could be opened when nothing more is known.
void logHttpsUnavailable(bool evenWithoutReason) {
    const std::string reason = platform::httpsUnavailableReason();
    if (!reason.empty()) logging::write(LogLevel::Error, "https", reason);
    else if (evenWithoutReason) logging::write(LogLevel::Error, "https", "Cannot open an HTTPS session");
}

}  // namespace

bool isAllowedHttpsUrl(std::string_view url) {
    return url.size() >= 8 && url.substr(0, 8) == "https://" && url.find_first_of("@\r\n") == std::string_view::npos;
}

std::shared_ptr<platform::HttpsSession> sessionForUserAgent(const std::string& userAgent) {
    // Created on first use and never destroyed, so sessions live as long as the process.
    static auto* lock = new std::mutex;
    static auto* sessions = new std::map<std::string, std::shared_ptr<platform::HttpsSession>>;
    std::lock_guard guard(*lock);
    auto& slot = (*sessions)[userAgent];
    if (slot) return slot;
    const std::string agent = userAgent.empty() || !isValidUtf8(userAgent) ? "Zembroline" : userAgent;
    slot = platform::openHttpsSession(agent);
    if (!slot) logHttpsUnavailable(true);
    return slot;
}

HttpsResponse sendHttpsRequest(const HttpsRequest& request) {
    HttpsResponse response;
    if (!isAllowedHttpsUrl(request.url)) {
        response.outcome = static_cast<std::int32_t>(HttpsOutcome::InvalidUrl);
        return response;
    }
    FetchCancellation* const cancellation = request.cancellation;
    if (cancellation != nullptr && cancellation->isCancelled()) {
        response.outcome = static_cast<std::int32_t>(HttpsOutcome::Cancelled);
        return response;
    }
    if (!isValidUtf8(request.url)) {
        response.outcome = static_cast<std::int32_t>(HttpsOutcome::InvalidUrlEncoding);
        return response;
    }
    const auto target = platform::crackHttpsUrl(request.url);
    if (!target) {
        // Without the library no address can be split either: that is no session, not a bad
        // address, so callers say HTTPS cannot start and try their fallbacks; the log says why.
        const bool unavailable = !platform::httpsUnavailableReason().empty();
        logHttpsUnavailable(false);
        response.outcome = static_cast<std::int32_t>(unavailable ? HttpsOutcome::NoSession : HttpsOutcome::InvalidUrl);
        return response;
    }
    auto session = sessionForUserAgent(request.userAgent);
    if (!session) {
        response.outcome = static_cast<std::int32_t>(HttpsOutcome::NoSession);
        return response;
    }

    auto exchange = platform::HttpsExchange::open(session, *target, !request.body.empty(), request.caFile);
    bool attached = false;
    if (exchange && cancellation != nullptr) {
        attached = cancellation->attachRequest(exchange);
        if (!attached) exchange.reset();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(request.timeoutSeconds);
    const std::string_view headers =
        isValidUtf8(request.headers) ? std::string_view(request.headers) : std::string_view();

    HttpsOutcome outcome = HttpsOutcome::Ok;
    if (!exchange || !exchange->send(headers, request.body)) {
        outcome = HttpsOutcome::RequestFailed;
    } else {
        response.httpStatus = exchange->statusCode();
        if (isSuccess(response.httpStatus)) {
            response.etag = exchange->header("ETag");
            response.lastModified = exchange->header("Last-Modified");
            std::array<char, kReadBufferBytes> buffer;
            for (;;) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    outcome = HttpsOutcome::TimeLimit;
                    break;
                }
                std::size_t received = 0;
                const auto state = exchange->read(buffer, received, deadline);
                if (state == platform::HttpsReadState::Waiting) continue;
                if (state == platform::HttpsReadState::Failed) {
                    outcome = HttpsOutcome::ReadFailed;
                    break;
                }
                if (state == platform::HttpsReadState::End) break;
                if (response.bytesReceived + received > request.maxBytes) {
                    outcome = HttpsOutcome::SizeLimit;
                    break;
                }
                response.bytesReceived += received;
                if (request.onData && !request.onData(buffer.data(), received)) {
                    outcome = HttpsOutcome::Refused;
                    break;
                }
            }
        } else if (response.httpStatus != 304) {
            outcome = HttpsOutcome::HttpError;
        }
    }

    if (exchange && (outcome == HttpsOutcome::RequestFailed || outcome == HttpsOutcome::ReadFailed))
        response.systemError = exchange->lastError();
    if (attached) cancellation->detachRequest();
    exchange.reset();
    if (cancellation != nullptr && cancellation->isCancelled()) outcome = HttpsOutcome::Cancelled;
    response.outcome = static_cast<std::int32_t>(outcome);
    return response;
}

}  // namespace zemb::net
