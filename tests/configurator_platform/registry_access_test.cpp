// Registry access: compare-and-swap writes, created and deleted keys, and the security exchange
// on a key administrators may only read.
#include "tallomir/windows/endpoint_platform/configurator_strings.hpp"
#include "tallomir/windows/endpoint_platform/registry_access.hpp"

#include "configurator_fixtures.hpp"
#include "platform/registry.hpp"
#include "platform/security.hpp"

#include <gtest/gtest.h>

using namespace tallomir::windows;
using platform::RegistryHive;

namespace {

// Exercises Win32RegistryApi on endpoint keys: the fixture prepares keys and descriptors straight
// through the platform calls, and the tests then compare the returned status with what a later
// read finds. Value writes and descriptor exchanges follow one pattern, in which the caller names
// the state it expects and gets Conflict if the key holds something else. For a protected key the
// order is plan, exchange, write, undo the write, exchange back. A scripted key stands in for the
// real one where the order of calls itself is under test.
const std::string kEndpointKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\"
                                 "{11111111-2222-3333-4444-555555555555}";
const std::string kFx = kEndpointKey + "\\FxProperties";
const std::string kProperties = kEndpointKey + "\\Properties";

// Builds a snapshot of a value that exists. A default snapshot means an absent value, so
// value(REG_SZ, {}) is present but empty and does not equal {}.
RegistryValueSnapshot value(std::uint32_t type, std::vector<std::uint8_t> data) { return {true, type, std::move(data)}; }

class RegistryAccessTest : public zemb::test::ConfiguratorRootTest {
protected:
    platform::RegistryKey makeKey(const std::string& path) {
        auto created = platform::createRegistryKey(RegistryHive::LocalMachine, path, platform::KEY_ALL_ACCESS);
        EXPECT_TRUE(created);
        return created->key;
    }
    // Puts a descriptor on a key as the system account would.
    void protect(const std::string& path, const std::string& sddl) {
        auto descriptor = platform::parseSddl(sddl);
        ASSERT_TRUE(descriptor);
        auto key = platform::openRegistryKey(RegistryHive::LocalMachine, path,
                                             platform::WRITE_DAC | platform::WRITE_OWNER | platform::READ_CONTROL);
        ASSERT_TRUE(key);
        // Windows lets a caller give a key an owner other than itself only with the restore
        // privilege, so it is enabled before the owner is set.
        ASSERT_TRUE(platform::enablePrivilege(platform::kRestorePrivilege));
        ASSERT_TRUE(platform::setRegistryKeySecurity(*key,
                                                     platform::OWNER_SECURITY_INFORMATION |
                                                         platform::GROUP_SECURITY_INFORMATION |
                                                         platform::DACL_SECURITY_INFORMATION |
                                                         platform::PROTECTED_DACL_SECURITY_INFORMATION,
                                                     platform::selfRelativeBytes(*descriptor)));
        // The privilege is dropped again so that the calls under test do not run with it and a
        // denial can show.
        platform::resetEnabledPrivileges();
    }
    Win32RegistryApi registry;
};

}  // namespace

