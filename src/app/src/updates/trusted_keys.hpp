#pragma once
// The public keys the build trusts for signed envelopes. The key table is a setting: a JSON
// array of {"keyId", "publicKeyBase64", "developmentOnly"} in "update-keys.json"; when that
// file is absent the default table holds the maker's feed-signing key. Every entry must name
// the identifier derived from its key, or it is dropped with a note.

#include "updates/signed_envelope.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

struct TrustedKeySource {
    std::string keyId;
    std::string publicKeyBase64;  // 32 bytes, standard Base64 with padding
    bool developmentOnly = false;
};

// The default value of the setting: the maker's feed-signing key.
std::vector<TrustedKeySource> defaultTrustedKeyTable();

// The table a setting text holds; entries that are not objects with the two strings are
// skipped. Nothing (not an array) when the text is not such a document.
std::optional<std::vector<TrustedKeySource>> parseTrustedKeyTable(std::string_view settingText);

// The setting file's table, or the default table when the file is absent or unreadable.
std::vector<TrustedKeySource> readTrustedKeyTable(const std::filesystem::path& settingFile);

// The keys of the table in table order. A bad entry is left out and described in `error`
// ("; " between notes); the other entries still load.
std::vector<TrustedFeedKey> loadTrustedFeedKeys(const std::vector<TrustedKeySource>& table, std::string& error);

// "zembroline-feed-" and the first 8 bytes of the key's SHA-256 in lowercase hex.
std::optional<std::string> deriveFeedKeyId(const std::array<std::uint8_t, 32>& publicKey);

}  // namespace zemb
