/*
 * Checks, one function at a time, the pieces an update must pass through before its content is
 * used: the signed envelope, strict Base64, the table of trusted keys, file digests, install
 * folders and the contract for content indexes. Each input is built from a good one with a single
 * thing wrong, so the expected code points at one rule. The envelope cases sign with a trusted key
 * and a stranger's key, and the index cases feed such envelopes through a fake fetch that reads
 * from a map. State files live in temporary folders, and the order of steps matters in the index
 * test, where each step builds on the sequence and stored mark set before it.
 */
#include "updates/index_contract.hpp"
#include "updates/digests.hpp"
#include "updates/installation.hpp"
#include "updates/signed_envelope.hpp"
#include "updates/trusted_keys.hpp"

#include "temporary_folder.hpp"
#include "test_signing_key.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace zemb {
namespace {

using nlohmann::json;

// The trusted side of the tests: key tables here are built from this key, and the envelopes meant
// to pass the signature check are signed with it.
const test::TestSigningKey maker(7);
// Signs envelopes that must be refused. It enters a key table only once, as a development-only
// entry beside the maker's key.
const test::TestSigningKey stranger(9);

TEST(SignedEnvelope, CodesForEveryRefusal) {
    const std::string payload = "{\"hello\":1}";
    const std::string good = maker.envelope(payload, "maker");
    std::string flipped = good;
    // Change one byte of the payload's Base64 so the signature no longer covers it.
    const auto at = flipped.find("payloadBase64") + 17;
    // The search lands on the p of the member name. Thirteen letters and the three characters
    // `":"` make 16, so in compact JSON offset 17 is the second Base64 character. Swapping in A or
    // B keeps the text decodable, so the refusal comes from the signature (5) and not from
    // decoding (2).
    flipped[at] = flipped[at] == 'A' ? 'B' : 'A';
    json wrongAlgorithm = json::parse(good);
    wrongAlgorithm["algorithm"] = "RSA";
    json badBase64 = json::parse(good);
    badBase64["payloadBase64"] = "abc";
    const std::vector<TrustedFeedKey> keys{maker.trusted("maker")};
    // The same key marked development-only. Without the flag the table holds no usable key, which
    // gives 1 just like an empty table, and not 4 for an unknown key.
    const std::vector<TrustedFeedKey> devOnly{maker.trusted("maker", true)};

    struct Case {
        const char* name;
        std::string text;
        std::vector<TrustedFeedKey> keys;
        bool acceptDevelopment;
        int code;
    };
    // Code 4 means that no usable key has the envelope's id; code 5 means that the id was found
    // but its key does not verify the bytes. The stranger signing under the id "maker" therefore
    // gets 5, since the id only selects a key and proves nothing.
    const Case cases[] = {
        {"accepted", good, keys, false, 0},
        {"no keys", good, {}, false, 1},
        {"development key without the flag", good, devOnly, false, 1},
        {"development key with the flag", good, devOnly, true, 0},
        {"not an object", "[1]", keys, false, 2},
        {"unsupported algorithm", wrongAlgorithm.dump(), keys, false, 3},
        {"unknown key id", stranger.envelope(payload, "stranger"), keys, false, 4},
        {"key id of the maker but signed by another key", stranger.envelope(payload, "maker"), keys, false, 5},
        {"a payload byte changed", flipped, keys, false, 5},
        {"Base64 that is not a multiple of four", badBase64.dump(), keys, false, 2},
    };
    for (const Case& c : cases) {
        const SignedEnvelopeResult result = parseSignedEnvelope(c.text, c.keys, c.acceptDevelopment);
        EXPECT_EQ(result.code, c.code) << c.name << ": " << result.message;
        if (c.code == 0) {
            EXPECT_EQ(result.payload, payload) << c.name;
        }
    }
}

// An envelope with its members replaced, so each bad input differs from a good one in one place.
std::string edited(const std::string& envelope, const json& changes) {
    // Only the named members are overwritten and nothing is signed again. An edit to the schema or
    // algorithm leaves the signature matching the payload, so the refusal can only come from the
    // edited member.
    json document = json::parse(envelope);
    for (const auto& [key, value] : changes.items()) document[key] = value;
    return document.dump();
}

// Valid Base64 of n bytes, so decoding succeeds and only the length of the signature is wrong.
std::string signatureOfLength(std::size_t n) { return encodeBase64(std::string(n, '\x01')); }

TEST(SignedEnvelope, BadInputIsRefusedWithItsCode) {
    const std::vector<TrustedFeedKey> keys{maker.trusted("maker")};
    const std::string good = maker.envelope("{}", "maker");
    const json original = json::parse(good);
    const std::string payloadB64 = original["payloadBase64"];
    const std::string signatureB64 = original["signatureBase64"];
    // Duplicate members: the parser keeps the last, and the same value is both checked and used.
    const std::string duplicateTampered = "{\"schema\":1,\"algorithm\":\"Ed25519\",\"keyId\":\"maker\","
                                          "\"payloadBase64\":\"" + payloadB64 + "\",\"payloadBase64\":\"" +
                                          encodeBase64("{\"x\":1}") + "\",\"signatureBase64\":\"" + signatureB64 + "\"}";
    // The first keyId is the trusted one and the last is not. Code 4 shows that the last value is
    // the one looked up.
    const std::string duplicateKeyId = "{\"schema\":1,\"algorithm\":\"Ed25519\",\"keyId\":\"maker\",\"keyId\":\"other\","
                                       "\"payloadBase64\":\"" + payloadB64 + "\",\"signatureBase64\":\"" + signatureB64 + "\"}";
    // Used twice: as the envelope itself it is not JSON and gives 2, but as a signed payload it
    // passes with 0, because the envelope check does not require the payload to be JSON.
    const std::string huge = std::string(16 * 1024 * 1024, 'x');
    struct Case {
        const char* name;
        std::string text;
        int code;
    };
    // Undecodable text gives 2, while a signature that decodes to the wrong size gives 5. A
    // 64-byte signature takes 88 Base64 characters ending in two padding signs, so cutting it to
    // 86 removes just the padding. The schema must be the integer 1: both "1" and 1.0 give 3.
    const Case cases[] = {
        {"schema 2", edited(good, {{"schema", 2}}), 3},
        {"schema as text", edited(good, {{"schema", "1"}}), 3},
        {"schema as 1.0", edited(good, {{"schema", 1.0}}), 3},
        {"algorithm in lower case", edited(good, {{"algorithm", "ed25519"}}), 3},
        {"keyId a number", edited(good, {{"keyId", 5}}), 2},
        {"truncated", good.substr(0, good.size() / 2), 2},
        {"payload with a line break", edited(good, {{"payloadBase64", "e30=\ne30="}}), 2},
        {"URL-safe characters", edited(good, {{"payloadBase64", "e3-_"}}), 2},
        {"signature without padding", edited(good, {{"signatureBase64", signatureB64.substr(0, 86)}}), 2},
        {"63-byte signature", edited(good, {{"signatureBase64", signatureOfLength(63)}}), 5},
        {"65-byte signature", edited(good, {{"signatureBase64", signatureOfLength(65)}}), 5},
        {"duplicate payload, the last one unsigned", duplicateTampered, 5},
        {"duplicate keyId, the last one unknown", duplicateKeyId, 4},
        {"16 MiB of text", huge, 2},
        {"16 MiB payload signed by the maker", maker.envelope(huge, "maker"), 0},
    };
    for (const Case& c : cases) {
        const SignedEnvelopeResult result = parseSignedEnvelope(c.text, keys, false);
        EXPECT_EQ(result.code, c.code) << c.name;
        EXPECT_EQ(result.message, c.code == 0 ? std::string() : feedVerdictMessage(c.code)) << c.name;
        // A refused envelope hands back neither payload nor key id, so a caller that overlooks the
        // code still gets no unverified bytes.
        if (c.code != 0) {
            EXPECT_TRUE(result.payload.empty() && result.keyId.empty()) << c.name;
        }
    }
    // The empty payload is signed like any other.
    EXPECT_EQ(parseSignedEnvelope(maker.envelope("", "maker"), keys, false).code, 0);
    // A development-only key in an installed build is unknown while a usable key exists.
    const std::vector<TrustedFeedKey> mixed{maker.trusted("maker"), stranger.trusted("dev", true)};
    EXPECT_EQ(parseSignedEnvelope(stranger.envelope("{}", "dev"), mixed, false).code, 4);
    // A code without a message of its own falls back to the general text.
    EXPECT_EQ(feedVerdictMessage(99), "The update feed was rejected.");
}

TEST(SignedEnvelope, Base64IsStrict) {
    EXPECT_EQ(decodeBase64("aGk="), "hi");
    EXPECT_EQ(decodeBase64("QQ=="), "A");
    EXPECT_EQ(decodeBase64(""), "");
    // The explicit length of 3 is needed because the first byte is a NUL, which would otherwise
    // end the string at once.
    EXPECT_EQ(decodeBase64(encodeBase64(std::string("\0\xff\x10", 3))), std::string("\0\xff\x10", 3));
    // Besides bad lengths, characters and padding, unused trailing bits must be zero. "QQ==" ends
    // in Q, 010000, whose low four bits are clear; R in "QR==" is 010001, so it would be a second
    // spelling of "A". "aGl=" fails the same way, with 01 in its two spare bits where "aGk=" has
    // 00.
    for (const char* bad : {"aGk", "a=Gk", "aG=k", "aGk=aGk=", "a===", "aGk*", "QQ=A", "QR==", "aGl=", "aG k"})
        EXPECT_FALSE(decodeBase64(bad)) << bad;
}

TEST(TrustedKeys, TheSettingHoldsTheTableAndEveryEntryMustNameItsKey) {
    const TrustedFeedKey key = maker.trusted("maker");
    const std::string keyText(reinterpret_cast<const char*>(key.publicKey.data()), key.publicKey.size());
    const std::string id = deriveFeedKeyId(key.publicKey).value();
    // The id is the 16 characters of "zembroline-feed-" followed by 16 lower-case hex digits,
    // which is why the digit check starts at position 16.
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.rfind("zembroline-feed-", 0), 0u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 16), std::string::npos);

    // Two usable entries and two bad ones: a key one byte short, and a full key under an id that
    // is not derived from it. The repeated id is not merged, so both the plain and the
    // development-only entry survive.
    const json setting = json::array({{{"keyId", id}, {"publicKeyBase64", encodeBase64(keyText)}},
                                      {{"keyId", id}, {"publicKeyBase64", encodeBase64(keyText)}, {"developmentOnly", true}},
                                      {{"keyId", "short"}, {"publicKeyBase64", encodeBase64(keyText.substr(1))}},
                                      {{"keyId", "zembroline-feed-0000000000000000"}, {"publicKeyBase64", encodeBase64(keyText)}}});
    std::string error;
    // Parsing keeps all four entries; loading drops the bad ones, keeps the rest in order and
    // joins the reasons with "; ". One bad entry does not cost the others.
    const std::vector<TrustedFeedKey> keys = loadTrustedFeedKeys(parseTrustedKeyTable(setting.dump()).value(), error);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].publicKey, key.publicKey);
    EXPECT_FALSE(keys[0].developmentOnly);
    EXPECT_TRUE(keys[1].developmentOnly);
    EXPECT_EQ(error, "key short is not a 32-byte Ed25519 key; key zembroline-feed-0000000000000000 does not match its key id");
    EXPECT_FALSE(parseTrustedKeyTable("not json"));

    // Without the setting file the table is the maker's one key, and it loads cleanly.
    test::TemporaryFolder folder("keys");
    const auto table = readTrustedKeyTable(folder.path() / "update-keys.json");
    ASSERT_EQ(table.size(), 1u);
    EXPECT_FALSE(table[0].developmentOnly);
    // The earlier load left its reasons in this string, so it is emptied for the check below to
    // speak of this load alone.
    error.clear();
    EXPECT_EQ(loadTrustedFeedKeys(table, error).size(), 1u);
    EXPECT_EQ(error, "");
    std::ofstream(folder.path() / "update-keys.json") << setting.dump();
    // Reading counts the bad entries too, since they are only weeded out by the load. The setting
    // file replaces the built-in key; added to it, the table would have five.
    EXPECT_EQ(readTrustedKeyTable(folder.path() / "update-keys.json").size(), 4u);
}