TEST_F(RegistryAccessTest, ReadsAndComparesValuesByteForByte) {
    auto key = makeKey(kFx);
    // EFX is stored with no data, which sets a present but empty value beside the absent SFX.
    ASSERT_TRUE(platform::setRegistryValue(key, *endpointValueName(EndpointValueKind::EFX), platform::REG_SZ, {}));
    const auto dword = dwordRegistryValue(1);

    // A missing value in an existing key reads as Ok with a default snapshot; NotFound is kept for
    // a missing key, as the path ending in X shows.
    EXPECT_EQ(registry.readValue(kFx, EndpointValueKind::SFX).status, RegistryIoStatus::Ok);
    EXPECT_EQ(registry.readValue(kFx, EndpointValueKind::SFX).value, RegistryValueSnapshot{});
    EXPECT_EQ(registry.readValue(kFx, EndpointValueKind::EFX).value, value(platform::REG_SZ, {}));
    EXPECT_EQ(registry.readValue(kFx + "X", EndpointValueKind::EFX).status, RegistryIoStatus::NotFound);

    // Creating a missing value, and "deleting" a missing one.
    EXPECT_EQ(registry.writeValue(kFx, EndpointValueKind::DisableSysFx, {}, dword), RegistryIoStatus::Ok);
    // Absent is expected, absent is found and absent is wanted, so the write succeeds and leaves
    // nothing behind.
    EXPECT_EQ(registry.writeValue(kFx, EndpointValueKind::LFX, {}, {}), RegistryIoStatus::Ok);
    EXPECT_FALSE(registry.readValue(kFx, EndpointValueKind::LFX).value.exists);

    struct Case {
        const char* name;
        RegistryValueSnapshot expected;
    };
    // The stored value is a DWORD of 1. The cases differ from it in one respect each: the same
    // bytes under another type, the same type holding 2, and no value at all.
    const Case conflicts[] = {
        {"type differs", value(platform::REG_BINARY, dword.data)},
        {"one byte differs", dwordRegistryValue(2)},
        {"expects absent", {}},
    };
    for (const auto& c : conflicts) {
        SCOPED_TRACE(c.name);
        // The new value would be 0, so a write that slipped past the compare would show up in the
        // read that follows.
        EXPECT_EQ(registry.writeValue(kFx, EndpointValueKind::DisableSysFx, c.expected, dwordRegistryValue(0)),
                  RegistryIoStatus::Conflict);
        EXPECT_EQ(registry.readValue(kFx, EndpointValueKind::DisableSysFx).value, dword);
    }
    // With the right expected value, an absent desired value deletes the stored one.
    EXPECT_EQ(registry.writeValue(kFx, EndpointValueKind::DisableSysFx, dword, {}), RegistryIoStatus::Ok);
    EXPECT_FALSE(registry.readValue(kFx, EndpointValueKind::DisableSysFx).value.exists);
    EXPECT_EQ(registry.flushKey(kFx), RegistryIoStatus::Ok);
}

TEST_F(RegistryAccessTest, RefusesBadPathsAndKinds) {
    makeKey(kFx);
    // 17 lies outside the kinds that have a value name, as the endpointValueName check further
    // down confirms.
    const auto kind17 = static_cast<EndpointValueKind>(17);
    EXPECT_EQ(registry.readValue(kFx, kind17).status, RegistryIoStatus::Failed);
    EXPECT_EQ(registry.writeValue(kFx, kind17, {}, dwordRegistryValue(0)), RegistryIoStatus::Failed);
    // Both the key and the kind are bad here, and the missing key decides the status.
    EXPECT_EQ(registry.readValue(kFx + "\\Missing", kind17).status, RegistryIoStatus::NotFound);
    // The second path is not valid UTF-8: the lead byte C3 needs a continuation byte from 80 to
    // BF, and 28 is not one. Each operation answers Failed, not NotFound, for such paths.
    for (const std::string& path : {std::string(), std::string("SOFTWARE\\\xC3\x28")}) {
        EXPECT_EQ(registry.readValue(path, EndpointValueKind::EFX).status, RegistryIoStatus::Failed);
        EXPECT_EQ(registry.writeValue(path, EndpointValueKind::EFX, {}, {}), RegistryIoStatus::Failed);
        EXPECT_EQ(registry.flushKey(path), RegistryIoStatus::Failed);
        EXPECT_EQ(registry.readKeySecurity(path).status, RegistryIoStatus::Failed);
        EXPECT_EQ(registry.deleteKey(path), RegistryIoStatus::Failed);
    }
    EXPECT_FALSE(endpointValueName(kind17));
    EXPECT_EQ(modeKindForSlot(2), EndpointValueKind::ModeSFX);
    EXPECT_EQ(modeKindForSlot(9), EndpointValueKind::ModeEFX);
    // Paths split at the last backslash; without one the parent is empty and the whole text is the
    // leaf.
    EXPECT_EQ(parentKeyPath("A\\B\\C"), "A\\B");
    EXPECT_EQ(leafKeyName("A\\B\\C"), "C");
    EXPECT_EQ(parentKeyPath("A"), "");
    EXPECT_EQ(leafKeyName("A"), "A");
}

