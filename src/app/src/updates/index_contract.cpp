/*
 * Decides whether a signed content index may be taken, and keeps the highest accepted sequence
 * number in a small state file. A check fetches the index, verifies its envelope, tests the
 * payload's fields and then compares its sequence with the stored and current ones. It only reads
 * the stored mark; writing it is a separate call for the caller to make.
 */
#include "updates/index_contract.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <system_error>

namespace zemb {

using nlohmann::json;

std::uint64_t readContentHighWater(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    std::ostringstream text;
    text << in.rdbuf();
    // Parsing without exceptions yields a discarded value for broken text, which is no object and
    // so counts as 0, like a missing file.
    const json state = json::parse(text.str(), nullptr, false);
    if (!state.is_object()) return 0;
    const auto it = state.find("highWaterSequence");
    return it != state.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

bool writeContentHighWater(const std::filesystem::path& path, std::uint64_t sequence) {
    std::error_code error;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    {
        // The inner block closes the stream before the rename, so the finished file replaces the
        // old one in one step and a failed write leaves the old mark in place.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << json{{"highWaterSequence", sequence}}.dump() << '\n';
        if (!out.flush()) return false;
    }
    std::filesystem::rename(temporary, path, error);
    return !error;
}

IndexContractResult checkIndexContract(const IndexContract& contract, const OriginFetch& fetch,
                                       FetchCancellation& cancellation) {
    IndexContractResult result;
    if (!fetch) return result;
    std::string body, error;
    if (!fetch(contract.url, contract.maxBytes, std::nullopt, body, {}, cancellation, error)) {
        result.message = error;
        return result;
    }
    // From here on the origin has answered, so each early return below means refused rather than
    // unavailable.
    result.code = 1;
    const SignedEnvelopeResult envelope =
        parseSignedEnvelope(body, contract.trustedKeys, contract.acceptDevelopmentKeys);
    if (envelope.code != 0) {
        result.message = envelope.message;
        return result;
    }
    const json payload = json::parse(envelope.payload, nullptr, false);
    const auto stringIs = [&](const char* key, const std::string& wanted) {
        const auto it = payload.find(key);
        return it != payload.end() && it->is_string() && it->get<std::string>() == wanted;
    };
    // The order matters: the object test and the contains() tests come before the indexing, which
    // a const json allows only for keys that exist. The payload must also name the key that signed
    // it.
    const bool fits = payload.is_object() && payload.contains("schema") && payload["schema"].is_number_unsigned() &&
                      payload["schema"].get<std::uint64_t>() == 1 && stringIs("kind", contract.kind) &&
                      stringIs("product", "zembroline") && stringIs("keyId", envelope.keyId) &&
                      payload.contains("sequence") && payload["sequence"].is_number_unsigned() &&
                      payload["sequence"].get<std::uint64_t>() >= 1;
    if (!fits) {
        result.message = "the index is not what the contract says";
        return result;
    }
    result.sequence = payload["sequence"].get<std::uint64_t>();
    result.keyId = envelope.keyId;
    // The larger mark wins, so a lost or outdated state file cannot lower the limit below the
    // current sequence. With 7 in the file and 5 current, index 6 is refused.
    const std::uint64_t highWater = std::max(readContentHighWater(contract.statePath), contract.currentSequence);
    if (result.sequence < highWater) {
        result.message = "index " + std::to_string(result.sequence) + " is older than " + std::to_string(highWater);
        return result;
    }
    // An index equal to the mark but not to the current sequence is still new: with mark 7 and
    // current 5, index 7 gives code 3, while with 7 current it gives code 2.
    if (result.sequence != contract.currentSequence) {
        result.code = 3;
        result.payload = envelope.payload;
        return result;
    }
    result.code = 2;
    return result;
}

}  // namespace zemb