TEST(Digests, FilesMatchOnlyByTypeSizeAndLowerCaseDigest) {
    EXPECT_EQ(toHexLower(std::string("\x00\xab", 2)), "00ab");
    test::TemporaryFolder folder("digests");
    const auto file = folder.path() / "package.msi";
    std::ofstream(file, std::ios::binary) << "abc";
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(sha256FileHex(file), abc);
    EXPECT_TRUE(fileMatchesDigest(file, 3, abc));
    EXPECT_FALSE(fileMatchesDigest(file, 4, abc));
    std::string upper = abc;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The digest is compared as text, so the same value in upper case does not match.
    EXPECT_FALSE(fileMatchesDigest(file, 3, upper));
    EXPECT_FALSE(fileMatchesDigest(folder.path(), 0, abc));
    std::filesystem::create_symlink(file, folder.path() / "link.msi");
    // The link leads to a file with the right size and digest and is still refused: the path
    // itself must be a regular file.
    EXPECT_FALSE(fileMatchesDigest(folder.path() / "link.msi", 3, abc));
    EXPECT_FALSE(sha256FileHex(folder.path() / "missing"));
    // Hashing in pieces, "a" and then "bc", must equal hashing "abc" in one go.
    Sha256Hasher hasher;
    EXPECT_TRUE(hasher.update("a"));
    EXPECT_TRUE(hasher.update("bc"));
    EXPECT_EQ(toHexLower(std::string_view(reinterpret_cast<const char*>(hasher.finish()->data()), 32)), abc);
}

