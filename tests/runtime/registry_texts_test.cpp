// The configurator's small texts: file snapshots and their strict codecs, processing-mode lists
// and class identifier texts.
#include "tallomir/windows/processing_modes.hpp"
#include "tallomir/windows/registry_value.hpp"
#include "tallomir/windows/text_codecs.hpp"

#include "platform/registry.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace tallomir::windows;
using Json = nlohmann::json;

namespace registry_texts_test_cases {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Writes each unit low byte first, as the registry stores text: u'{' (0x7B) becomes 7B 00. No
// terminator is added, so the data holds exactly the NULs a test spells out.
std::vector<std::uint8_t> utf16(const std::u16string& text) {
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

// Adds no NUL of its own. Lists with a missing or surplus terminator can therefore be built as
// easily as well-formed ones.
RegistryValueSnapshot multiString(const std::u16string& units) { return {true, platform::REG_MULTI_SZ, utf16(units)}; }

// Has to be the mode that addDefaultProcessingMode adds, because the created list is compared with
// it byte for byte.
const std::u16string kModeA = u"{C18E2F7E-933D-4965-B7D1-1EEF228D2AF3}";
// Any other well-formed identifier would do, as long as it differs from kModeA. Otherwise the mode
// would count as present and nothing would be added.
const std::u16string kModeB = u"{B26FEB0D-EC94-477C-9494-D1AB8E753F6E}";

}  // namespace

TEST(TextCodecs, Base64IsStrict) {
    EXPECT_EQ(encodeBase64({}), "");
    EXPECT_EQ(encodeBase64(bytesOf("f")), "Zg==");
    EXPECT_EQ(encodeBase64(bytesOf("fo")), "Zm8=");
    EXPECT_EQ(encodeBase64(bytesOf("foobar")), "Zm9vYmFy");
    EXPECT_EQ(decodeBase64("Zm8=").value(), bytesOf("fo"));
    EXPECT_EQ(decodeBase64("").value(), std::vector<std::uint8_t>{});
    // In order: length not a multiple of four, padding inside the text, data after padding,
    // leftover bits that are not zero (twice), a line break, a character outside the standard
    // alphabet, and data after padding again. For the leftover bits, "Zg==" ends in g = 100000,
    // whose low four bits are unused and zero, while h = 100001 sets one of them. Accepting both
    // would give one byte two spellings.
    for (const char* refused : {"Zm9vY", "Zg==Zm8=", "Zm=v", "Zh==", "Zm9=", "Zm9v\nYmFy", "Zm-v", "Zg=A"})
        EXPECT_FALSE(decodeBase64(refused).has_value()) << refused;
    const std::vector<std::uint8_t> all = [] {
        std::vector<std::uint8_t> v;
        for (int i = 0; i < 256; ++i) v.push_back(static_cast<std::uint8_t>(i));
        return v;
    }();
    EXPECT_EQ(decodeBase64(encodeBase64(all)).value(), all);
    // The text is well formed, so only its size can refuse it: 1398108 / 4 * 3 = 1048581 bytes,
    // five more than 1 MiB.
    EXPECT_FALSE(decodeBase64(std::string(1398108, 'A')).has_value());
}

TEST(TextCodecs, HexIsLowerCaseOnly) {
    EXPECT_EQ(encodeHex({0x0A, 0xFF}), "0aff");
    EXPECT_EQ(decodeHex("0aff").value(), (std::vector<std::uint8_t>{0x0A, 0xFF}));
    // The same value as "0a" in the other case. Refusing it leaves each byte string a single
    // accepted spelling.
    EXPECT_FALSE(decodeHex("0A").has_value());
    EXPECT_FALSE(decodeHex("0a0").has_value());
    EXPECT_FALSE(decodeHex("zz").has_value());
    // Empty text is a valid encoding of no bytes, not a failure.
    EXPECT_TRUE(decodeHex("").value().empty());
}

TEST(FileSnapshots, JsonFormAndItsRefusals) {
    const FileSnapshot snapshot{true, bytesOf("plan")};
    const Json json = writeFileSnapshotJson(snapshot);
    // The JSON library keeps object keys sorted, so bytesBase64 comes first whatever the order of
    // insertion.
    EXPECT_EQ(json.dump(), "{\"bytesBase64\":\"cGxhbg==\",\"exists\":true}");
    EXPECT_EQ(readFileSnapshotJson(json).value(), snapshot);
    EXPECT_TRUE(readFileSnapshotJson(Json{{"exists", false}, {"bytesBase64", ""}}).has_value());
    struct Case {
        const char* name;
        Json value;
    };
    // The flag has to be a JSON boolean, so neither 1 nor "true" is converted. An absent file may
    // not carry bytes, and the size limit counts decoded bytes, not Base64 characters.
    const Case refused[] = {
        {"absent with bytes", {{"exists", false}, {"bytesBase64", "cGxhbg=="}}},
        {"4097 bytes", {{"exists", true}, {"bytesBase64", encodeBase64(std::vector<std::uint8_t>(4097, 1))}}},
        {"exists 1", {{"exists", 1}, {"bytesBase64", ""}}},
        {"exists text", {{"exists", "true"}, {"bytesBase64", ""}}},
        {"bad base64", {{"exists", true}, {"bytesBase64", "cGxhbg="}}},
        {"array", Json::array()},
    };
    for (const Case& c : refused) EXPECT_FALSE(readFileSnapshotJson(c.value).has_value()) << c.name;
    // The largest accepted content, one byte below the refused case in the table.
    EXPECT_TRUE(readFileSnapshotJson(
                    Json{{"exists", true}, {"bytesBase64", encodeBase64(std::vector<std::uint8_t>(4096, 1))}})
                    .has_value());

    const EndpointPlanRecovery recovery{FileSnapshot{}, snapshot};
    const auto recoveryJson = writePlanRecoveryJson(recovery);
    ASSERT_TRUE(recoveryJson);
    EXPECT_EQ(readPlanRecoveryJson(*recoveryJson).value(), recovery);
    // Both snapshots are required; one alone is no recovery.
    EXPECT_FALSE(readPlanRecoveryJson(Json{{"baseline", (*recoveryJson)["baseline"]}}).has_value());
    Json broken = *recoveryJson;
    broken["written"]["exists"] = "yes";
    EXPECT_FALSE(readPlanRecoveryJson(broken).has_value());
    // The writer applies the reader's rule too: an absent file with bytes yields no JSON at all.
    EXPECT_FALSE(writePlanRecoveryJson({FileSnapshot{false, bytesOf("x")}, snapshot}).has_value());
}

TEST(ProcessingModeLists, StrictListsAndAddedModes) {
    struct Refused {
        const char* name;
        RegistryValueSnapshot value;
    };
    // Apart from the last three rows and the REG_SZ one, these vary the text of a list. The first
    // strips both braces, which leaves 36 of 38 units; the misplaced dash keeps the length at 38,
    // so a length check alone would not catch it. A single NUL ends the entry but not the list.
    const Refused refused[] = {
        {"36 units", multiString(kModeA.substr(1, 36) + std::u16string(2, u'\0'))},
        {"letter beyond F", multiString(u"{G18E2F7E-933D-4965-B7D1-1EEF228D2AF3}" + std::u16string(2, u'\0'))},
        {"dash misplaced", multiString(u"{C18E2F7E9-33D-4965-B7D1-1EEF228D2AF3}" + std::u16string(2, u'\0'))},
        {"no end of list", multiString(kModeA + std::u16string(1, u'\0'))},
        {"junk after the end", multiString(kModeA + std::u16string(2, u'\0') + u"x")},
        {"REG_SZ", {true, platform::REG_SZ, utf16(kModeA + std::u16string(2, u'\0'))}},
        {"2 bytes", {true, platform::REG_MULTI_SZ, {0, 0}}},
        {"odd length", {true, platform::REG_MULTI_SZ, {0, 0, 0, 0, 0}}},
        {"missing", {}},
    };
    for (const Refused& r : refused) EXPECT_FALSE(parseModeList(r.value).has_value()) << r.name;
    for (const Refused& r : refused) {
        // A missing value is left out here because adding to it succeeds and creates the list, as
        // checked below.
        if (r.value.exists) {
            EXPECT_FALSE(addDefaultProcessingMode(r.value).has_value()) << r.name;
        }
    }

    // Already there in lower case: unchanged.
    std::u16string lower = kModeA;
    // Adding 32 turns an ASCII capital into its small letter, 65 'A' into 97 'a'. Digits, dashes
    // and braces stay as they are.
    for (auto& unit : lower)
        if (unit >= u'A' && unit <= u'F') unit = static_cast<char16_t>(unit + 32);
    const auto lowerList = multiString(lower + std::u16string(2, u'\0'));
    EXPECT_EQ(addDefaultProcessingMode(lowerList).value(), lowerList);

    const auto created = addDefaultProcessingMode(RegistryValueSnapshot{});
    ASSERT_TRUE(created);
    EXPECT_EQ(created->type, platform::REG_MULTI_SZ);
    EXPECT_EQ(created->data, utf16(kModeA + std::u16string(2, u'\0')));
    // 38 units of identifier and two NULs are 40 units, or 80 bytes.
    EXPECT_EQ(created->data.size(), 80u);
    // An empty list gives the same 80 bytes, so its two NULs are not kept as an additional empty
    // entry.
    EXPECT_EQ(addDefaultProcessingMode(multiString(std::u16string(2, u'\0')))->data.size(), 80u);

    // Two extra NULs after the end of the list stay after the added mode.
    const auto padded = multiString(kModeB + std::u16string(4, u'\0'));
    const auto extended = addDefaultProcessingMode(padded).value();
    EXPECT_EQ(extended.data, utf16(kModeB + u'\0' + kModeA + std::u16string(2, u'\0') + std::u16string(2, u'\0')));
    // The surplus NULs are not counted as empty entries.
    EXPECT_EQ(parseModeList(extended)->entries.size(), 2u);
}

TEST(ClassIdTexts, ListsAndIdentifiers) {
    const auto list = [](const std::u16string& units) { return parseClassIdList(multiString(units)); };
    // The explicit length is needed because construction from a plain literal would stop at the
    // first embedded NUL.
    EXPECT_EQ(list(std::u16string(u"A\0B\0\0", 5)).value(), (std::vector<std::string>{"A", "B"}));
    // The empty string ends the list and what follows is ignored, whereas parseModeList refuses
    // anything but NULs there.
    EXPECT_EQ(list(std::u16string(u"A\0\0B\0", 5)).value(), (std::vector<std::string>{"A"}));
    EXPECT_FALSE(list(std::u16string(u"A\0B", 3)).has_value());
    EXPECT_FALSE(list(u"\u00e9").has_value());
    // A REG_SZ value is a single text, so reading stops at its first NUL and gives one entry.
    EXPECT_EQ(parseClassIdList({true, platform::REG_SZ, utf16(std::u16string(u"A\0B\0", 4))}).value(),
              (std::vector<std::string>{"A"}));
    EXPECT_FALSE(parseClassIdList({true, platform::REG_DWORD, {1, 0, 0, 0}}).has_value());

    const auto id = parseClassId("1d128f47-c151-425e-a388-153d958bbd7e");
    ASSERT_TRUE(id);
    // The first three groups are stored low byte first, so 1D128F47 becomes 47 8F 12 1D. The last
    // two groups keep their text order, which puts A3 at index 8.
    EXPECT_EQ((*id)[0], 0x47);
    EXPECT_EQ((*id)[3], 0x1D);
    EXPECT_EQ((*id)[8], 0xA3);
    EXPECT_EQ(formatClassId(*id), "{1D128F47-C151-425E-A388-153D958BBD7E}");
    EXPECT_EQ(parseClassId("{1D128F47-C151-425E-A388-153D958BBD7E}"), id);
    // Braces come as a pair or not at all.
    EXPECT_FALSE(parseClassId("{1D128F47-C151-425E-A388-153D958BBD7E").has_value());
    // The all-zero identifier counts as none: it is refused here, and formatting it below gives an
    // empty text.
    EXPECT_FALSE(parseClassId("{00000000-0000-0000-0000-000000000000}").has_value());
    EXPECT_FALSE(parseClassId("{1D128F47-C151-425E-A388-153D958BBD7G}").has_value());
    EXPECT_EQ(formatClassId(ClassId{}), "");
}
}  // namespace registry_texts_test_cases