// A missing FxProperties key is created with its sibling's owner and group, reported created, and
// an empty created key is deleted again on rollback; a key that holds a value is never deleted.
TEST_F(RegistryAccessTest, CreatedKeyTakesTheTemplatesOwnerAndIsDeletedOnRollback) {
    makeKey(kProperties);
    // The system account is owner and group with full access, while administrators may only read.
    // P keeps the parent's entries out, and CI passes these entries on to subkeys.
    protect(kProperties, "O:SYG:SYD:P(A;CI;KA;;;SY)(A;CI;KR;;;BA)");

    const auto created = registry.createKeyWithPrivileges(kFx, kProperties);
    EXPECT_EQ(created.status, RegistryIoStatus::Ok);
    EXPECT_TRUE(created.created);
    auto descriptor = platform::parseSelfRelative(registry.readKeySecurity(kFx).descriptor);
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->owner, platform::sids::localSystem());
    EXPECT_EQ(descriptor->group, platform::sids::localSystem());

    const auto again = registry.createKeyWithPrivileges(kFx, kProperties);
    EXPECT_EQ(again.status, RegistryIoStatus::Ok);
    // An existing key succeeds but is not reported as created, which lets a caller tell a key it
    // made from one that was there before.
    EXPECT_FALSE(again.created);
    // The first path has no parent part and the second has an empty leaf, so neither names a key
    // to create under a parent.
    EXPECT_EQ(registry.createKeyWithPrivileges("NoBackslash", kProperties).status, RegistryIoStatus::Failed);
    EXPECT_EQ(registry.createKeyWithPrivileges(kFx + "\\", kProperties).status, RegistryIoStatus::Failed);

    EXPECT_EQ(registry.deleteKey(kFx), RegistryIoStatus::Ok);
    EXPECT_EQ(registry.readValue(kFx, EndpointValueKind::EFX).status, RegistryIoStatus::NotFound);

    auto held = makeKey(kFx);
    // The name is a plain literal, not one from endpointValueName, and the value still blocks the
    // deletion.
    ASSERT_TRUE(platform::setRegistryValue(held, "other", platform::REG_DWORD, dwordRegistryValue(3).data));
    EXPECT_EQ(registry.deleteKey(kFx), RegistryIoStatus::Conflict);
    // EFX is absent, so Ok here tells that the key itself survived.
    EXPECT_EQ(registry.readValue(kFx, EndpointValueKind::EFX).status, RegistryIoStatus::Ok);
}

