/*
 * Exercises a Windows-style registry whose HKLM hive is a JSON file below a temporary root: keys,
 * values, security descriptors, scripted faults and changes made by other processes. Who the
 * caller is comes from the ZEMB_PLATFORM_TOKEN variable, and privileges are enabled separately, so
 * a test changes what is allowed by switching either one. Rights are settled when a key is opened
 * and stay with that handle, which is why many cases reopen a key after changing its security or
 * the caller. Expected results are mostly compared as exact bytes or as SDDL text.
 */
#include "platform/registry.hpp"

#include "platform/faults.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/security.hpp"
#include "temporary_root.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace {

using namespace platform;

constexpr auto HKLM = RegistryHive::LocalMachine;
// Tests that need the key above this one cut the path at its last backslash, which drops
// FxProperties.
const std::string kFx =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\{0.0.0.00000000}.{1}\\FxProperties";
const std::string kSlot = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1";

// Starts each test as an elevated administrator with the enabled privileges reset. Token and
// privileges belong to the whole process, not to the temporary root, so both are put back
// afterwards or they would leak into the next test.
class RegistryTest : public TemporaryRootTest {
protected:
    void SetUp() override {
        TemporaryRootTest::SetUp();
        // Must come before useToken, which overwrites the variable.
        savedToken_ = environmentVariable("ZEMB_PLATFORM_TOKEN");
        useToken("admin-elevated");
    }
    void TearDown() override {
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", savedToken_);
        resetEnabledPrivileges();
        TemporaryRootTest::TearDown();
    }
    static void useToken(const char* name) {
        // The privileges are reset along with the token, so nothing enabled for the previous
        // caller helps the next one.
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", name);
        resetEnabledPrivileges();
    }
    // Missing keys on the way are created too, and an existing key is simply opened. A failure is
    // recorded and gives an empty key, since EXPECT does not stop the test.
    static RegistryKey create(const std::string& path) {
        auto created = createRegistryKey(HKLM, path, KEY_ALL_ACCESS);
        EXPECT_TRUE(created) << path << ": " << created.status().message;
        return created ? created->key : RegistryKey{};
    }
    // Reads a value in the two passes callers use; nothing when it is missing.
    static std::optional<std::pair<std::uint32_t, std::vector<std::uint8_t>>> read(const RegistryKey& key,
                                                                                   const std::string& name) {
        std::uint32_t type = 0, size = 0;
        // With a null buffer the call succeeds and only fills in type and size. A missing value is
        // the one failure that becomes nullopt; any other fails the test.
        auto status = queryRegistryValue(key, name, type, nullptr, size);
        if (status.code == ERROR_FILE_NOT_FOUND) return std::nullopt;
        EXPECT_TRUE(status) << status.message;
        std::vector<std::uint8_t> bytes(size);
        // Here size goes in as the room available and comes out as the bytes written, hence the
        // resize below. A value with no bytes passes through with size 0 and must succeed as well.
        EXPECT_TRUE(queryRegistryValue(key, name, type, bytes.data(), size));
        bytes.resize(size);
        return std::pair{type, bytes};
    }
    static std::vector<std::uint8_t> security(const RegistryKey& key) {
        std::uint32_t size = 0;
        const std::uint32_t all = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
        // Unlike a value query, asking with no buffer is an error here, yet it still sets the size
        // needed. The handle must have been opened with READ_CONTROL.
        EXPECT_EQ(getRegistryKeySecurity(key, all, nullptr, size).code, ERROR_INSUFFICIENT_BUFFER);
        std::vector<std::uint8_t> bytes(size);
        EXPECT_TRUE(getRegistryKeySecurity(key, all, bytes.data(), size));
        return bytes;
    }
    std::optional<std::string> savedToken_;
};

