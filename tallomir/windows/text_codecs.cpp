/*
 * Turns byte vectors into base64 or hexadecimal text and back, and wraps small file snapshots in
 * JSON on top of the base64 pair. Reading goes from the JSON shape to the decoder and then to the
 * snapshot's own validity rule, and a failure at one step makes the whole result empty. The
 * decoders accept exactly one spelling for each byte sequence, so decoded text encodes to the same
 * text again.
 */
#include "tallomir/windows/text_codecs.hpp"

#include <nlohmann/json.hpp>

namespace tallomir::windows {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHex[] = "0123456789abcdef";
// 1048576 bytes make 349526 groups of three, the last one partly filled, and each group takes four
// characters.
constexpr std::size_t kMaxBase64Chars = 1398104;  // the encoding of 1 MiB
constexpr std::size_t kMaxHexChars = 2097152;

// Inverse of the alphabet table. '=' yields -1 as well, so padding in the first two places of a
// group is refused without a test of its own.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Upper-case digits are refused, which leaves one spelling for each byte.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

nlohmann::json writeFileSnapshotJson(const FileSnapshot& snapshot) {
    return {{"exists", snapshot.exists}, {"bytesBase64", encodeBase64(snapshot.bytes)}};
}

std::optional<FileSnapshot> readFileSnapshotJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto exists = value.find("exists");
    const auto bytes = value.find("bytesBase64");
    // The types are settled here because the typed getters below throw on a mismatch. Members with
    // other names are ignored.
    if (exists == value.end() || !exists->is_boolean() || bytes == value.end() || !bytes->is_string())
        return std::nullopt;
    auto decoded = decodeBase64(bytes->get_ref<const std::string&>());
    if (!decoded) return std::nullopt;
    FileSnapshot snapshot{exists->get<bool>(), std::move(*decoded)};
    // The decoder lets through up to 1 MiB, so the 4096-byte limit is applied here, as is the rule
    // that an absent file has no bytes.
    if (!snapshot.isValid()) return std::nullopt;
    return snapshot;
}

std::optional<nlohmann::json> writePlanRecoveryJson(const EndpointPlanRecovery& recovery) {
    // Checked before writing, since the reader would refuse a record with an invalid snapshot.
    if (!recovery.baseline.isValid() || !recovery.written.isValid()) return std::nullopt;
    return nlohmann::json{{"baseline", writeFileSnapshotJson(recovery.baseline)},
                          {"written", writeFileSnapshotJson(recovery.written)}};
}

std::optional<EndpointPlanRecovery> readPlanRecoveryJson(const nlohmann::json& value) {
    // Indexing a const object with a missing key is undefined in this library, so both members are
    // confirmed first.
    if (!value.is_object() || !value.contains("baseline") || !value.contains("written")) return std::nullopt;
    auto baseline = readFileSnapshotJson(value["baseline"]);
    auto written = readFileSnapshotJson(value["written"]);
    if (!baseline || !written) return std::nullopt;
    return EndpointPlanRecovery{std::move(*baseline), std::move(*written)};
}

std::string encodeBase64(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // Absent bytes count as zero bits. 0x4D 0x61 gives the group 0x4D6100 and the text "TWE=".
        const std::uint32_t group = (bytes[i] << 16) | (left > 1 ? bytes[i + 1] << 8 : 0) | (left > 2 ? bytes[i + 2] : 0);
        text += kBase64[(group >> 18) & 63];
        text += kBase64[(group >> 12) & 63];
        text += left > 1 ? kBase64[(group >> 6) & 63] : '=';
        text += left > 2 ? kBase64[group & 63] : '=';
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
    // The size is limited before memory is reserved. Empty text passes and decodes to an empty
    // vector, which is different from a refusal.
    if (text.size() % 4 != 0 || text.size() > kMaxBase64Chars) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const bool pad3 = text[i + 2] == '=';
        const bool pad4 = text[i + 3] == '=';
        if ((pad3 || pad4) && !last) return std::nullopt;
        // "x=" in the last two places without a closing '=' is not padding, so a '=' in third
        // place needs one in fourth.
        if (pad3 && !pad4) return std::nullopt;
        const int v1 = base64Value(text[i]);
        const int v2 = base64Value(text[i + 1]);
        const int v3 = pad3 ? 0 : base64Value(text[i + 2]);
        const int v4 = pad4 ? 0 : base64Value(text[i + 3]);
        if (v1 < 0 || v2 < 0 || v3 < 0 || v4 < 0) return std::nullopt;
        // With one byte in the group, the low four bits of the second character carry nothing and
        // must be zero: "TQ==" decodes to 0x4D, "TR==" is refused.
        if (pad3 && (v2 & 0x0F) != 0) return std::nullopt;
        // With two bytes the spare bits are the low two of the third character: "TWE=" passes,
        // "TWF=" does not.
        if (!pad3 && pad4 && (v3 & 0x03) != 0) return std::nullopt;
        const std::uint32_t group = (v1 << 18) | (v2 << 12) | (v3 << 6) | v4;
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (!pad3) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (!pad4) bytes.push_back(static_cast<std::uint8_t>(group));
    }
    return bytes;
}

std::string encodeHex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> decodeHex(std::string_view text) {
    if (text.size() % 2 != 0 || text.size() > kMaxHexChars) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // "3f" gives 3 * 16 + 15 = 63.
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

}  // namespace tallomir::windows
