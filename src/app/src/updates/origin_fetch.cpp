/*
 * Builds the fetch function through which the updater reads its origin, either from local files or
 * over HTTPS with a mirror as second host. Each fetch empties its output, receives the bytes into
 * the body or the destination file, and reports one reason on failure. For HTTPS a retryable
 * failure leads to one more request at the other host, and copies of the fetch share the memory of
 * which host answered last.
 */
#include "updates/origin_fetch.hpp"

#include <atomic>
#include <fstream>
#include <memory>
#include <vector>

namespace zemb {

namespace {

using net::HttpsOutcome;

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

std::string failureText(const net::HttpsResponse& response) {
    switch (static_cast<HttpsOutcome>(response.outcome)) {
        // An Ok outcome gets here only with a status other than 200, because the fetch returns
        // success before asking for a text.
        case HttpsOutcome::Ok: return "Unexpected HTTP " + std::to_string(response.httpStatus);
        case HttpsOutcome::HttpError: return "HTTP " + std::to_string(response.httpStatus);
        case HttpsOutcome::TimeLimit: return "The download timed out";
        case HttpsOutcome::SizeLimit: return "The download is larger than the feed says";
        case HttpsOutcome::Cancelled: return "Cancelled";
        default: return "Cannot reach the update server";
    }
}

// The output of one attempt; `count` starts again at 0 when a second attempt begins.
struct FetchOutput {
    std::ofstream file;
    std::uint64_t count = 0;
};

// Clears the body and opens the destination afresh; false when it will not open.
bool resetOutput(FetchOutput& out, const std::optional<std::filesystem::path>& destination, std::string& body) {
    out.count = 0;
    body.clear();
    if (!destination) return true;
    // A second attempt finds the stream still open and perhaps failed. Closing, clearing the error
    // bits and truncating make it start from an empty file.
    if (out.file.is_open()) out.file.close();
    out.file.clear();
    out.file.open(*destination, std::ios::binary | std::ios::trunc);
    return static_cast<bool>(out.file);
}

// Reads `url` as a UTF-8 file path and applies the same limit, progress and cancellation as a
// download, one block at a time.
bool fetchLocal(const std::string& url, std::uint64_t maxBytes, bool toFile, FetchOutput& out, std::string& body,
                const std::function<void(std::uint64_t)>& progress, const FetchCancellation& cancellation,
                std::string& error) {
    std::ifstream in(std::filesystem::u8path(url), std::ios::binary);
    if (!in) {
        error = "Not found: " + url;
        return false;
    }
    std::vector<char> block(1048576);
    for (;;) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto n = static_cast<std::uint64_t>(in.gcount());
        if (n > 0) {
            // Tested before the block is stored, so the output never exceeds the limit. With a
            // limit of 1500000 the first block of 1048576 fits, and a second of 451424 reaches the
            // limit exactly and is accepted; one byte more is refused.
            if (out.count + n > maxBytes) {
                error = "The download is larger than the feed says";
                return false;
            }
            if (cancellation.isCancelled()) {
                error = "Cancelled";
                return false;
            }
            out.count += n;
            if (toFile) {
                out.file.write(block.data(), static_cast<std::streamsize>(n));
            } else {
                body.append(block.data(), n);
            }
            if (progress) progress(out.count);
            if (toFile && !out.file) {
                error = "Cannot write the download";
                return false;
            }
        }
        // The read that meets the end of the file fails but may still deliver a short block, so
        // the loop ends only after that block is handled.
        if (!in) break;
    }
    if (in.bad()) {
        error = "Cannot write the download";
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> mirrorUrlFor(const std::string& url) {
    const std::string origin = kMakerDownloadOrigin;
    // The slash must follow the origin directly, so a longer host name that merely begins with the
    // same text gets no mirror. The origin followed by "/a.msi" becomes the mirror followed by
    // "/downloads/a.msi".
    if (url.size() <= origin.size() || !startsWith(url, origin) || url[origin.size()] != '/') return std::nullopt;
    return std::string(kMakerMirrorOrigin) + "/downloads" + url.substr(origin.size());
}

// True for failures that another host may not share: no connection, a timeout, a broken read or a
// 5xx status. A 404, an exceeded size limit and a cancellation are final.
bool isRetryableResponse(const net::HttpsResponse& response) {
    switch (static_cast<HttpsOutcome>(response.outcome)) {
        case HttpsOutcome::NoSession:
        case HttpsOutcome::RequestFailed:
        case HttpsOutcome::TimeLimit:
        case HttpsOutcome::ReadFailed: return true;
        case HttpsOutcome::HttpError: return response.httpStatus >= 500;
        default: return false;
    }
}

OriginFetch makeOriginFetch(std::string origin, std::string caFile) {
    return makeOriginFetch(std::move(origin), HttpsRequestSender{}, std::move(caFile));
}

OriginFetch makeOriginFetch(std::string origin, HttpsRequestSender sender, std::string caFile) {
    if (!sender) sender = net::sendHttpsRequest;
    const bool originIsLocal = !startsWith(origin, "https://");
    // Shared by every copy of this fetch: the next fetch starts where the last one was answered.
    auto preferMirror = std::make_shared<std::atomic<bool>>(false);
    return [sender = std::move(sender), caFile = std::move(caFile), originIsLocal,
            preferMirror](const std::string& url, std::uint64_t maxBytes,
                          const std::optional<std::filesystem::path>& destination, std::string& body,
                          const std::function<void(std::uint64_t)>& progress, FetchCancellation& cancellation,
                          std::string& error) {
        FetchOutput out;
        if (!resetOutput(out, destination, body)) {
            error = "Cannot write the download";
            return false;
        }
        if (originIsLocal)
            return fetchLocal(url, maxBytes, destination.has_value(), out, body, progress, cancellation, error);

        net::HttpsRequest request;
        request.headers = "Cache-Control: no-cache\r\n";
        request.userAgent = "Zembroline updater";
        request.maxBytes = maxBytes;
        // Half an hour for a download to a file, 30 seconds for a response kept in memory.
        request.timeoutSeconds = destination ? 1800 : 30;
        request.cancellation = &cancellation;
        request.caFile = caFile;
        // Captures the output by reference, so both attempts write to the same place. It returns
        // false once the file stream has failed; without a destination it returns true.
        request.onData = [&](const char* data, std::size_t size) {
            out.count += size;
            if (destination) {
                out.file.write(data, static_cast<std::streamsize>(size));
            } else {
                body.append(data, size);
            }
            if (progress) progress(out.count);
            return !destination || static_cast<bool>(out.file);
        };
        const std::optional<std::string> mirror = mirrorUrlFor(url);
        bool atMirror = mirror && preferMirror->load();
        request.url = atMirror ? *mirror : url;
        net::HttpsResponse response = sender(request);
        // The reset drops the partial bytes of the first attempt, which the second would otherwise
        // append to. If the reset fails, no second request is made and the first response is
        // reported.
        if (mirror && isRetryableResponse(response) && resetOutput(out, destination, body)) {
            atMirror = !atMirror;
            request.url = atMirror ? *mirror : url;
            response = sender(request);
            // The preference moves only when the second host gave a final answer, even a 404.
            // After a 503 from the origin and a 200 from the mirror, the next fetch starts at the
            // mirror; if both fail, the preference stays.
            if (!isRetryableResponse(response)) preferMirror->exchange(atMirror);
        }
        if (response.outcome == static_cast<std::int32_t>(HttpsOutcome::Ok) && response.httpStatus == 200) return true;
        error = failureText(response);
        return false;
    };
}

}  // namespace zemb