// The protected key of a vendor: administrators may only read it. The exchange takes ownership,
// widens the DACL for the write, and the swap back leaves exactly the original descriptor bytes.
TEST_F(RegistryAccessTest, ProtectedKeyIsWrittenThroughTheExchangeAndGetsItsExactBytesBack) {
    makeKey(kFx);
    protect(kFx, "O:SYG:SYD:PAI(A;CI;KA;;;SY)(A;CI;KR;;;BA)(A;CI;KR;;;BU)");
    const auto original = registry.readKeySecurity(kFx);
    ASSERT_EQ(original.status, RegistryIoStatus::Ok);
    const auto desired = value(platform::REG_SZ, platform::registryStringBytes("{1D128F47-C151-425E-A388-153D958BBD7E}"));

    // Before the exchange this write is denied; the same call succeeds once the repaired
    // descriptor is in place.
    EXPECT_EQ(registry.writeValue(kFx, EndpointValueKind::SFX, {}, desired), RegistryIoStatus::AccessDenied);
    const auto plan = registry.prepareSecurityExchange(kFx);
    ASSERT_EQ(plan.status, RegistryIoStatus::Ok);
    // The plan carries three descriptors: the baseline as read from the key, an optional
    // intermediate for the ownership step, and the repaired one that permits the write. The
    // baseline must match byte for byte, because it is both the expected side of the first
    // exchange and the target of the rollback.
    EXPECT_EQ(plan.baseline, original.descriptor);
    ASSERT_TRUE(plan.intermediate);

    // Without the ownership step the key cannot be changed at all.
    EXPECT_EQ(registry.exchangeKeySecurity(kFx, plan.baseline, plan.repaired), RegistryIoStatus::AccessDenied);
    // An ownership step that would change more than the owner is refused before the key is touched.
    auto tampered = *plan.intermediate;
    // Flipping a single bit is enough for the step to be refused, and the read below confirms that
    // the owner was not taken on the way.
    tampered.back() ^= 1;
    EXPECT_EQ(registry.exchangeKeySecurity(kFx, plan.baseline, plan.repaired, tampered), RegistryIoStatus::Failed);
    EXPECT_EQ(registry.readKeySecurity(kFx).descriptor, original.descriptor);

    // The assertion stops the test here on failure, since the write and the rollback below rest on
    // the repaired descriptor.
    ASSERT_EQ(registry.exchangeKeySecurity(kFx, plan.baseline, plan.repaired, plan.intermediate), RegistryIoStatus::Ok);
    EXPECT_EQ(registry.readKeySecurity(kFx).descriptor, plan.repaired);
    EXPECT_EQ(registry.writeValue(kFx, EndpointValueKind::SFX, {}, desired), RegistryIoStatus::Ok);

    // Rollback: the value, then the key's own descriptor.
    EXPECT_EQ(registry.writeValue(kFx, EndpointValueKind::SFX, desired, {}), RegistryIoStatus::Ok);
    // The key now holds the repaired descriptor, so an exchange that still expects the baseline
    // fails its compare.
    EXPECT_EQ(registry.exchangeKeySecurity(kFx, plan.baseline, plan.baseline), RegistryIoStatus::Conflict);
    // No intermediate is passed on the way back: under the repaired descriptor the caller can
    // write the key's security directly.
    ASSERT_EQ(registry.exchangeKeySecurity(kFx, plan.repaired, plan.baseline), RegistryIoStatus::Ok);
    EXPECT_EQ(registry.readKeySecurity(kFx).descriptor, original.descriptor);
    EXPECT_FALSE(registry.readValue(kFx, EndpointValueKind::SFX).value.exists);
}

TEST_F(RegistryAccessTest, MalformedDescriptorsAreRefusedBeforeTheKeyIsOpened) {
    makeKey(kFx);
    // Starting from the key's real descriptor means that the one altered byte or length is what
    // causes each refusal.
    const auto good = registry.readKeySecurity(kFx).descriptor;
    ASSERT_FALSE(good.empty());
    auto shortOne = good;
    // A self-relative descriptor starts with a 20-byte header, so 19 bytes cut it one short.
    shortOne.resize(19);
    auto notSelfRelative = good;
    // Bytes 2 and 3 hold the control flags in little-endian order; clearing the top bit of byte 3
    // removes the self-relative flag, 0x8000.
    notSelfRelative[3] &= 0x7F;
    auto withSacl = good;
    // Bytes 12 to 15 hold the SACL offset. Setting it to 20 claims a SACL directly after the
    // header.
    withSacl[12] = 20;
    // Each bad descriptor is tried as the expected and as the desired side, with a good one
    // opposite, so both arguments are shown to be checked.
    for (const auto& bad : {shortOne, notSelfRelative, withSacl}) {
        EXPECT_EQ(registry.exchangeKeySecurity(kFx, bad, good), RegistryIoStatus::Failed);
        EXPECT_EQ(registry.exchangeKeySecurity(kFx, good, bad), RegistryIoStatus::Failed);
    }
    EXPECT_EQ(registry.readKeySecurity(kFx).descriptor, good);

    // A key without a DACL cannot be repaired.
    makeKey(kProperties);
    // The text gives an owner and a group but no D: part.
    protect(kProperties, "O:BAG:SY");
    EXPECT_EQ(registry.prepareSecurityExchange(kProperties).status, RegistryIoStatus::Failed);
}

