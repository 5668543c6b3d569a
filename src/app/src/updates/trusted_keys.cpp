/*
 * Builds the key list that parseSignedEnvelope checks signatures against. Rows come from a JSON
 * setting or the built-in table as plain text, and loadTrustedFeedKeys then decodes each one and
 * recomputes its id from the key bytes. Reading a row therefore does not make it trusted; only
 * rows that pass this second step become TrustedFeedKey values.
 */
#include "updates/trusted_keys.hpp"

#include "updates/digests.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace zemb {

using nlohmann::json;

namespace {

void appendNote(std::string& error, const std::string& note) {
    if (!error.empty()) error += "; ";
    error += note;
}

}  // namespace

// The id and the key text belong together: a row whose id does not match its key is dropped by
// loadTrustedFeedKeys, the built-in one included.
std::vector<TrustedKeySource> defaultTrustedKeyTable() {
    return {{"zembroline-feed-9b9b860d121a3cf1", "WlzU7qsPoOcIaRnBIK+zocShNjp8Itagu3pqMR1/ArI=", false}};
}

// An array without usable entries gives an empty table, not nullopt. The setting then replaces the
// default, and parseSignedEnvelope answers kFeedNoTrustedKey.
std::optional<std::vector<TrustedKeySource>> parseTrustedKeyTable(std::string_view settingText) {
    const json list = json::parse(settingText, nullptr, false);
    if (!list.is_array()) return std::nullopt;
    std::vector<TrustedKeySource> table;
    for (const json& entry : list) {
        if (!entry.is_object()) continue;
        const auto id = entry.find("keyId");
        const auto key = entry.find("publicKeyBase64");
        if (id == entry.end() || !id->is_string() || key == entry.end() || !key->is_string()) continue;
        TrustedKeySource source{id->get<std::string>(), key->get<std::string>(), false};
        if (const auto dev = entry.find("developmentOnly"); dev != entry.end() && dev->is_boolean())
            source.developmentOnly = dev->get<bool>();
        table.push_back(std::move(source));
    }
    return table;
}

std::vector<TrustedKeySource> readTrustedKeyTable(const std::filesystem::path& settingFile) {
    std::ifstream in(settingFile, std::ios::binary);
    if (!in) return defaultTrustedKeyTable();
    std::ostringstream text;
    text << in.rdbuf();
    // Text that is not a JSON array also falls back to the default table.
    return parseTrustedKeyTable(text.str()).value_or(defaultTrustedKeyTable());
}

// Hashes the raw 32 bytes, not their Base64 text. Gives nullopt when no digest could be computed,
// and the key is then dropped as a mismatch.
std::optional<std::string> deriveFeedKeyId(const std::array<std::uint8_t, 32>& publicKey) {
    const std::optional<Sha256Bytes> digest = sha256Digest(std::string_view(
        reinterpret_cast<const char*>(publicKey.data()), publicKey.size()));
    if (!digest) return std::nullopt;
    return "zembroline-feed-" + toHexLower(std::string_view(reinterpret_cast<const char*>(digest->data()), 8));
}

// Adds its notes to whatever `error` already holds and does not clear it, so a non-empty `error`
// can come with a usable list.
std::vector<TrustedFeedKey> loadTrustedFeedKeys(const std::vector<TrustedKeySource>& table, std::string& error) {
    std::vector<TrustedFeedKey> keys;
    for (const TrustedKeySource& source : table) {
        const std::optional<std::string> bytes = decodeBase64(source.publicKeyBase64);
        // The exact size matters because the copy below writes into a 32-byte array.
        if (!bytes || bytes->size() != 32) {
            appendNote(error, "key " + source.keyId + " is not a 32-byte Ed25519 key");
            continue;
        }
        TrustedFeedKey key;
        std::copy(bytes->begin(), bytes->end(), key.publicKey.begin());
        const std::optional<std::string> derived = deriveFeedKeyId(key.publicKey);
        // Ties the id to the key, so an entry cannot present a different key under a known id.
        if (!derived || *derived != source.keyId) {
            appendNote(error, "key " + source.keyId + " does not match its key id");
            continue;
        }
        key.keyId = source.keyId;
        key.developmentOnly = source.developmentOnly;
        keys.push_back(std::move(key));
    }
    return keys;
}

}  // namespace zemb
