/*
 * Pins down the security model from its text form to its effect on files. Descriptors go from SDDL
 * text to a structure and to self-relative bytes and back, damaged bytes are refused, and access
 * checks weigh a descriptor against a token and a mask. The later cases take the token from a JSON
 * profile under the platform root, chosen by ZEMB_PLATFORM_TOKEN, so their fixture restores that
 * variable and the enabled privileges. The last two tie descriptors to real files, through mode
 * bits, a move and a second system user.
 */
#include "platform/security.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "second_user.hpp"
#include "temporary_root.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace platform;

// A bad string is reported with EXPECT, since ASSERT needs a function returning void. The caller
// then goes on with an empty vector, so callers that index into the bytes rely on their input
// being valid.
std::vector<std::uint8_t> bytesOf(std::string_view sddl) {
    auto descriptor = parseSddl(sddl);
    EXPECT_TRUE(descriptor) << sddl;
    return descriptor ? selfRelativeBytes(*descriptor) : std::vector<std::uint8_t>{};
}

TEST(Sddl, StringsTheSystemWritesRoundTripExactly) {
    // Between them the strings cover named rights and hex masks, aliases and a full SID,
    // inheritance flags, a denial, and a DACL that is present but has no entries ("D:" at the end
    // of the last one).
    const char* strings[] = {
        "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;BU)",
        "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x12019f;;;BU)",
        "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;AU)",
        "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)",
        "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;LS)(A;OICI;0x1200a9;;;BU)",
        "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;OW)(A;;GA;;;LS)",
        "D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;GR;;;AU)",
        "D:P(A;;GA;;;OW)",
        "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;S-1-5-21-1004336348-1177238915-682003330-1001)",
        "O:BAG:SYD:PAI(D;;GX;;;BU)(A;OICIID;GRGX;;;BU)",
        "O:SYG:SYD:",
    };
    for (const char* text : strings) {
        auto descriptor = parseSddl(text);
        ASSERT_TRUE(descriptor) << text;
        EXPECT_EQ(printSddl(*descriptor), text);
        // The second leg goes through the binary form. Comparing bytes as well as text catches a
        // loss in rereading that the printed string would not show.
        const auto bytes = selfRelativeBytes(*descriptor);
        auto reread = parseSelfRelative(bytes);
        ASSERT_TRUE(reread) << text;
        EXPECT_EQ(selfRelativeBytes(*reread), bytes) << text;
        EXPECT_EQ(printSddl(*reread), text);
    }
}

TEST(Sddl, ZeroPaddedHexReadsAsTheSameRightsAndPrintsAsWindowsDoes) {
    auto descriptor = parseSddl("D:P(A;;0x00100001;;;SY)(A;;0x00100001;;;BA)");
    ASSERT_TRUE(descriptor);
    // Leading zeros carry no meaning: 0x00100001 is stored as the number 0x100001 and printed from
    // that number, so this text does not come back unchanged.
    EXPECT_EQ(descriptor->dacl->entries[0].mask, 0x00100001u);
    EXPECT_EQ(printSddl(*descriptor), "D:P(A;;0x100001;;;SY)(A;;0x100001;;;BA)");
}

// The strings fail for different reasons: an unknown alias, a missing field, an unknown entry type
// or right, an unclosed entry, an owner without a SID, an unknown section, a hex prefix without
// digits, an audit entry, and a SID part that is not a number. They share one error code, so
// callers cannot tell the reasons apart.
TEST(Sddl, MalformedStringsAreRefused) {
    for (const char* text :
         {"D:P(A;;GA;;;XX)", "D:P(A;;GA;;SY)", "D:P(X;;GA;;;SY)", "D:P(A;;ZZ;;;SY)", "D:P(A;;GA;;;SY", "O:", "Q:BA",
          "D:P(A;;0x;;;SY)", "S:(AU;;GA;;;SY)", "D:P(A;;GA;;;S-1-5-x)"})
        EXPECT_EQ(parseSddl(text).code(), ERROR_INVALID_PARAMETER) << text;
}

