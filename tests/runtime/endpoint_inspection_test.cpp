// The endpoint-effect inspection: slot lists, foreign classes, the system-effects switch as
// every caller judges it, missing keys, and hostile registry values.
#include "tallomir/windows/endpoint_effect_inspection.hpp"
#include "tallomir/windows/protected_files.hpp"

#include "platform/files.hpp"
#include "platform/registry.hpp"
#include "platform/security.hpp"
#include "runtime_fixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tallomir::windows;

namespace {

// Written in upper case, while the slot test stores the third class in lower case, so matching has
// to ignore case.
const std::array<std::string, 3> kOwnClasses = {"{1D128F47-C151-425E-A388-153D958BBD7E}",
                                                 "{4729880E-B181-4984-8801-BAA84F25FBFA}",
                                                 "{8D4DA10A-44F5-4B38-8714-5B89127C6519}"};
// An endpoint id has two braced parts; the last one names the endpoint's registry key.
const std::string kEndpoint = "{0.0.0.00000000}.{11111111-2222-3333-4444-555555555555}";

// The leading true marks the value as present. A default-constructed snapshot stands for an absent
// value in the tables below.
RegistryValueSnapshot value(std::uint32_t type, std::vector<std::uint8_t> data) { return {true, type, std::move(data)}; }

// Writes each unit low byte first, the order in which the registry stores UTF-16. It adds no
// terminator, so callers pass strings with an explicit length to include their NULs, or leave them
// out to build a malformed value.
std::vector<std::uint8_t> utf16(const std::u16string& text) {
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

// Runs each test under the runtime root of the base fixture with an elevated administrator token.
// The token variable and the enabled privileges belong to the process, so both are reset around
// each test to keep one from affecting the next.
class EndpointInspectionTest : public zemb::test::RuntimeRootTest {
protected:
    void SetUp() override {
        RuntimeRootTest::SetUp();
        // Has to be read before the next line overwrites it.
        savedToken_ = platform::environmentVariable("ZEMB_PLATFORM_TOKEN");
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        platform::resetEnabledPrivileges();
    }
    // Undoes the setup in reverse, with the base fixture last.
    void TearDown() override {
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", savedToken_);
        platform::resetEnabledPrivileges();
        RuntimeRootTest::TearDown();
    }
    // Creates the render FxProperties key of kEndpoint. Tests about a missing key must not call
    // this, since the call alone makes the key exist.
    platform::RegistryKey fxKey() {
        auto created = platform::createRegistryKey(platform::RegistryHive::LocalMachine,
                                                   fxPropertiesKeyPath(kEndpoint, EndpointDirection::Render),
                                                   platform::KEY_ALL_ACCESS);
        EXPECT_TRUE(created);
        return created->key;
    }
    // Writes the snapshot's type and bytes without checking that they fit together, which is how
    // the tests plant malformed values.
    void set(const platform::RegistryKey& key, const std::string& name, const RegistryValueSnapshot& v) {
        ASSERT_TRUE(platform::setRegistryValue(key, name, v.type, v.data).ok());
    }

private:
    // Optional, so that an unset variable differs from an empty one.
    std::optional<std::string> savedToken_;
};

}  // namespace

TEST(SystemEffectsSwitch, OneReaderAndTheWritersStricterRule) {
    struct Case {
        const char* name;
        RegistryValueSnapshot value;
        bool disabled;      // what every reader reports
        bool needsEnabling;  // what the configurator rewrites before a proof
    };
    // Readers report effects as disabled only for a four-byte REG_DWORD that isn't zero. The
    // configurator is stricter and rewrites any present value except a four-byte DWORD 0. So the
    // 8-byte DWORD 1 doesn't disable anything for a reader, yet still needs enabling.
    const Case cases[] = {
        {"absent", {}, false, false},
        {"DWORD 0", dwordRegistryValue(0), false, false},
        {"DWORD 1", dwordRegistryValue(1), true, true},
        {"DWORD 2", dwordRegistryValue(2), true, true},
        {"string", value(platform::REG_SZ, utf16(std::u16string(u"1\0", 2))), false, true},
        {"8-byte DWORD 0", value(platform::REG_DWORD, std::vector<std::uint8_t>(8, 0)), false, true},
        {"8-byte DWORD 1", value(platform::REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0}), false, true},
        {"binary 1", value(platform::REG_BINARY, {1, 0, 0, 0}), false, true},
        {"empty DWORD", value(platform::REG_DWORD, {}), false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(systemEffectsDisabled(c.value), c.disabled) << c.name;
        EXPECT_EQ(systemEffectsNeedEnabling(c.value), c.needsEnabling) << c.name;
    }
    // The DWORD is stored low byte first, so 1 becomes 01 00 00 00.
    EXPECT_EQ(dwordRegistryValue(1).data, (std::vector<std::uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(disableSysFxPropertyName(), "{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},5");
}

TEST(RegistryStringLists, WholeListOrNothing) {
    struct Case {
        const char* name;
        RegistryValueSnapshot value;
        std::vector<std::string> entries;
    };
    // The explicit lengths keep the embedded NULs, which a plain literal would cut at the first
    // one. "{A}", NUL, "{B}", NUL and the closing NUL make 9 units; 8 units lack only the closing
    // one and still parse, while 7 leave "{B}" unterminated and the result is empty. One bad entry
    // discards the good ones too, so a caller never sees part of a list. A REG_SZ ends at its
    // first NUL.
    const Case cases[] = {
        {"string", value(platform::REG_SZ, utf16(std::u16string(u"{A}\0", 4))), {"{A}"}},
        {"string, first only", value(platform::REG_SZ, utf16(std::u16string(u"{A}\0{B}\0", 8))), {"{A}"}},
        {"list", value(platform::REG_MULTI_SZ, utf16(std::u16string(u"{A}\0{B}\0\0", 9))), {"{A}", "{B}"}},
        {"list without final empty", value(platform::REG_MULTI_SZ, utf16(std::u16string(u"{A}\0{B}\0", 8))),
         {"{A}", "{B}"}},
        {"missing terminator", value(platform::REG_MULTI_SZ, utf16(std::u16string(u"{A}\0{B}", 7))), {}},
        {"non-ASCII", value(platform::REG_MULTI_SZ, utf16(std::u16string(u"{A}\0{\u00e9}\0\0", 9))), {}},
        {"odd length", value(platform::REG_SZ, {'{', 0, 'A'}), {}},
        {"wrong type", value(platform::REG_EXPAND_SZ, utf16(std::u16string(u"{A}\0", 4))), {}},
        {"DWORD", dwordRegistryValue(1), {}},
        {"absent", {}, {}},
        {"empty list", value(platform::REG_MULTI_SZ, utf16(std::u16string(u"\0", 1))), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseRegistryStringList(c.value), c.entries) << c.name;
}

TEST(EndpointKeyPaths, LastBracedPartOfTheId) {
    EXPECT_EQ(fxPropertiesKeyPath("{0.0.0.00000000}.{abc}", EndpointDirection::Capture),
              "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture\\{abc}\\FxProperties");
    // A direction outside the enum is treated as Render.
    EXPECT_EQ(fxPropertiesKeyPath("{abc}", static_cast<EndpointDirection>(9)),
              "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\{abc}\\FxProperties");
    // An id without a braced part gives an empty path, so callers have to check for it before they
    // open a key.
    EXPECT_EQ(fxPropertiesKeyPath("no braces", EndpointDirection::Render), "");
    // Both braces are there but in the wrong order, so finding each of them isn't enough.
    EXPECT_EQ(fxPropertiesKeyPath("}x{", EndpointDirection::Render), "");
    EXPECT_EQ(effectSlotValueName(EffectSlotKind::CEFX), "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},15");
    EXPECT_EQ(effectSlotLabel(static_cast<EffectSlotKind>(8)), "unknown");
}

TEST_F(EndpointInspectionTest, SlotsForeignClassesAndTheSwitch) {
    const auto key = fxKey();
    set(key, effectSlotValueName(EffectSlotKind::SFX),
        value(platform::REG_SZ, utf16(std::u16string(u"{8d4da10a-44f5-4b38-8714-5b89127c6519}\0", 39))));
    set(key, effectSlotValueName(EffectSlotKind::CEFX),
        value(platform::REG_MULTI_SZ, utf16(std::u16string(u"{VENDOR}\0{1D128F47-C151-425E-A388-153D958BBD7E}\0\0", 49))));
    set(key, effectSlotValueName(EffectSlotKind::MFX), value(platform::REG_MULTI_SZ, utf16(u"{X}")));  // no terminator
    set(key, std::string(disableSysFxPropertyName()), dwordRegistryValue(1));

    // The last argument says whether a missing FxProperties key is tolerated; here the key exists,
    // so false is enough.
    const auto result = inspectEndpointEffects(kEndpoint, EndpointDirection::Render, kOwnClasses, false);
    ASSERT_TRUE(result.inspection) << static_cast<int>(result.error);
    const auto& inspection = *result.inspection;
    EXPECT_FALSE(inspection.systemEffectsEnabled);
    EXPECT_TRUE(inspection.hasEffectProperties);
    EXPECT_EQ(inspection.windowsBuild, 22631u);
    const auto* sfx = findEffectSlot(inspection, EffectSlotKind::SFX);
    ASSERT_NE(sfx, nullptr);
    EXPECT_TRUE(sfx->present);
    // The value is one 38-character class id plus its NUL, 39 units in all.
    EXPECT_EQ(sfx->entries.size(), 1u);
    // The stored lower-case id is recognised as one of the program's own classes.
    EXPECT_TRUE(sfx->foreignEntries.empty());
    const auto* cefx = findEffectSlot(inspection, EffectSlotKind::CEFX);
    // The list holds a vendor entry and one of the program's own classes, and only the vendor
    // entry is foreign. It is reported even though "{VENDOR}" isn't a well-formed class id.
    EXPECT_EQ(cefx->foreignEntries, (std::vector<std::string>{"{VENDOR}"}));
    const auto* mfx = findEffectSlot(inspection, EffectSlotKind::MFX);
    // A malformed list still counts as present, with no entries, so a caller can tell it from a
    // slot that was never written, like LFX below.
    EXPECT_TRUE(mfx->present);
    EXPECT_TRUE(mfx->entries.empty());
    EXPECT_FALSE(findEffectSlot(inspection, EffectSlotKind::LFX)->present);

    // A string switch leaves effects on for every reader.
    set(key, std::string(disableSysFxPropertyName()), value(platform::REG_SZ, utf16(std::u16string(u"1\0", 2))));
    EXPECT_TRUE(inspectEndpointEffects(kEndpoint, EndpointDirection::Render, kOwnClasses, false)
                    .inspection->systemEffectsEnabled);
}

TEST_F(EndpointInspectionTest, MissingKeyAndBadIds) {
    // Tolerating a missing key doesn't excuse a bad id: the call passes true and still fails.
    EXPECT_EQ(inspectEndpointEffects("no braces", EndpointDirection::Render, kOwnClasses, true).error,
              EndpointInspectionError::InvalidEndpointId);
    // No key was created in this test, so the strict call reports it as an error.
    EXPECT_EQ(inspectEndpointEffects(kEndpoint, EndpointDirection::Render, kOwnClasses, false).error,
              EndpointInspectionError::NoEffectProperties);
    // The tolerant call returns an inspection with all slots absent. Effects count as enabled
    // because an absent switch disables nothing.
    const auto tolerated = inspectEndpointEffects(kEndpoint, EndpointDirection::Render, kOwnClasses, true);
    ASSERT_TRUE(tolerated.inspection);
    EXPECT_FALSE(tolerated.inspection->hasEffectProperties);
    EXPECT_TRUE(tolerated.inspection->systemEffectsEnabled);
    for (const auto& slot : tolerated.inspection->slots) EXPECT_FALSE(slot.present);
}

// ---- Files another program names -----------------------------------------------------------

TEST_F(EndpointInspectionTest, ProgressFilesAreNeverWrittenThroughPlantedLinks) {
    const auto victim = path("victim.txt");
    ASSERT_TRUE(platform::replaceFileAtomically(victim, "precious").ok());
    const auto progress = path("run/progress.json");
    std::filesystem::create_directories(progress.parent_path());
    // Both the temporary name and the final name lead to the victim, so a write that followed
    // either link would overwrite "precious".
    std::filesystem::create_symlink(victim, path("run/progress.json.tmp"));
    std::filesystem::create_symlink(victim, progress);

    ASSERT_TRUE(writeTextFileWithRetry(progress, "{\"phase\":\"testing\"}", 10, 20));
    EXPECT_EQ(*platform::readFile(victim), "precious");
    // The link itself was replaced by a regular file, and the file it pointed to kept its content.
    EXPECT_FALSE(std::filesystem::is_symlink(progress));
    EXPECT_EQ(*platform::readFile(progress), "{\"phase\":\"testing\"}");
    EXPECT_FALSE(std::filesystem::exists(path("run/progress.json.tmp")));

    // The second write goes over an ordinary existing file, the usual case when progress is
    // updated repeatedly.
    ASSERT_TRUE(writeTextFileWithRetry(progress, "second", 10, 20));
    EXPECT_EQ(*platform::readFile(progress), "second");
    // A bare file name without a parent folder is refused.
    EXPECT_FALSE(writeTextFileWithRetry("relative-without-folder.json", "x", 10, 20));
}