TEST(Installation, FoldersCompareNormalised) {
    // Slashes become backslashes, letters become lower case and a trailing separator goes, except
    // for the root, which would otherwise become empty.
    EXPECT_EQ(normalizeInstallPath(L"/Apps/Z/"), L"\\apps\\z");
    EXPECT_EQ(normalizeInstallPath(L"/"), L"\\");
    // Both Zembroline entries normalise to the searched folder. The first one wins, and its
    // location comes back as it was written, not normalised.
    const std::vector<InstalledLocation> installed{{L"", true}, {L"/Opt/Zembroline/", false}, {L"/opt/zembroline", true}};
    const InstallationInfo info = classifyInstallation("/opt/ZEMBROLINE", installed);
    EXPECT_EQ(info.kind, InstallKind::PerUser);
    EXPECT_EQ(info.location, L"/Opt/Zembroline/");
    // An empty folder must not match the entry whose location is empty, or any such entry would
    // make a development copy look installed.
    EXPECT_EQ(classifyInstallation("", installed).kind, InstallKind::Development);
    EXPECT_EQ(classifyInstallation("/elsewhere", installed).kind, InstallKind::Development);
}

// Serves fixed bodies by address.
OriginFetch servedFrom(std::map<std::string, std::string>& bodies) {
    // The map is captured by reference: it must outlive the returned function, and bodies changed
    // later are served on the next call.
    return [&bodies](const std::string& url, std::uint64_t limit, const std::optional<std::filesystem::path>&,
                     std::string& body, const std::function<void(std::uint64_t)>&, FetchCancellation&,
                     std::string& error) {
        const auto it = bodies.find(url);
        if (it == bodies.end()) {
            error = "HTTP 404";
            return false;
        }
        if (it->second.size() > limit) {
            error = "The download is larger than the feed says";
            return false;
        }
        body = it->second;
        return true;
    };
}