TEST(SelfRelativeLayout, BytesFollowTheWindowsLayout) {
    const auto bytes = bytesOf("O:BAG:SYD:P(A;;GA;;;SY)");
    // Header: revision 1, control SELF_RELATIVE|DACL_PROTECTED|DACL_PRESENT, then offsets of
    // owner 48, group 64, SACL 0, DACL 20; the DACL (8 + 8 + 12 bytes) comes first.
    const std::vector<std::uint8_t> header = {1, 0, 0x04, 0x90, 48, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0};
    // Header 20, DACL 28, owner 16 and group 12 bytes make 76. This must stop the test on a
    // mismatch, because the iterator ranges below would otherwise run past the end.
    ASSERT_EQ(bytes.size(), 76u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 20), header);
    // ACL header: revision 2, size 28, one entry; entry: allow, no flags, size 20, GA, S-1-5-18.
    const std::vector<std::uint8_t> acl = {2, 0,    28, 0, 1, 0, 0, 0, 0, 0, 20, 0, 0, 0,
                                           0, 0x10, 1,  1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 20, bytes.begin() + 48), acl);
    // Owner S-1-5-32-544.
    const std::vector<std::uint8_t> owner = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 48, bytes.begin() + 64), owner);
}

TEST(SelfRelativeLayout, WellFormedDescriptorTable) {
    const auto good = bytesOf("O:BAG:SYD:P(A;;GA;;;SY)");
    // Changes a fresh copy for each row, so a damaged row differs from the good descriptor in a
    // single byte and its refusal can be put down to that byte.
    auto with = [&](auto change) {
        auto copy = good;
        change(copy);
        return copy;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool wellFormed;
        bool valid;
    };
    // The indexes follow the 76-byte layout above. Clearing the top bit of byte 3 turns 0x90 into
    // 0x10 and drops SELF_RELATIVE. Fifteen sub-authorities make the owner SID 8 + 15 * 4 = 68
    // bytes, and 48 + 68 = 116 is past the end. A group offset of 69 leaves 7 bytes, fewer than a
    // SID's fixed 8. An ACL size of 90 would end at 110. The SACL offset 20 lands on the intact
    // DACL, and this is the row where the two checks disagree: valid, but not well-formed.
    const Case cases[] = {
        {"complete", good, true, true},
        {"no owner, group or dacl", bytesOf(""), true, true},
        {"19 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 19), false, false},
        {"not self-relative", with([](auto& b) { b[3] &= 0x7F; }), false, false},
        {"sacl offset", with([](auto& b) { b[12] = 20; }), false, true},
        {"owner offset past end", with([](auto& b) { b[4] = 200; }), false, false},
        {"owner sid longer than the rest", with([](auto& b) { b[49] = 15; }), false, false},
        {"group offset with 7 bytes left", with([](auto& b) { b[8] = 69; }), false, false},
        {"acl size below 8", with([](auto& b) { b[22] = 4; }), false, false},
        {"acl size past end", with([](auto& b) { b[22] = 90; }), false, false},
        {"unknown entry type", with([](auto& b) { b[28] = 9; }), false, false},
        {"sid revision 2", with([](auto& b) { b[48] = 2; }), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isWellFormedDescriptor(c.bytes), c.wellFormed) << c.name;
        EXPECT_EQ(isValidSecurityDescriptor(c.bytes), c.valid) << c.name;
    }
}

Token tokenWith(Sid user, std::vector<Sid> groups, std::set<std::string> enabled = {}) {
    Token token;
    token.user = std::move(user);
    token.groups = std::move(groups);
    // Copied here and moved on the next line; the order matters, since a moved-from set can no
    // longer be relied on. Privileges passed in are thus both held and enabled.
    token.privilegesHeld = enabled;
    token.privilegesEnabled = std::move(enabled);
    return token;
}

TEST(AccessCheck, TokenByDescriptorByMaskTable) {
    const Sid someone = *parseSidText("S-1-5-21-1-2-3-1001");
    const Token user = tokenWith(someone, {sids::builtinUsers(), sids::authenticatedUsers()});
    const Token admin = tokenWith(someone, {sids::builtinAdministrators(), sids::builtinUsers()});
    const Token adminTakingOwnership =
        tokenWith(someone, {sids::builtinAdministrators()}, {std::string(kTakeOwnershipPrivilege)});
    const Token system = tokenWith(sids::localSystem(), {sids::builtinAdministrators()});
    // KA is 0xF003F and KR is 0x20019, so administrators and users may query (bit 1) but not set
    // values (bit 2), and WRITE_DAC stays with the system.
    const std::string protectedKey = "O:SYG:SYD:P(A;;KA;;;SY)(A;;KR;;;BA)(A;;KR;;;BU)";
    // Entries are taken in order and the first to settle a bit decides it. KW is 0x20006, so the
    // denial takes bit 2 but leaves bit 1 to the grant after it. In the reversed list KA has
    // already granted bit 2 when the denial is reached.
    const std::string denyFirst = "D:P(D;;KW;;;BU)(A;;KA;;;BU)";
    const std::string allowFirst = "D:P(A;;KA;;;BU)(D;;KW;;;BU)";
    const std::string ownedByBa = "O:BAD:P(A;;KR;;;SY)";
    // An OW entry takes the place of the owner's implicit READ_CONTROL and WRITE_DAC. The admin
    // token owns the object through its group, not its user SID, and here gets KR and nothing
    // more.
    const std::string ownerRightsReadOnly = "O:BAD:P(A;;KR;;;OW)";
    struct Case {
        const char* name;
        // A reference, so the tokens above must outlive the table.
        const Token& token;
        std::string sddl;
        std::uint32_t mask;
        bool granted;
    };
    // The rows at the end set two look-alikes apart: without a DACL everything is granted, while a
    // DACL without entries refuses even the system.
    const Case cases[] = {
        {"system full", system, protectedKey, 0xF003F, true},
        {"admin may read", admin, protectedKey, 0x20019, true},
        {"admin may not set values", admin, protectedKey, 2, false},
        {"user reads through generic read", user, protectedKey, GENERIC_READ, true},
        {"user may not write dac", user, protectedKey, WRITE_DAC, false},
        {"denial listed first wins", user, denyFirst, 2, false},
        {"denial listed first leaves the rest", user, denyFirst, 1, true},
        {"grant listed first wins", user, allowFirst, 2, true},
        {"owner may read and change the dacl", admin, ownedByBa, READ_CONTROL | WRITE_DAC, true},
        {"owner has no other implicit right", admin, ownedByBa, 2, false},
        {"non-owner has no implicit right", user, ownedByBa, READ_CONTROL, false},
        {"owner rights entry replaces the implicit ones", admin, ownerRightsReadOnly, WRITE_DAC, false},
        {"owner rights entry grants", admin, ownerRightsReadOnly, 1, true},
        {"take-ownership privilege enabled", adminTakingOwnership, protectedKey, WRITE_OWNER, true},
        {"take-ownership privilege not enabled", admin, protectedKey, WRITE_OWNER, false},
        {"no dacl grants everything", user, "O:SY", 0xF003F, true},
        {"empty dacl grants nothing", system, "D:P", 1, false},
        {"inherit-only entries do not apply", user, "D:P(A;IO;KA;;;BU)", 1, false},
    };
    for (const auto& c : cases) {
        auto descriptor = parseSddl(c.sddl);
        ASSERT_TRUE(descriptor) << c.name;
        auto result = accessCheck(*descriptor, c.token, c.mask, kKeyGenericMapping);
        EXPECT_EQ(result.ok(), c.granted) << c.name;
        // Checks the code as well, so that a failure for some other reason does not pass as a
        // refusal.
        if (!c.granted) {
            EXPECT_EQ(result.code(), ERROR_ACCESS_DENIED) << c.name;
        }
    }
}

// Guards two pieces of state that outlast a single case in this process: the environment variable
// that picks the profile and the set of enabled privileges. Both are put back before the base
// class tears down its root.
class TokenTest : public TemporaryRootTest {
protected:
    void SetUp() override {
        TemporaryRootTest::SetUp();
        saved_ = environmentVariable("ZEMB_PLATFORM_TOKEN");
        resetEnabledPrivileges();
    }
    void TearDown() override {
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", saved_);
        resetEnabledPrivileges();
        TemporaryRootTest::TearDown();
    }
    // Empty when the variable was not set; writing that back unsets it again.
    std::optional<std::string> saved_;
};

TEST_F(TokenTest, ProfilesAreWrittenAndChosenByTheEnvironment) {
    // With the variable unset the "user" profile is used. The four profile files are looked for
    // after this first call.
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", std::nullopt);
    auto user = currentToken();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->profile, "user");
    EXPECT_FALSE(user->elevated);
    EXPECT_FALSE(user->hasSid(sids::builtinAdministrators()));
    for (auto name : {"user", "admin-elevated", "system", "localservice"})
        EXPECT_TRUE(std::filesystem::exists(root() / "tokens" / (std::string(name) + ".json"))) << name;

    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    auto admin = currentToken();
    ASSERT_TRUE(admin);
    EXPECT_TRUE(admin->elevated);
    EXPECT_TRUE(admin->hasSid(sids::builtinAdministrators()));
    // Elevation changes the groups and rights but not the identity: both profiles carry the same
    // user SID.
    EXPECT_EQ(admin->user, user->user);

    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "nobody");
    // An unknown name is an error and does not fall back to the default profile.
    EXPECT_EQ(currentToken().code(), ERROR_FILE_NOT_FOUND);
}