// The order of one exchange against a scripted key: every compare happens before the write it
// guards.
TEST(SecurityExchangeOrder, ComparesBeforeEachWrite) {
    // Records each call and keeps a one-byte descriptor: 1 is the baseline, 2 the state after the
    // owner change, 3 the desired result.
    struct ScriptedKey : IRegistrySecurityExchangeApi {
        std::vector<std::uint8_t> descriptor;
        bool denyDac = true;
        bool ownerTaken = false;
        std::vector<std::string> calls;
        RegistryIoStatus openForSecurityWrite() override {
            calls.push_back("openSecurity");
            // Models a key whose DACL refuses the caller until ownership is taken, which forces
            // the exchange through the owner step.
            return denyDac && !ownerTaken ? RegistryIoStatus::AccessDenied : RegistryIoStatus::Ok;
        }
        RegistryIoStatus openForOwnerWrite() override {
            calls.push_back("openOwner");
            return RegistryIoStatus::Ok;
        }
        KeySecurityReadResult readSecurity() override {
            calls.push_back("read");
            return {RegistryIoStatus::Ok, descriptor};
        }
        RegistryIoStatus setOwner(const std::vector<std::uint8_t>&) override {
            calls.push_back("setOwner");
            ownerTaken = true;
            // The argument is ignored; the stored 2 equals the intermediate the tests pass, so the
            // compare after the owner change succeeds.
            descriptor = {2};
            return RegistryIoStatus::Ok;
        }
        RegistryIoStatus applySecurity(const std::vector<std::uint8_t>& d) override {
            calls.push_back("apply");
            descriptor = d;
            return RegistryIoStatus::Ok;
        }
    };
    const std::vector<std::uint8_t> expected{1}, intermediate{2}, desired{3};
    ScriptedKey key;
    key.descriptor = expected;
    EXPECT_EQ(runSecurityExchange(key, expected, desired, intermediate), RegistryIoStatus::Ok);
    // The first open is denied, so the owner handle is opened. A read finds 1 as expected,
    // setOwner makes it 2, and a read confirms that. The second open now succeeds, another read
    // finds 2 still there just before apply writes 3, and the last read checks the result.
    EXPECT_EQ(key.calls, (std::vector<std::string>{"openSecurity", "openOwner", "read", "setOwner", "read",
                                                   "openSecurity", "read", "apply", "read"}));

    ScriptedKey changed;
    changed.descriptor = {9};
    EXPECT_EQ(runSecurityExchange(changed, expected, desired, intermediate), RegistryIoStatus::Conflict);
    // The key holds 9 where 1 is expected, so the run ends at the first read, with neither the
    // owner nor the DACL written.
    EXPECT_EQ(changed.calls, (std::vector<std::string>{"openSecurity", "openOwner", "read"}));

    ScriptedKey noIntermediate;
    noIntermediate.descriptor = expected;
    // Without an ownership step to fall back on, the denial from the first open becomes the
    // result.
    EXPECT_EQ(runSecurityExchange(noIntermediate, expected, desired, std::nullopt), RegistryIoStatus::AccessDenied);
}

TEST_F(RegistryAccessTest, CommandsKeyWrapperAndTextConversions) {
    platform::RegistryKey key;
    std::uint32_t error = 0;
    // The flag after the access mask decides whether a missing key is created. Without it the call
    // fails and reports the error code; with it the key is made and the error goes back to 0; the
    // third call then finds the key without the flag.
    EXPECT_FALSE(openRegistryKey(RegistryHive::LocalMachine, kFx, platform::KEY_QUERY_VALUE, false, key, error));
    EXPECT_EQ(error, platform::ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(openRegistryKey(RegistryHive::LocalMachine, kFx, platform::KEY_ALL_ACCESS, true, key, error));
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(openRegistryKey(RegistryHive::LocalMachine, kFx, platform::KEY_QUERY_VALUE, false, key, error));

    // U+00F6 takes two bytes in UTF-8: its upper bits 00011 go into C3 and its lower six bits
    // 110110 into B6.
    EXPECT_EQ(narrowUtf8(u"Kopfh\u00f6rer"), "Kopfh\xC3\xB6rer");
    EXPECT_EQ(widenUtf8("Kopfh\xC3\xB6rer"), u"Kopfh\u00f6rer");
    EXPECT_EQ(narrowUtf8(u""), "");
    EXPECT_EQ(widenUtf8("\xC3"), u"\uFFFD");  // no form: the replacement character
}
