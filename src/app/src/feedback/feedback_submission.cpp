/*
 * Turns a piece of feedback into a JSON body, posts it and words the outcome for the user. send
 * builds the body once, tries the main endpoint and, if shouldTryFallback agrees, posts the same
 * request to the second. The last response alone goes through resultOf, so the user hears about
 * one attempt.
 */
#include "feedback/feedback_submission.hpp"

#include <nlohmann/json.hpp>

namespace zemb::feedback {

namespace {

using net::HttpsOutcome;

constexpr const char* kUnreachable = "Could not reach the Zembroline website. Check the connection and try again.";

// Maps a response to one sentence for the user. Only an Ok outcome with a status from 200 to 299
// counts as sent; outcomes without a case of their own share the unreachable message.
Result resultOf(const net::HttpsResponse& response) {
    switch (static_cast<HttpsOutcome>(response.outcome)) {
        case HttpsOutcome::Ok:
            if (response.httpStatus >= 200 && response.httpStatus <= 299) return {true, "Sent. Thank you!"};
            return {false, kUnreachable};
        case HttpsOutcome::Cancelled: return {false, "Not sent."};
        case HttpsOutcome::HttpError:
            if (response.httpStatus == 429)
                return {false, "Too much feedback from this network this hour. Try again later."};
            if (response.httpStatus == 400 || response.httpStatus == 413)
                return {false, "The server refused this feedback. Try shorter text or smaller attachments."};
            return {false, "The server could not store the feedback (HTTP " + std::to_string(response.httpStatus) +
                               "). Try again later."};
        default: return {false, kUnreachable};
    }
}

}  // namespace

// Takes three bytes at a time as a 24-bit group and cuts it into four 6-bit indexes. Missing bytes
// count as 0 and their places become '=': the single byte 0x4D gives "TQ==". A count of 0 gives an
// empty string.
std::string encodeBase64(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((count + 2) / 3 * 4);
    for (std::size_t i = 0; i < count; i += 3) {
        const std::size_t n = std::min<std::size_t>(3, count - i);
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 3; ++j) group = (group << 8) | (j < n ? bytes[i + j] : 0u);
        for (std::size_t j = 0; j < 4; ++j) out.push_back(j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 0x3F] : '=');
    }
    return out;
}

std::string buildRequestBody(const Feedback& feedback) {
    // The library's default object type sorts its keys, so the order of the insertions here does
    // not affect the text. Members for logs and screenshot are left out when there are none.
    nlohmann::json body = {{"appVersion", feedback.appVersion},
                           {"kind", feedback.kind == Bug ? "bug" : "feature"},
                           {"platform", feedback.platform},
                           {"schema", 1},
                           {"text", feedback.text}};
    if (feedback.logs) body["logs"] = encodeBase64(feedback.logs->data(), feedback.logs->size());
    if (feedback.screenshot) {
        body["screenshot"] = {
            {"data", encodeBase64(feedback.screenshot->bytes.data(), feedback.screenshot->bytes.size())},
            {"type", feedback.screenshot->mimeType}};
    }
    // Invalid UTF-8 is replaced rather than ending the send with an exception.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A status of 503 leads to a second try, while 400, 413 and 429 do not, since they concern the
// feedback or its sender. A cancelled send also stops here.
bool shouldTryFallback(const net::HttpsResponse& response) {
    switch (static_cast<HttpsOutcome>(response.outcome)) {
        case HttpsOutcome::NoSession:
        case HttpsOutcome::RequestFailed:
        case HttpsOutcome::TimeLimit:
        case HttpsOutcome::ReadFailed: return true;
        case HttpsOutcome::HttpError: return static_cast<std::int32_t>(response.httpStatus) >= 500;
        default: return false;
    }
}

Result send(const Feedback& feedback, Transport transport, FetchCancellation* cancellation) {
    // An empty std::function would throw when called, so the real transport takes its place.
    if (!transport) transport = net::sendHttpsRequest;
    net::HttpsRequest request;
    request.body = buildRequestBody(feedback);
    request.headers = "Content-Type: application/json\r\n";
    request.userAgent = "Zembroline feedback";
    request.maxBytes = 65536;
    request.timeoutSeconds = 120;
    request.cancellation = cancellation;
    request.onData = [](const char*, std::size_t) { return true; };  // the answer's body is not kept
    request.url = kFeedbackEndpoint;
    net::HttpsResponse response = transport(request);
    if (shouldTryFallback(response)) {
        // Only the address changes; body, headers, time limit and cancellation stay as they were
        // for the first attempt.
        request.url = kFallbackFeedbackEndpoint;
        response = transport(request);
    }
    return resultOf(response);
}

}  // namespace zemb::feedback
