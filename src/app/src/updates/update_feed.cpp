/*
 * Decides whether a signed feed may be believed and whether it offers a newer release.
 * checkUpdateFeed has the envelope verified first, then reads the payload's members, compares them
 * with the caller's expectations, and only at the end looks at version and package. It touches no
 * files: the high water reaches it through FeedExpectations. readUpdateHighWater and
 * writeUpdateState keep that number per channel in the state folder, and both read the file
 * through readStateDocument. The small parsers refuse unusual spellings instead of repairing them.
 */
#include "updates/update_feed.hpp"

#include "net/https_request.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <system_error>

namespace zemb {

using nlohmann::json;

namespace {

// Refuses an empty part, a leading zero, a sign and a space, so each number has one spelling: "0"
// passes, "01" does not.
std::optional<std::uint64_t> parseDecimal(std::string_view part) {
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 so far, a
        // next digit 5 gives exactly the 64-bit maximum and passes, while 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Does no bounds check: the caller must know that at + count lies within the text. After a false
// return `value` holds only the digits read so far.
bool digitsAt(std::string_view text, std::size_t at, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years: -1 gives era -1, and yoe
    // stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year. April is month 1 there, and (153 * 1 + 2) / 5 = 31 is the
    // length of March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and the last number moves day zero to 1970-01-01. For that
    // date era is 4 and doe is 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// An empty message selects the standard sentence for the code. The release stays empty and
// updateAvailable false, so nothing of a refused feed reaches the caller.
FeedVerdict refuse(std::int32_t code, std::string message = {}) {
    FeedVerdict verdict;
    verdict.code = code;
    verdict.message = message.empty() ? feedVerdictMessage(code) : std::move(message);
    return verdict;
}

bool isLowerHex64(const std::string& text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Gives a document only if "highWater" is present as an object, so both callers may index that
// member without checking again.
std::optional<json> readStateDocument(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    json state = json::parse(text.str(), nullptr, false);
    if (!state.is_object()) return std::nullopt;
    const auto schema = state.find("schema");
    if (schema == state.end() || !schema->is_number_integer() || schema->get<std::int64_t>() != 1) return std::nullopt;
    const auto highWater = state.find("highWater");
    if (highWater == state.end() || !highWater->is_object()) return std::nullopt;
    return state;
}

}  // namespace

std::optional<ReleaseVersion> parseReleaseVersion(std::string_view text) {
    const auto first = text.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = text.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto major = parseDecimal(text.substr(0, first));
    const auto minor = parseDecimal(text.substr(first + 1, second - first - 1));
    const auto patch = parseDecimal(text.substr(second + 1));
    if (!major || !minor || !patch) return std::nullopt;
    return ReleaseVersion{*major, *minor, *patch};
}

std::string formatReleaseVersion(const ReleaseVersion& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

std::strong_ordering compareReleaseVersions(const ReleaseVersion& a, const ReleaseVersion& b) { return a <=> b; }

// The length test comes first because the fixed positions up to index 19 are read without further
// checks.
std::optional<std::int64_t> parseFeedTimestamp(std::string_view text) {
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    int year, month, day, hour, minute, second;
    if (!digitsAt(text, 0, 4, year) || !digitsAt(text, 5, 2, month) || !digitsAt(text, 8, 2, day) ||
        !digitsAt(text, 11, 2, hour) || !digitsAt(text, 14, 2, minute) || !digitsAt(text, 17, 2, second))
        return std::nullopt;
    // A second of 60 is let through for leap seconds and counts as the first second of the next
    // minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    int offset = 0;
    if (text[19] == 'Z' && text.size() == 20) {
        offset = 0;
    } else if (text.size() == 25 && (text[19] == '+' || text[19] == '-') && text[22] == ':') {
        int zoneHour, zoneMinute;
        if (!digitsAt(text, 20, 2, zoneHour) || !digitsAt(text, 23, 2, zoneMinute) || zoneHour > 23 ||
            zoneMinute > 59)
            return std::nullopt;
        // Minutes by which the written time is ahead of UTC; "-01:30" gives -90.
        offset = (zoneHour * 60 + zoneMinute) * (text[19] == '+' ? 1 : -1);
    } else {
        return std::nullopt;
    }
    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), 1) + (day - 1);
    // The offset is subtracted to get back to UTC: 1970-01-01T01:00:00+01:00 gives 0 + 60 + 0 - 60
    // = 0 minutes. The last factor turns seconds into 100 ns units.
    return ((days * 1440 + hour * 60 + minute - offset) * 60 + second) * 10'000'000;
}

// The order of the checks decides which verdict a feed with several faults gets: signature, shape,
// product, platform, channel, key, expiry, rollback, and then the release itself.
FeedVerdict checkUpdateFeed(std::string_view feedText, std::span<const TrustedFeedKey> keys,
                            const FeedExpectations& expect) {
    const SignedEnvelopeResult envelope = parseSignedEnvelope(feedText, keys, expect.allowDevelopmentKeys);
    if (envelope.code != kFeedAccepted) return refuse(envelope.code, envelope.message);
    // Parsed only after the signature has verified, so unsigned content never gets this far.
    const json payload = json::parse(envelope.payload, nullptr, false);
    if (!payload.is_object()) return refuse(kFeedMalformed);
    // Gives a pointer into `payload`, or null when the member is absent; it is valid as long as
    // `payload` lives.
    const auto member = [&](const char* name) -> const json* {
        const auto it = payload.find(name);
        return it == payload.end() ? nullptr : &*it;
    };
    const json* schema = member("schema");
    const json* sequence = member("sequence");
    const json* withdrawn = member("withdrawn");
    const json* issued = member("issuedUtc");
    const json* expires = member("expiresUtc");
    // A member of the wrong type is turned into a missing one, so the single test further down
    // covers both cases.
    if (schema && !schema->is_number_unsigned()) schema = nullptr;
    if (sequence && !sequence->is_number_unsigned()) sequence = nullptr;
    if (withdrawn && !withdrawn->is_boolean()) withdrawn = nullptr;
    if (issued && !issued->is_string()) issued = nullptr;
    if (expires && !expires->is_string()) expires = nullptr;
    for (const char* name : {"product", "channel", "platform", "keyId"}) {
        const json* value = member(name);
        if (value == nullptr || !value->is_string()) return refuse(kFeedMalformed, std::string("Missing ") + name);
    }
    // Sequence 0 is refused because 0 is what readUpdateHighWater returns when nothing is stored.
    if (!schema || schema->get<std::uint64_t>() != 1 || !sequence || sequence->get<std::uint64_t>() == 0 ||
        !withdrawn || !issued || !expires)
        return refuse(kFeedMalformed);

    FeedRelease release;
    release.product = payload["product"].get<std::string>();
    release.channel = payload["channel"].get<std::string>();
    release.platform = payload["platform"].get<std::string>();
    release.keyId = payload["keyId"].get<std::string>();
    release.sequence = sequence->get<std::uint64_t>();
    release.withdrawn = withdrawn->get<bool>();
    if (const json* notes = member("notes"); notes && notes->is_string()) release.notes = notes->get<std::string>();
    const auto issuedAt = parseFeedTimestamp(issued->get<std::string>());
    const auto expiresAt = parseFeedTimestamp(expires->get<std::string>());
    if (!issuedAt || !expiresAt) return refuse(kFeedMalformed, "Unreadable feed timestamps");
    release.issued = *issuedAt;
    release.expires = *expiresAt;

    if (release.product != expect.product) return refuse(kFeedWrongProduct);
    if (release.platform != expect.platform) return refuse(kFeedWrongPlatform);
    if (release.channel != expect.channel) return refuse(kFeedWrongChannel);
    // The signed payload must name the key that verified it, since the envelope's own keyId is not
    // covered by the signature.
    if (release.keyId != envelope.keyId) return refuse(kFeedKeyMismatch);
    // The expiry moment itself already counts as expired.
    if (expect.now >= release.expires) return refuse(kFeedExpired);
    // An equal sequence passes, so the feed that set the high water can be checked again. With a
    // high water of 7, 7 is accepted and 6 refused.
    if (release.sequence < expect.highWaterSequence) return refuse(kFeedRollback);

    // A version may be absent or null, and the feed is then accepted without offering an update.
    // One that is present but unreadable refuses the whole feed.
    if (const json* version = member("version"); version && !version->is_null()) {
        if (!version->is_string()) return refuse(kFeedMalformed);
        release.versionText = version->get<std::string>();
        release.version = parseReleaseVersion(release.versionText);
        if (!release.version) return refuse(kFeedMalformed, "Unreadable release version");
    }
    if (const json* package = member("package"); package && !package->is_null()) {
        if (!package->is_object()) return refuse(kFeedMalformed);
        const auto url = package->find("url");
        const auto length = package->find("length");
        const auto sha = package->find("sha256");
        const auto authenticode = package->find("authenticode");
        // The order within the condition matters: each iterator is compared with end() and its
        // type tested before its value is read. The length limit is 512 MiB.
        const bool valid = url != package->end() && url->is_string() && length != package->end() &&
                           length->is_number_unsigned() && sha != package->end() && sha->is_string() &&
                           authenticode != package->end() && authenticode->is_string() &&
                           net::isAllowedHttpsUrl(url->get<std::string>()) && length->get<std::uint64_t>() >= 1 &&
                           length->get<std::uint64_t>() <= kMaxPackageLength && isLowerHex64(sha->get<std::string>());
        if (!valid) return refuse(kFeedMalformed, "Invalid package entry");
        release.package = FeedPackage{url->get<std::string>(), length->get<std::uint64_t>(), sha->get<std::string>(),
                                      authenticode->get<std::string>()};
    }

    FeedVerdict verdict;
    verdict.code = kFeedAccepted;
    // Versions compare number by number, so 1.10.0 is newer than 1.9.0. A withdrawn release, or
    // one without package or version, is still an accepted feed, just not an update.
    const bool newer = !release.withdrawn && release.package && release.version &&
                       compareReleaseVersions(*release.version, expect.currentVersion) > 0;
    if (newer) {
        // Asked only for a release that would be offered; an older release with another value here
        // does not refuse the feed. The value is the feed's own statement, not a check of the
        // installer file.
        if (expect.requireSignedInstaller && release.package->authenticode != "valid")
            return refuse(kFeedInstallerNotSigned);
        verdict.updateAvailable = true;
        verdict.message = "Update " + release.versionText + " is available";
    } else {
        verdict.message = "No newer release is offered";
    }
    // Moved last, because the message above still reads release.versionText.
    verdict.release = std::move(release);
    return verdict;
}

// A missing channel, or a value that is not an unsigned number, counts as 0, the same as a missing
// file.
std::uint64_t readUpdateHighWater(const std::filesystem::path& stateFolder, const std::string& channel) {
    const std::optional<json> state = readStateDocument(stateFolder / "state.json");
    if (!state) return 0;
    const json& highWater = (*state)["highWater"];
    const auto it = highWater.find(channel);
    return it != highWater.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

bool writeUpdateState(const std::filesystem::path& stateFolder, const std::string& channel, std::uint64_t sequence,
                      std::string& error) {
    // This is what keeps the number from falling: with 7 stored, a call with 5 succeeds without
    // touching the file.
    if (readUpdateHighWater(stateFolder, channel) >= sequence) return true;
    json document = {{"schema", 1}, {"highWater", json::object()}};
    // Carries over the other channels' numbers. If the old document is unusable, the new one
    // starts with this channel alone.
    if (const std::optional<json> old = readStateDocument(stateFolder / "state.json"))
        document["highWater"] = (*old)["highWater"];
    document["highWater"][channel] = sequence;
    // The new text goes to a neighbouring file first, so a failed write leaves the existing
    // state.json as it was.
    const std::filesystem::path temporary = stateFolder / "state.json.tmp";
    {
        // The enclosing block closes the stream before the rename; Windows would normally refuse
        // to move a file that is still open.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << document.dump();
        // Output is buffered, so a failed open or write is caught here, before the old file is
        // replaced.
        if (!out.flush()) {
            error = "Cannot write the update state";
            return false;
        }
    }
    std::error_code moveError;
    std::filesystem::rename(temporary, stateFolder / "state.json", moveError);
    if (moveError) {
        error = "Cannot replace the update state: " + moveError.message();
        return false;
    }
    return true;
}

}  // namespace zemb