// Profiles are kept parsed between calls; an edit (in place or by a rename) is seen at once.
TEST_F(TokenTest, AChangedProfileIsSeenAtOnce) {
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "user");
    // Makes sure a parsed profile is already held before the first edit.
    ASSERT_TRUE(currentToken());
    const auto path = root() / "tokens" / "user.json";
    // Odd rounds elevate and even rounds do not, so a stale token fails at once. Rounds 1, 4, 5, 8
    // and so on write in place and 2, 3, 6, 7 rename, so both kinds of edit are tried in both
    // directions. Nothing waits between rounds, which makes it hard for a check on coarse file
    // times alone to pass.
    for (int round = 1; round <= 40; ++round) {
        auto profile = nlohmann::json::parse(readFile(path).value());
        const bool elevated = round % 2 == 1;
        profile["elevated"] = elevated;
        profile["groups"] = elevated ? nlohmann::json{"WD", "BA"} : nlohmann::json{"WD", "BU"};
        if (round % 4 < 2) {
            // The unnamed stream is destroyed at the end of this statement, so the file is flushed
            // and closed before the token is read. The rename below relies on the same thing.
            std::ofstream(path, std::ios::trunc) << profile.dump();
        } else {
            const auto temporary = path.string() + ".other";
            std::ofstream(temporary) << profile.dump();
            std::filesystem::rename(temporary, path);
        }
        const auto token = currentToken();
        ASSERT_TRUE(token);
        ASSERT_EQ(token->elevated, elevated) << "round " << round;
        ASSERT_EQ(token->hasSid(sids::builtinAdministrators()), elevated) << "round " << round;
    }
}