TEST_F(RegistryTest, KeysAreFoundWithoutRegardToCaseAndKeepTheirCase) {
    auto created = createRegistryKey(HKLM, "Software\\Tallomir\\Endpoints", KEY_ALL_ACCESS);
    ASSERT_TRUE(created);
    EXPECT_FALSE(created->openedExisting);
    auto again = createRegistryKey(HKLM, "SOFTWARE\\tallomir\\ENDPOINTS", KEY_READ);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->openedExisting);
    // The handle carries the path as first stored, not as spelled in this call.
    EXPECT_EQ(again->key.path, "Software\\Tallomir\\Endpoints");
    auto opened = openRegistryKey(HKLM, "software\\TALLOMIR", KEY_READ);
    ASSERT_TRUE(opened);
    EXPECT_EQ(enumerateRegistryKey(*opened, 0).value(), "Endpoints");
    EXPECT_EQ(enumerateRegistryKey(*opened, 1).code(), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(openRegistryKey(HKLM, "Software\\Missing", KEY_READ).code(), ERROR_FILE_NOT_FOUND);
    // The literal stands for two backslashes in a row. The empty name between them is not skipped,
    // so nothing is found although Software\Tallomir exists.
    EXPECT_EQ(openRegistryKey(HKLM, "Software\\\\Tallomir", KEY_READ).code(), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ValuesKeepTypeAndBytesWithAReadableMirror) {
    auto key = create(kFx);
    const auto clsid = registryStringBytes("{B1A2C3D4-0000-4000-8000-00000000A11E}");
    ASSERT_TRUE(setRegistryValue(key, kSlot, REG_SZ, clsid));
    ASSERT_TRUE(setRegistryValue(key, "Modes", REG_MULTI_SZ, registryMultiStringBytes({"{A}", "{B}"})));
    ASSERT_TRUE(setRegistryValue(key, "Empty", REG_BINARY, {}));

    EXPECT_EQ(read(key, kSlot)->second, clsid);
    EXPECT_EQ(read(key, kSlot)->first, REG_SZ);
    EXPECT_EQ(read(key, "empty")->second.size(), 0u);  // exists, with no bytes
    EXPECT_FALSE(read(key, "Other").has_value());

    // Two-pass query: a short buffer gets 234 and the size needed.
    std::uint32_t type = 0, size = 4;
    std::uint8_t small[4];
    EXPECT_EQ(queryRegistryValue(key, kSlot, type, small, size).code, ERROR_MORE_DATA);
    // The 4 passed in as room was replaced by the full length, so a caller can allocate that much
    // and ask again.
    EXPECT_EQ(size, clsid.size());

    // A person reading the hive sees the text.
    auto hive = nlohmann::json::parse(readFile(root() / "registry" / "HKLM.json").value());
    // dump() without an indent puts no space after the colon, and the searched text relies on
    // that.
    EXPECT_NE(hive.dump().find("\"text\":\"{B1A2C3D4-0000-4000-8000-00000000A11E}\""), std::string::npos);
    EXPECT_NE(hive.dump().find("\"text\":[\"{A}\",\"{B}\"]"), std::string::npos);

    // Setting under another case replaces the value and keeps its first name.
    ASSERT_TRUE(setRegistryValue(key, "MODES", REG_DWORD, std::vector<std::uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(enumerateRegistryValue(key, 1).value(), "Modes");
    // The new type replaces the old one together with the bytes: this was a REG_MULTI_SZ until
    // now.
    EXPECT_EQ(read(key, "modes")->first, REG_DWORD);

    ASSERT_TRUE(deleteRegistryValue(key, "modes"));
    EXPECT_EQ(deleteRegistryValue(key, "modes").code, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(flushRegistryKey(key));
}

TEST_F(RegistryTest, OnlyKeysWithoutSubkeysAreDeletedAndHandlesSeeTheDeletion) {
    auto parent = create("Software\\A");
    auto child = create("Software\\A\\B");
    ASSERT_TRUE(setRegistryValue(child, "v", REG_DWORD, std::vector<std::uint8_t>{1, 0, 0, 0}));
    // The handle has every right, DELETE included, so the refusal comes from the subkey B.
    EXPECT_EQ(deleteRegistryKey(parent).code, ERROR_ACCESS_DENIED);
    ASSERT_TRUE(deleteRegistryKey(child));
    // The handle outlives its key, and using it reports the deletion instead of a missing key.
    EXPECT_EQ(flushRegistryKey(child).code, ERROR_KEY_DELETED);
    // The parent was opened before the child went, and still sees the current list of subkeys.
    EXPECT_EQ(enumerateRegistryKey(parent, 0).code(), ERROR_NO_MORE_ITEMS);
    ASSERT_TRUE(deleteRegistryKey(parent));
    auto readOnly = openRegistryKey(HKLM, "Software", KEY_READ).value();
    EXPECT_EQ(deleteRegistryKey(readOnly).code, ERROR_ACCESS_DENIED);  // not opened with DELETE

    // A whole tree goes at once, its values and keys below with it; the hive itself never.
    auto top = create("Software\\T");
    create("Software\\T\\U\\V");
    ASSERT_TRUE(setRegistryValue(top, "v", REG_DWORD, std::vector<std::uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(deleteRegistryKeyTree(readOnly).code, ERROR_ACCESS_DENIED);
    ASSERT_TRUE(deleteRegistryKeyTree(top));
    EXPECT_EQ(openRegistryKey(HKLM, "Software\\T\\U", KEY_READ).code(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(openRegistryKey(HKLM, "Software\\T", KEY_READ).code(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(deleteRegistryKeyTree(top).code, ERROR_KEY_DELETED);
    // This handle was opened with DELETE, so what is refused is removing the hive's root, not a
    // lack of rights.
    EXPECT_EQ(deleteRegistryKeyTree(openRegistryKey(HKLM, "", DELETE).value()).code, ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, EnumerationHonoursTheNameBufferLimit) {
    const std::string longName(255, 'k');
    create("Software\\" + longName);
    auto software = openRegistryKey(HKLM, "Software", KEY_READ).value();
    EXPECT_EQ(enumerateRegistryKey(software, 0).value(), longName);
    // The limit counts the terminating null: 255 characters need room for 256, so 255 is one too
    // few and the default limit above is enough.
    EXPECT_EQ(enumerateRegistryKey(software, 0, 255).code(), ERROR_MORE_DATA);
    // One more letter makes 256 characters, and such a name is refused at creation, before it
    // could become a key that is hard to enumerate.
    EXPECT_EQ(createRegistryKey(HKLM, "Software\\" + longName + "k", KEY_READ).code(), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, KeySecurityIsEnforcedAgainstTheCallersToken) {
    auto key = create(kFx);
    ASSERT_TRUE(setRegistryValue(key, kSlot, REG_SZ, registryStringBytes("x")));
    // Protect the key as the audio system does: administrators may only read it.
    const auto protectedSd = parseSddl("O:SYG:SYD:P(A;;KA;;;SY)(A;;KR;;;BA)(A;;KR;;;BU)").value();
    // An administrator may not hand a key to SYSTEM without the restore privilege. The handle
    // itself has full access, so the error concerns the new owner, not the handle's rights.
    ASSERT_TRUE(setRegistryKeySecurity(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       selfRelativeBytes(protectedSd))
                    .code == ERROR_INVALID_OWNER);
    ASSERT_TRUE(enablePrivilege(kRestorePrivilege));
    // The protected flag keeps the parent's inheritable entries out. With them merged in, the byte
    // comparison below would fail.
    ASSERT_TRUE(setRegistryKeySecurity(key,
                                       OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                       selfRelativeBytes(protectedSd)));
    // From here on only the key's own entries decide, as the cases below expect.
    resetEnabledPrivileges();
    EXPECT_EQ(security(key), selfRelativeBytes(protectedSd));

    struct Case {
        const char* token;
        std::uint32_t access;
        std::uint32_t error;
    };
    // An open is granted whole or not at all: the administrator asking for KEY_SET_VALUE |
    // KEY_QUERY_VALUE is refused although KR covers the query part. An error of 0 means the open
    // succeeds.
    const Case cases[] = {
        {"admin-elevated", KEY_QUERY_VALUE, 0},
        {"admin-elevated", KEY_SET_VALUE | KEY_QUERY_VALUE, ERROR_ACCESS_DENIED},
        {"admin-elevated", WRITE_OWNER | WRITE_DAC | READ_CONTROL, ERROR_ACCESS_DENIED},
        {"user", KEY_READ, 0},
        {"user", KEY_SET_VALUE, ERROR_ACCESS_DENIED},
        {"system", KEY_ALL_ACCESS, 0},
        {"localservice", KEY_SET_VALUE, ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        useToken(c.token);
        EXPECT_EQ(openRegistryKey(HKLM, kFx, c.access).code(), c.error) << c.token << " " << c.access;
    }

    // Backup and restore opens: 1314 without the privileges, everything with them.
    useToken("user");
    EXPECT_EQ(openRegistryKey(HKLM, kFx, KEY_ALL_ACCESS, REG_OPTION_BACKUP_RESTORE).code(), ERROR_PRIVILEGE_NOT_HELD);
    useToken("admin-elevated");
    // Holding a privilege is not enough. The elevated administrator can enable both, as the next
    // lines do, but until then gets the same error as the plain user.
    EXPECT_EQ(openRegistryKey(HKLM, kFx, KEY_ALL_ACCESS, REG_OPTION_BACKUP_RESTORE).code(), ERROR_PRIVILEGE_NOT_HELD);
    ASSERT_TRUE(enablePrivilege(kBackupPrivilege));
    EXPECT_TRUE(openRegistryKey(HKLM, kFx, KEY_READ, REG_OPTION_BACKUP_RESTORE));
    // The backup privilege covers reading only. With it enabled the error changes from a missing
    // privilege to a plain denial, until the restore privilege adds the writing rights.
    EXPECT_EQ(openRegistryKey(HKLM, kFx, KEY_ALL_ACCESS, REG_OPTION_BACKUP_RESTORE).code(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(enablePrivilege(kRestorePrivilege));
    auto backup = openRegistryKey(HKLM, kFx, KEY_ALL_ACCESS, REG_OPTION_BACKUP_RESTORE);
    ASSERT_TRUE(backup);
    // The key's entries give administrators read access only, so this write works purely through
    // the rights the privileges gave the handle when it was opened.
    EXPECT_TRUE(setRegistryValue(*backup, kSlot, REG_SZ, registryStringBytes("y")));

    // A handle only carries the rights it was opened with.
    auto readOnly = openRegistryKey(HKLM, kFx, KEY_QUERY_VALUE).value();
    // Both privileges are still enabled, but a handle opened without the backup option gains
    // nothing from them.
    EXPECT_EQ(setRegistryValue(readOnly, kSlot, REG_SZ, registryStringBytes("z")).code, ERROR_ACCESS_DENIED);
    std::uint32_t size = 0;
    EXPECT_EQ(getRegistryKeySecurity(readOnly, OWNER_SECURITY_INFORMATION, nullptr, size).code, ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, CreatingUnderAProtectedParentNeedsTheRestorePrivilege) {
    auto parent = create(kFx.substr(0, kFx.rfind('\\')));
    ASSERT_TRUE(enablePrivilege(kRestorePrivilege));
    ASSERT_TRUE(setRegistryKeySecurity(parent, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                       selfRelativeBytes(parseSddl("D:P(A;CI;KA;;;SY)(A;CI;KR;;;BA)").value())));
    resetEnabledPrivileges();
    // Querying the new key would be allowed. What is missing is the right to create a subkey, as
    // the parent gives administrators KR only.
    EXPECT_EQ(createRegistryKey(HKLM, kFx, KEY_QUERY_VALUE).code(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(createRegistryKey(HKLM, kFx, KEY_QUERY_VALUE, REG_OPTION_BACKUP_RESTORE).code(),
              ERROR_PRIVILEGE_NOT_HELD);
    ASSERT_TRUE(enablePrivilege(kBackupPrivilege));
    ASSERT_TRUE(enablePrivilege(kRestorePrivilege));
    auto created = createRegistryKey(HKLM, kFx, KEY_QUERY_VALUE, REG_OPTION_BACKUP_RESTORE);
    ASSERT_TRUE(created);
    EXPECT_FALSE(created->openedExisting);
    // The new key inherits the parent's entries; its owner is the creating administrator.
    auto descriptor = parseSelfRelative(security(openRegistryKey(HKLM, kFx, READ_CONTROL).value())).value();
    // The text begins with "O:BA" followed directly by "G:", so five characters pin the owner
    // exactly: BA, the administrators.
    EXPECT_EQ(printSddl(descriptor).substr(0, 5), "O:BAG");
    // Each CI entry of the parent, such as (A;CI;KA;;;SY), arrives as (A;CIID;KA;;;SY): ID marks
    // it as inherited and CI passes it on to later subkeys. The parent's P is not inherited; AI
    // stands in its place.
    EXPECT_EQ(printSddl(descriptor).substr(printSddl(descriptor).find("D:")), "D:AI(A;CIID;KA;;;SY)(A;CIID;KR;;;BA)");
    // Creating it again opens it and changes nothing.
    const auto before = security(openRegistryKey(HKLM, kFx, READ_CONTROL).value());
    auto again = createRegistryKey(HKLM, kFx, KEY_QUERY_VALUE, REG_OPTION_BACKUP_RESTORE);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->openedExisting);
    // Compared as bytes, so even a recomputed but equivalent descriptor would show up as a change.
    EXPECT_EQ(security(openRegistryKey(HKLM, kFx, READ_CONTROL).value()), before);
}

// A tree of keys and values is written at once, or not at all when one of its keys is refused.
TEST_F(RegistryTest, ATreeIsWrittenWholeOrNotAtAll) {
    const std::vector<std::uint8_t> one{1, 0, 0, 0};
    // An empty path means the target key itself; the others are relative to it. FxProperties has
    // no values and must still be created.
    const RegistryTreeKey tree[] = {{"", {{"State", REG_DWORD, one}}},
                                    {"Properties", {{"Name", REG_SZ, registryStringBytes("Headset")}}},
                                    {"FxProperties", {}}};
    ASSERT_TRUE(createRegistryKeyTree(HKLM, "Software\\T", tree));
    EXPECT_EQ(read(openRegistryKey(HKLM, "Software\\T", KEY_READ).value(), "State")->second, one);
    EXPECT_EQ(read(openRegistryKey(HKLM, "Software\\T\\Properties", KEY_READ).value(), "Name")->second,
              registryStringBytes("Headset"));
    EXPECT_TRUE(openRegistryKey(HKLM, "Software\\T\\FxProperties", KEY_READ));

    // Where the caller may read but not create or set, the first key is not left behind either.
    auto parent = create("Software\\P");
    auto existing = create("Software\\P\\Existing");
    ASSERT_TRUE(enablePrivilege(kRestorePrivilege));
    // Both keys are locked because each case below meets a different one: creating New is refused
    // at the parent, setting a value at Existing itself.
    for (auto* key : {&parent, &existing})
        ASSERT_TRUE(setRegistryKeySecurity(*key, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                           selfRelativeBytes(parseSddl("D:P(A;CI;KA;;;SY)(A;CI;KR;;;BA)").value())));
    resetEnabledPrivileges();
    const RegistryTreeKey refusedNew[] = {{"Properties", {{"Name", REG_SZ, registryStringBytes("x")}}}};
    EXPECT_EQ(createRegistryKeyTree(HKLM, "Software\\P\\New", refusedNew).code, ERROR_ACCESS_DENIED);
    // Administrators may still read here, so this error proves that the key is absent and not
    // merely hidden.
    EXPECT_EQ(openRegistryKey(HKLM, "Software\\P\\New", KEY_READ).code(), ERROR_FILE_NOT_FOUND);
    const RegistryTreeKey refusedValue[] = {{"", {{"Name", REG_SZ, registryStringBytes("x")}}}};
    // The key already exists, so this refusal concerns setting a value, not creating a key.
    EXPECT_EQ(createRegistryKeyTree(HKLM, "Software\\P\\Existing", refusedValue).code, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(read(openRegistryKey(HKLM, "Software\\P\\Existing", KEY_READ).value(), "Name"));
}

// The security exchange the configurator runs on a protected effect key: baseline to repaired
// (administrators may set values) and back, leaving exactly the baseline bytes.
TEST_F(RegistryTest, SecurityExchangeAndBackRestoresTheBaselineBytes) {
    create(kFx.substr(0, kFx.rfind('\\')));
    auto key = create(kFx);
    ASSERT_TRUE(enablePrivilege(kRestorePrivilege));
    const auto baselineSd = parseSddl("O:SYG:SYD:PAI(A;;KA;;;SY)(A;;KR;;;BA)").value();
    ASSERT_TRUE(setRegistryKeySecurity(key,
                                       OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                       selfRelativeBytes(baselineSd)));
    resetEnabledPrivileges();
    const std::uint32_t all = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    const std::uint32_t securityWrite = WRITE_OWNER | WRITE_DAC | READ_CONTROL;
    const auto baseline = security(openRegistryKey(HKLM, kFx, READ_CONTROL).value());
    // The baseline is read back from the key instead of reusing the bytes that were set, since the
    // exchange must later restore what a reader sees.
    ASSERT_TRUE(isWellFormedDescriptor(baseline));
    EXPECT_EQ(openRegistryKey(HKLM, kFx, KEY_SET_VALUE).code(), ERROR_ACCESS_DENIED);
    auto repairedSd = parseSelfRelative(baseline).value();
    repairedSd.owner = sids::builtinAdministrators();
    // The copy is taken between the two edits on purpose: it has the new owner but not the new
    // entry, which is the state expected after the ownership step alone.
    auto intermediateSd = repairedSd;
    // Mask 3 is KEY_QUERY_VALUE (1) together with KEY_SET_VALUE (2).
    repairedSd.dacl->entries.push_back({ACCESS_ALLOWED_ACE_TYPE, 0, 3, sids::builtinAdministrators()});
    const auto repaired = selfRelativeBytes(repairedSd);
    const auto intermediate = selfRelativeBytes(intermediateSd);

    // Not the owner: the DACL cannot be written, even with the privileges enabled.
    ASSERT_TRUE(enablePrivilege(kTakeOwnershipPrivilege));
    ASSERT_TRUE(enablePrivilege(kRestorePrivilege));
    // The open asks for WRITE_OWNER and WRITE_DAC together. The take-ownership privilege grants
    // only the first, and one refused right refuses the whole open.
    EXPECT_EQ(openRegistryKey(HKLM, kFx, securityWrite).code(), ERROR_ACCESS_DENIED);
    // Take ownership first, then write the DACL as the owner.
    auto ownerWrite = openRegistryKey(HKLM, kFx, WRITE_OWNER | READ_CONTROL);
    ASSERT_TRUE(ownerWrite);
    // The complete repaired descriptor is passed, but only the part named by the flag is applied.
    // The entries stay as they were, so the key now equals the intermediate form.
    ASSERT_TRUE(setRegistryKeySecurity(*ownerWrite, OWNER_SECURITY_INFORMATION, repaired));
    EXPECT_EQ(security(*ownerWrite), intermediate);
    // The first handle has no WRITE_DAC and never gains it, so a second open is needed. It
    // succeeds now because the owner of a key may always change its DACL.
    auto reopened = openRegistryKey(HKLM, kFx, securityWrite);
    ASSERT_TRUE(reopened);
    ASSERT_TRUE(setRegistryKeySecurity(*reopened, all | PROTECTED_DACL_SECURITY_INFORMATION, repaired));
    EXPECT_EQ(security(*reopened), repaired);

    resetEnabledPrivileges();
    // With the privileges reset, this open rests on the added entry alone; the same rights were
    // refused before the exchange.
    auto writable = openRegistryKey(HKLM, kFx, KEY_SET_VALUE | KEY_QUERY_VALUE);
    ASSERT_TRUE(writable);
    EXPECT_TRUE(setRegistryValue(*writable, kSlot, REG_SZ, registryStringBytes("{X}")));

    // Back to the baseline (its owner is SYSTEM, which the restore privilege allows).
    ASSERT_TRUE(enablePrivilege(kRestorePrivilege));
    // The handle from the repaired state is used again. It keeps its WRITE_DAC and WRITE_OWNER
    // even after this call makes SYSTEM the owner, so the steps below can go on using it.
    ASSERT_TRUE(setRegistryKeySecurity(*reopened, all | PROTECTED_DACL_SECURITY_INFORMATION, baseline));
    EXPECT_EQ(security(*reopened), baseline);

    // An unprotected DACL takes the parent's inheritable entries again.
    auto unprotected = parseSddl("O:SYG:SYD:(A;;KA;;;SY)").value();
    ASSERT_TRUE(
        setRegistryKeySecurity(*reopened, all | UNPROTECTED_DACL_SECURITY_INFORMATION, selfRelativeBytes(unprotected)));
    // The entry that was set comes first, followed by three inherited ones marked ID. SYSTEM
    // appears twice because an inherited entry is not merged with an equal explicit one.
    EXPECT_EQ(printSddl(parseSelfRelative(security(*reopened)).value()),
              "O:SYG:SYD:(A;;KA;;;SY)(A;CIID;KA;;;SY)(A;CIID;KA;;;BA)(A;CIID;KR;;;BU)");

    // Malformed descriptors are refused before anything changes.
    EXPECT_EQ(
        setRegistryKeySecurity(*reopened, all, std::vector<std::uint8_t>(baseline.begin(), baseline.begin() + 19)).code,
        ERROR_INVALID_SECURITY_DESCR);
}

// A missing DACL is the opposite of an empty one: with none at all everyone has full access, while
// an empty list would let nobody in.
TEST_F(RegistryTest, KeyWithoutADaclReadsWithoutOneAndGrantsEveryone) {
    auto key = create("Software\\Open");
    ASSERT_TRUE(enablePrivilege(kRestorePrivilege));
    // The DACL flag is passed although the text has no "D:" part, and that combination is what
    // removes the list.
    ASSERT_TRUE(
        setRegistryKeySecurity(key, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                               selfRelativeBytes(parseSddl("O:SYG:SY").value())));
    const auto bytes = security(key);
    ASSERT_TRUE(isWellFormedDescriptor(bytes));
    EXPECT_FALSE(parseSelfRelative(bytes)->dacl.has_value());
    useToken("localservice");
    EXPECT_TRUE(openRegistryKey(HKLM, "Software\\Open", KEY_ALL_ACCESS));
}

TEST_F(RegistryTest, TwoProcessesWritingFiveHundredTimesEachLoseNothing) {
    create("Software\\Race");
    // The helper writes 500 values named from the prefix and a number, a0 to a499 or b0 to b499,
    // so the two processes never share a name.
    auto start = [&](const char* prefix) {
        return spawnProcess({.program = PLATFORM_TEST_HELPER,
                             .arguments = {"reg-write", "Software\\Race", prefix, "500"},
                             .environment = {{"ZEMB_PLATFORM_TOKEN", "admin-elevated"}}});
    };
    auto first = start("a");
    // Started before the first is waited for, so that their writes overlap. Both change the same
    // hive file, and a writer working from an outdated copy would drop the other's values.
    auto second = start("b");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->waitForExit()->exitCode, 0);
    EXPECT_EQ(second->waitForExit()->exitCode, 0);
    auto key = openRegistryKey(HKLM, "Software\\Race", KEY_READ).value();
    std::set<std::string> names;
    for (std::uint32_t i = 0;; ++i) {
        auto name = enumerateRegistryValue(key, i);
        if (!name) break;
        names.insert(*name);
    }
    // All 1000 names must be there; a single lost update makes the count smaller.
    EXPECT_EQ(names.size(), 1000u);
    EXPECT_TRUE(names.contains("a499"));
    EXPECT_TRUE(names.contains("b0"));
}

// Scripted registry failures: an error for reads or writes of matching keys, as many times as
// asked; and a change another program makes just before a call, which a caller's compare-and-swap
// then meets.
TEST_F(RegistryTest, ScriptedFailuresAndChangesReachRegistryCalls) {
    const RegistryKey key = create(kFx);
    const auto one = std::vector<std::uint8_t>{1, 0, 0, 0};
    ASSERT_TRUE(setRegistryValue(key, "Disable_SysFx", REG_DWORD, one));

    // Patterns see the hive's short name and ignore case; "\\" is a plain character.
    ASSERT_TRUE(scriptFault(fault::registryWrite, "hklm\\software\\*\\fxproperties", ERROR_ACCESS_DENIED, 1));
    EXPECT_EQ(setRegistryValue(key, kSlot, REG_SZ, registryStringBytes("x")).code, ERROR_ACCESS_DENIED);
    // The refused write left nothing behind, and the read was not touched by a fault scripted for
    // writes.
    EXPECT_FALSE(read(key, kSlot));
    EXPECT_TRUE(setRegistryValue(key, kSlot, REG_SZ, registryStringBytes("x")));  // used up

    // The count of 2 is used up by the open and the query below. The third read, another open,
    // goes through.
    ASSERT_TRUE(scriptFault(fault::registryRead, "HKLM\\*FxProperties", ERROR_ACCESS_DENIED, 2));
    EXPECT_EQ(openRegistryKey(HKLM, kFx, KEY_READ).code(), ERROR_ACCESS_DENIED);
    std::uint32_t type = 0, size = 0;
    // Faults also reach calls on a handle opened long before the fault was scripted.
    EXPECT_EQ(queryRegistryValue(key, kSlot, type, nullptr, size).code, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(openRegistryKey(HKLM, kFx, KEY_READ));
    EXPECT_TRUE(setRegistryValue(key, "Other", REG_SZ, registryStringBytes("y")));  // writes were never scripted

    // Another program sets the value just before the next read, then removes another.
    const std::filesystem::path script = root() / "faults.json";
    auto document = nlohmann::json::parse(readFile(script).value());
    // An entry with "change" and no "error" alters the hive and then lets the call proceed. The
    // hex text holds the value's new bytes, here four zeros in place of the earlier 1, 0, 0, 0.
    document["faults"].push_back({{"operation", "registry-read"},
                                  {"path", "HKLM\\" + kFx},
                                  {"count", 1},
                                  {"change", {{"value", "Disable_SysFx"}, {"type", REG_DWORD}, {"hex", "00000000"}}}});
    // A change that names only a value, with no type and no bytes, deletes that value.
    document["faults"].push_back({{"operation", "registry-write"},
                                  {"path", "HKLM\\" + kFx},
                                  {"count", 1},
                                  {"change", {{"value", "Other"}}}});
    ASSERT_TRUE(replaceFileAtomically(script, document.dump()));
    const auto seen = read(key, "Disable_SysFx");  // the read itself goes through
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->second, (std::vector<std::uint8_t>{0, 0, 0, 0}));
    // This write triggers the scripted removal of Other and is then carried out itself, so both
    // effects are visible below.
    ASSERT_TRUE(setRegistryValue(key, "Third", REG_SZ, registryStringBytes("z")));
    EXPECT_FALSE(read(key, "Other"));
    EXPECT_TRUE(read(key, "Third"));
    EXPECT_EQ(read(key, "Disable_SysFx")->second, (std::vector<std::uint8_t>{0, 0, 0, 0}));  // stays changed

    // "skip" lets the first matching call through: only the second write fails.
    document = nlohmann::json::parse(readFile(script).value());
    document["faults"].push_back({{"operation", "registry-write"},
                                  {"path", "HKLM\\" + kFx},
                                  {"skip", 1},
                                  {"count", 1},
                                  {"error", ERROR_ACCESS_DENIED}});
    ASSERT_TRUE(replaceFileAtomically(script, document.dump()));
    EXPECT_TRUE(setRegistryValue(key, "Fourth", REG_SZ, registryStringBytes("a")));
    EXPECT_EQ(setRegistryValue(key, "Fifth", REG_SZ, registryStringBytes("b")).code, ERROR_ACCESS_DENIED);
    // Fourth used up the skip and the first try at Fifth the count, so the same call now succeeds.
    EXPECT_TRUE(setRegistryValue(key, "Fifth", REG_SZ, registryStringBytes("b")));
}

// Reads reuse the parsed hive only while its file is unchanged: a change another program makes
// (by a rename, as every writer does, or in place, as a person editing it might) is seen by the
// very next read, however soon after the last read it comes.
TEST_F(RegistryTest, ReadsSeeEveryChangeOfTheHiveFileAtOnce) {
    auto key = create(kFx);
    ASSERT_TRUE(setRegistryValue(key, "Level", REG_DWORD, std::vector<std::uint8_t>{0, 0, 0, 0}));
    const auto hivePath = root() / "registry" / "HKLM.json";
    // Rewrites the value's bytes in the file as another program would.
    auto rewrite = [&](std::uint8_t level, bool inPlace) {
        auto hive = nlohmann::json::parse(readFile(hivePath).value());
        // An indent of 1 writes a space after each colon, which the search texts below depend on.
        std::string text = hive.dump(1);
        // Members are stored in name order: the bytes come just before the name.
        const std::string from = "\"bytes\": \"";
        auto at = text.find("\"name\": \"Level\"");
        ASSERT_NE(at, std::string::npos);
        // Searching backwards from the name finds the nearest bytes before it, which belong to
        // Level and not to another value.
        at = text.rfind(from, at);
        ASSERT_NE(at, std::string::npos);
        const char digits[] = "0123456789abcdef";
        // Only the first byte is changed, as two hex digits: level 26 is 0x1a and becomes "1" and
        // "a". The text keeps its length.
        text[at + from.size()] = digits[level >> 4];
        text[at + from.size() + 1] = digits[level & 15];
        if (inPlace) {
            // Opening for both reading and writing does not truncate; the text is laid over the
            // old content. The round before wrote the same layout by rename, so the lengths match
            // and no old tail remains.
            std::ofstream(hivePath, std::ios::in | std::ios::out) << text;
        } else {
            const auto temporary = hivePath.string() + ".other";
            // The stream is a temporary, closed at the end of this statement, so the file is
            // complete before it is renamed.
            std::ofstream(temporary) << text;
            std::filesystem::rename(temporary, hivePath);
        }
    };
    // Odd rounds rename and even rounds write in place. The level differs every time while the
    // length of the file does not, so a reader that compared only sizes would return the previous
    // round's value.
    for (int round = 1; round <= 60; ++round) {
        const auto level = static_cast<std::uint8_t>(round);
        rewrite(level, round % 2 == 0);
        const auto value = read(key, "Level");
        ASSERT_TRUE(value);
        ASSERT_EQ(value->second.at(0), level) << "round " << round;
    }
    // And this process's own writes, of course.
    ASSERT_TRUE(setRegistryValue(key, "Level", REG_DWORD, std::vector<std::uint8_t>{7, 0, 0, 0}));
    // The last round left 60, so a 7 can only come from the write just made.
    EXPECT_EQ(read(key, "Level")->second.at(0), 7);
}

}  // namespace
