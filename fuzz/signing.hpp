#pragma once
// The signed documents' targets: an input whose first byte is odd is a payload, signed here with
// one of two throwaway keys the target trusts (the second only where development keys are
// accepted), so that the readers behind the signature check are reached; otherwise the input is
// the whole document as received. Key identifiers are derived from the keys, as the maker's are.
#include "fuzz_input.hpp"
#include "test_signing_key.hpp"
#include "updates/trusted_keys.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zemb::fuzz {

inline const test::TestSigningKey& releaseKey() {
    static const test::TestSigningKey key(59);
    return key;
}

inline const test::TestSigningKey& developmentKey() {
    static const test::TestSigningKey key(60);
    return key;
}

inline std::string keyIdOf(const test::TestSigningKey& key) {
    return deriveFeedKeyId(key.trusted("").publicKey).value_or("");
}

inline const std::vector<TrustedFeedKey>& fuzzTrustedKeys() {
    static const std::vector<TrustedFeedKey> keys{releaseKey().trusted(keyIdOf(releaseKey())),
                                                  developmentKey().trusted(keyIdOf(developmentKey()), true)};
    return keys;
}

// The document the target reads: a signed envelope of the rest of the input, or the rest as it is.
inline std::string signedOrAsIs(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    const std::string_view rest = asText(data + 1, size - 1);
    if (data[0] % 2 == 0) return std::string(rest);
    const test::TestSigningKey& key = data[0] % 4 == 1 ? releaseKey() : developmentKey();
    return key.envelope(rest, keyIdOf(key));
}

}  // namespace zemb::fuzz