TEST_F(TokenTest, PrivilegesHeldMayBeEnabledOthersGive1300) {
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "user");
    EXPECT_EQ(enablePrivilege(kRestorePrivilege).code, ERROR_NOT_ALL_ASSIGNED);
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    EXPECT_FALSE(currentToken()->privilegeEnabled(kRestorePrivilege));  // held, not enabled
    // Enabling lasts beyond the token it was asked on: the calls to currentToken that follow see
    // it, and for this privilege alone.
    ASSERT_TRUE(enablePrivilege(kRestorePrivilege));
    EXPECT_TRUE(currentToken()->privilegeEnabled(kRestorePrivilege));
    EXPECT_FALSE(currentToken()->privilegeEnabled(kBackupPrivilege));
}

TEST_F(TokenTest, FileDescriptorIsDerivedFromModeOrKeptThroughARename) {
    const auto path = folder() / "data.bin";
    ASSERT_TRUE(replaceFileAtomically(path, "x"));
    ::chmod(path.c_str(), 0640);
    auto derived = fileSecurity(path);
    ASSERT_TRUE(derived);
    // Compared from "D:" on, leaving out owner and group. For mode 0640 the owner's read and write
    // become 0x12019f, and neither the group's read bit nor the empty bits for others add an
    // entry.
    EXPECT_EQ(printSddl(*derived).substr(printSddl(*derived).find("D:")),
              "D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x12019f;;;S-1-5-21-1004336348-1177238915-682003330-1001)");

    const auto set = parseSddl("O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)").value();
    ASSERT_TRUE(setFileSecurity(path, set));
    const auto moved = folder() / "moved.bin";
    ASSERT_TRUE(moveFile(path, moved, {}));
    // The explicit descriptor follows the file to its new name, and the old name then answers with
    // an error, not with a leftover record.
    EXPECT_EQ(fileSecurity(moved).value(), set);
    EXPECT_EQ(fileSecurity(path).code(), ERROR_FILE_NOT_FOUND);
}