TEST(IndexContract, SequenceAndHighWaterMark) {
    test::TemporaryFolder folder("updates");
    std::map<std::string, std::string> bodies;
    const OriginFetch fetch = servedFrom(bodies);
    FetchCancellation cancellation;
    IndexContract contract;
    contract.url = "https://updates.test/index.json";
    contract.maxBytes = 4096;
    contract.kind = "zembroline-calibration-index";
    contract.trustedKeys = {maker.trusted("maker")};
    contract.statePath = folder.path() / "updates" / "calibration-state.json";
    contract.currentSequence = 4;
    // Replaces the served body with a freshly signed index. The sequence is taken as JSON so that
    // values of the wrong type can be served too.
    const auto serve = [&](const json& sequence, const std::string& kind = "zembroline-calibration-index") {
        const json payload{{"schema", 1},      {"kind", kind},         {"product", "zembroline"},
                           {"keyId", "maker"}, {"sequence", sequence}, {"sources", json::array()}};
        bodies[contract.url] = maker.envelope(payload.dump(), "maker");
    };

    EXPECT_EQ(checkIndexContract(contract, fetch, cancellation).code, 0);  // nothing served yet

    serve(5);
    IndexContractResult result = checkIndexContract(contract, fetch, cancellation);
    // Sequence 5 is above the current 4, so the index is new and its payload is returned for use.
    EXPECT_EQ(result.code, 3);
    EXPECT_EQ(result.sequence, 5u);
    EXPECT_FALSE(result.payload.empty());

    serve(4);
    // The same sequence as the current one gives 2: a valid index with nothing new in it.
    EXPECT_EQ(checkIndexContract(contract, fetch, cancellation).code, 2);

    // A sequence must be a positive integer. Zero, a negative, a fraction, text and a number far
    // beyond 64 bits are refused alike, although each is properly signed.
    for (const json& bad : {json(0), json(-5), json(4.5), json("6"), json(1e30)}) {
        serve(bad);
        result = checkIndexContract(contract, fetch, cancellation);
        EXPECT_EQ(result.code, 1) << bad.dump();
        EXPECT_EQ(result.message, "the index is not what the contract says") << bad.dump();
    }
    serve(6, "zembroline-target-index");
    // Sequence 6 would be new and the signature is good, but an index of one kind must not be
    // accepted in place of another.
    EXPECT_EQ(checkIndexContract(contract, fetch, cancellation).code, 1);

    // The stored mark of 9 now outranks the current sequence of 4: index 7 is newer than what is
    // in use and is still refused as a step back.
    ASSERT_TRUE(writeContentHighWater(contract.statePath, 9));
    EXPECT_EQ(readContentHighWater(contract.statePath), 9u);
    serve(7);
    result = checkIndexContract(contract, fetch, cancellation);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.message, "index 7 is older than 9");

    std::ofstream(contract.statePath) << "{\"highWaterSequence\": -3}";
    // An unusable mark reads as 0, the same as having none, and not as a huge unsigned number.
    EXPECT_EQ(readContentHighWater(contract.statePath), 0u);
}

}  // namespace
}  // namespace zemb
