#include "updates/origin_fetch.hpp"

#include "net/https_request.hpp"

#include <fstream>

namespace zemb {

namespace {

std::string failureText(const net::HttpsResponse& response) {
    switch (static_cast<net::HttpsOutcome>(response.outcome)) {
        case net::HttpsOutcome::TimeLimit: return "The download timed out";
        case net::HttpsOutcome::SizeLimit: return "The download is larger than the feed says";
        case net::HttpsOutcome::Cancelled: return "Cancelled";
        case net::HttpsOutcome::HttpError: return "HTTP " + std::to_string(response.httpStatus);
        default: return "Cannot reach the update server";
    }
}

}  // namespace

OriginFetch makeOriginFetch(std::string origin, std::string caFile) {
    return [origin = std::move(origin), caFile = std::move(caFile)](
               const std::string& url, std::uint64_t maxBytes, const std::optional<std::filesystem::path>& destination,
               std::string& body, const std::function<void(std::uint64_t)>& progress, FetchCancellation& cancellation,
               std::string& error) {
        // Only the configured origin is asked; a link elsewhere never leaves the program.
        if (origin.empty() || url.compare(0, origin.size() + 1, origin + "/") != 0) {
            error = "Cannot reach the update server";
            return false;
        }
        std::ofstream file;
        if (destination) {
            file.open(*destination, std::ios::binary | std::ios::trunc);
            if (!file) {
                error = "Cannot write the download";
                return false;
            }
        }
        body.clear();
        std::uint64_t received = 0;
        bool writeFailed = false;
        net::HttpsRequest request;
        request.url = url;
        request.headers = "Cache-Control: no-cache\r\n";
        request.userAgent = "Zembroline updater";
        request.maxBytes = maxBytes;
        if (!destination) request.timeoutSeconds = 30;
        request.cancellation = &cancellation;
        request.caFile = caFile;
        request.onData = [&](const char* data, std::size_t size) {
            received += size;
            if (destination) {
                file.write(data, static_cast<std::streamsize>(size));
                writeFailed = !file;
                if (writeFailed) return false;
            } else {
                body.append(data, size);
            }
            if (progress) progress(received);
            return true;
        };
        const net::HttpsResponse response = net::sendHttpsRequest(request);
        if (writeFailed) {
            error = "Cannot write the download";
            return false;
        }
        if (response.outcome != static_cast<std::int32_t>(net::HttpsOutcome::Ok)) {
            error = failureText(response);
            return false;
        }
        if (response.httpStatus != 200) {
            error = "Unexpected HTTP " + std::to_string(response.httpStatus);
            return false;
        }
        return true;
    };
}

}  // namespace zemb