// A second user cannot widen a file's access list: what other users may do is the file's mode,
// which the descriptor set, and a record of the descriptor that the second user rewrote or
// replaced decides nothing.
TEST_F(TokenTest, AnotherUserCannotWidenAFilesAccessList) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    const auto path = folder() / "shared" / "settings.bin";
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(replaceFileAtomically(path, "settings"));
    ::chmod(path.c_str(), 0666);  // open to everyone until its access list is set
    ASSERT_TRUE(setFileSecurity(path, parseSddl("O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;GR;;;BU)").value()));

    const auto records = root() / "security" / "files";
    zemb::test::letOthersPass(folder(), records);
    zemb::test::letOthersPass(folder(), path.parent_path());
    ::chmod(records.c_str(), 0777);
    const std::string widened = R"json({"sddl": "D:(A;;FA;;;WD)"})json";
    // Runs in a forked child, so the findings come back as bits of the exit code: 1 when the file
    // opened for writing, 2 when a record was overwritten.
    const int result = zemb::test::runAsSecondUser([&] {
        int done = 0;
        const int file = ::open(path.c_str(), O_WRONLY);
        if (file >= 0) {
            done |= 1;
            ::close(file);
        }
        for (const auto& entry : std::filesystem::directory_iterator(records)) {
            int record = ::open(entry.path().c_str(), O_WRONLY | O_TRUNC);
            // A record that cannot be opened may still be replaced, because deleting a name needs
            // write permission on the folder, which is open to everyone here.
            if (record < 0 && ::unlink(entry.path().c_str()) == 0)
                record = ::open(entry.path().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (record >= 0) {
                if (::write(record, widened.data(), widened.size()) > 0) done |= 2;
                ::close(record);
            }
        }
        return done;
    });
    // Must come first: -1 has bit 1 set too and would read as a successful write.
    ASSERT_GE(result, 0) << "could not act as a second user";
    // Bit 2 is not asserted, since tampering with the record is allowed to succeed; the checks
    // below show that it changes nothing.
    EXPECT_EQ(result & 1, 0) << "the second user opened the file for writing";

    auto descriptor = fileSecurity(path);
    ASSERT_TRUE(descriptor);
    const Token other = loadTokenProfile(kLocalServiceToken).value();
    EXPECT_EQ(accessCheck(*descriptor, other, GENERIC_WRITE, kFileGenericMapping).code(), ERROR_ACCESS_DENIED)
        << printSddl(*descriptor);
    // Reading must still work, so that refusing everything would not pass for protection.
    EXPECT_TRUE(accessCheck(*descriptor, other, GENERIC_READ, kFileGenericMapping)) << printSddl(*descriptor);
}

}  // namespace
