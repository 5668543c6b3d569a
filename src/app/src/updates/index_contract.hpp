#pragma once
// The contract of a signed content index on the update origin: fetched with a byte
// limit, signed by a trusted key, of the expected kind and product, and never older
// than what was installed before (the high-water mark survives in a state file).

#include "net/fetch_cancellation.hpp"
#include "updates/signed_envelope.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zemb {

// The update service's fetch bound to its origin: true when the whole response arrived
// with status 200 within the limit; otherwise `error` holds the reason.
using OriginFetch = std::function<bool(const std::string& url, std::uint64_t maxBytes,
                                       const std::optional<std::filesystem::path>& destination, std::string& body,
                                       const std::function<void(std::uint64_t)>& progress,
                                       FetchCancellation& cancellation, std::string& error)>;

struct IndexContract {
    std::string url;
    std::uint64_t maxBytes = 0;
    std::string kind;
    std::vector<TrustedFeedKey> trustedKeys;
    bool acceptDevelopmentKeys = false;  // the program never sets it: development keys are not trusted
    std::filesystem::path statePath;
    std::uint64_t currentSequence = 0;
};

// Codes: 0 unavailable, 1 refused, 2 up to date, 3 a new index (payload set).
struct IndexContractResult {
    int code = 0;
    std::string message;
    std::uint64_t sequence = 0;
    std::string keyId;
    std::string payload;
};

IndexContractResult checkIndexContract(const IndexContract& contract, const OriginFetch& fetch,
                                       FetchCancellation& cancellation);

// "highWaterSequence" of the state file when it is an unsigned integer; else 0.
std::uint64_t readContentHighWater(const std::filesystem::path& path);
// Writes {"highWaterSequence": sequence} through a ".tmp" file and a rename.
bool writeContentHighWater(const std::filesystem::path& path, std::uint64_t sequence);

}  // namespace zemb
