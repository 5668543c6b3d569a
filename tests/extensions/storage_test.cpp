// The storage capability over real folders: atomic commits, sealed areas refusing writes,
// size and digest mismatches, and names that try to leave their area.
#include "extension_test_support.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"

#include <gtest/gtest.h>

namespace zemb::extensions::v1::test {
namespace {

namespace fs = std::filesystem;

// Runs ExtensionStorageService over real folders supplied by the base fixture, with a new service
// for each test. A write goes through three calls: `beginWrite` reserves a temporary file and a
// handle, the caller fills the file at `pendingPath`, and `commitWrite` moves it to a named place
// in another area or `discardWrite` drops it. A committed file can then be sealed by size and
// digest and looked up by a second handle. The tests follow that path and check the result code at
// each point where it can be refused.
class Storage : public ExtensionHostFixture {
protected:
    void SetUp() override {
        ExtensionHostFixture::SetUp();
        service_ = std::make_unique<ExtensionStorageService>(config().storageAreas);
        ASSERT_TRUE(service_->isUsable());
    }
    // A temporary file in "zirk-temporary" holding `bytes`; its handle.
    std::uint64_t temporaryWith(const std::string& name, const std::string& bytes) {
        const ZEMBStringViewV1 a = sv("zirk-temporary"), n = sv(name);
        std::uint64_t handle = 0;
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions need a function
        // returning void. A failure is recorded but the helper carries on and returns whatever
        // handle it has.
        EXPECT_EQ(service_->beginWrite(&a, &n, &handle), ZEMB_RESULT_OK);
        EXPECT_TRUE(platform::replaceFileAtomically(service_->pendingPath(handle), bytes).ok());
        return handle;
    }
    std::unique_ptr<ExtensionStorageService> service_;
};

TEST_F(Storage, AreasAreListedWithCanonicalRootsAndStableRecords) {
    ZEMBStorageAreaListV1 list{}, again{};
    ASSERT_EQ(service_->listAreas(&list), ZEMB_RESULT_OK);
    // Fatal on a mismatch, since the checks below read index 3 and need four records.
    ASSERT_EQ(list.count, 4u);
    EXPECT_EQ(list.one, 1u);
    EXPECT_EQ(std::string(list.areas[3].name.data, list.areas[3].name.size), "zirk-final");
    EXPECT_EQ(std::string(list.areas[3].root.data, list.areas[3].root.size), fs::weakly_canonical(area("final")).string());
    EXPECT_EQ(list.areas[3].permissions, 119u);
    service_->listAreas(&again);
    // Compares the pointers, not the contents: a second listing must hand out the same records, so
    // views taken from the first stay usable after it.
    EXPECT_EQ(again.areas, list.areas);
}

TEST_F(Storage, ABadAreaListLeavesTheServiceUnusableAndTheHostOffersNothing) {
    // One fault per list: a repeated name, an empty name, and a root that is not absolute.
    const std::vector<std::vector<ExtensionStorageArea>> bad = {
        {{"same", area("final"), 1}, {"same", area("temporary"), 1}},
        {{"", area("final"), 1}},
        {{"relative", "areas/final", 1}},
    };
    for (const auto& areas : bad) {
        EXPECT_FALSE(ExtensionStorageService(areas).isUsable());
        // The rest of the configuration comes from the fixture, so the area list alone keeps the
        // host from being ready.
        ExtensionHostV1Config c = config();
        c.storageAreas = areas;
        EXPECT_FALSE(ExtensionHostV1(std::move(c)).isReady());
    }
}

TEST_F(Storage, WritesCommitAtomicallyIntoAnAreaThatAllowsThemAndCreateMissingFolders) {
    const std::uint64_t first = temporaryWith("scene.json", "{\"v\":1}");
    // The same name is asked for twice while the first write is still pending; each gets its own
    // handle and file, so neither overwrites the other.
    const std::uint64_t second = temporaryWith("scene.json", "{\"v\":2}");
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_TRUE(fs::exists(area("temporary") / "scene.json.1.tmp"));
    // Neither `rooms` nor `small` is made by the test, so the first commit has to create them.
    const ZEMBStringViewV1 target = sv("zirk-configuration"), name = sv("rooms/small/scene.json");
    ASSERT_EQ(service_->commitWrite(first, &target, &name), ZEMB_RESULT_OK);
    ASSERT_EQ(service_->commitWrite(second, &target, &name), ZEMB_RESULT_OK);  // replaces in one step
    EXPECT_EQ(*platform::readFile(area("configuration") / "rooms/small/scene.json"), "{\"v\":2}");
    EXPECT_FALSE(fs::exists(area("temporary") / "scene.json.1.tmp"));
    // A commit uses up its handle, so committing or discarding it again finds nothing.
    EXPECT_EQ(service_->commitWrite(first, &target, &name), ZEMB_RESULT_NOT_FOUND);
    EXPECT_EQ(service_->discardWrite(first), ZEMB_RESULT_NOT_FOUND);
}

TEST_F(Storage, AreasRefuseWhatTheirPermissionsDoNotAllow) {
    const ZEMBStringViewV1 name = sv("x.bin");
    std::uint64_t handle = 0;
    // Beginning and committing are separate permissions. These three areas refuse a temporary
    // file, though other tests commit into the first two.
    for (const char* area : {"zirk-final", "zirk-configuration", "sofa-measurements"}) {
        const ZEMBStringViewV1 a = sv(area);
        EXPECT_EQ(service_->beginWrite(&a, &name, &handle), ZEMB_RESULT_NOT_FOUND) << area;
    }
    const std::uint64_t pending = temporaryWith("x.bin", "abc");
    for (const char* area : {"zirk-temporary", "sofa-measurements"}) {
        const ZEMBStringViewV1 a = sv(area);
        EXPECT_EQ(service_->commitWrite(pending, &a, &name), ZEMB_RESULT_NOT_FOUND) << area;
    }
    const ZEMBStringViewV1 sofa = sv("sofa-measurements"), unknown = sv("elsewhere");
    // Starts at 5 so that the zero below proves a refused query overwrites its output.
    std::uint64_t bytes = 5;
    EXPECT_EQ(service_->queryAvailableBytes(&sofa, &bytes), ZEMB_RESULT_NOT_FOUND);
    EXPECT_EQ(bytes, 0u);
    // An area name that is not configured gets a different code from a known area that lacks the
    // permission.
    EXPECT_EQ(service_->beginWrite(&unknown, &name, &handle), ZEMB_RESULT_INVALID_ARGUMENT);
    const ZEMBStringViewV1 final = sv("zirk-final");
    EXPECT_EQ(service_->queryAvailableBytes(&final, &bytes), ZEMB_RESULT_OK);
    EXPECT_GT(bytes, 0u);
}

TEST_F(Storage, NamesThatLeaveTheirAreaAreRefused) {
    // A link inside the final area that leads out of it. The name `link-out/escape.bin` has no
    // `..` in it, so checking the text alone would let it through; the link has to be resolved.
    fs::create_symlink(folder_ / "areas" / "temporary", area("final") / "link-out");
    struct Case {
        const char* name;
        ZEMBResult result;
    };
    // From the area's root, `sub/../../escape.bin` goes down one folder and up two, ending one
    // level above it. `.` and `sub/..` end at the root itself, which is no file name. An absolute
    // name is refused with its own code, and the last case shows that an ordinary subfolder still
    // works.
    const Case cases[] = {
        {"../temporary/escape.bin", ZEMB_RESULT_NOT_FOUND},
        {"sub/../../escape.bin", ZEMB_RESULT_NOT_FOUND},
        {".", ZEMB_RESULT_NOT_FOUND},
        {"sub/..", ZEMB_RESULT_NOT_FOUND},
        {"link-out/escape.bin", ZEMB_RESULT_NOT_FOUND},
        {"/etc/escape.bin", ZEMB_RESULT_INVALID_ARGUMENT},
        {"inside/ok.bin", ZEMB_RESULT_OK},
    };
    const ZEMBStringViewV1 final = sv("zirk-final");
    for (const Case& c : cases) {
        const std::uint64_t handle = temporaryWith("artifact.bin", "bytes");
        const ZEMBStringViewV1 name = sv(c.name);
        EXPECT_EQ(service_->commitWrite(handle, &final, &name), c.result) << c.name;
        // A refused commit leaves the write pending, so its handle must still be there to discard.
        if (c.result != ZEMB_RESULT_OK) {
            EXPECT_EQ(service_->discardWrite(handle), ZEMB_RESULT_OK);
        }
    }
    EXPECT_FALSE(fs::exists(area("temporary") / "escape.bin"));
    // A temporary name that would leave its area is refused before anything is made.
    const ZEMBStringViewV1 temporary = sv("zirk-temporary"), climbing = sv("../final/planted");
    std::uint64_t handle = 0;
    EXPECT_EQ(service_->beginWrite(&temporary, &climbing, &handle), ZEMB_RESULT_NOT_FOUND);
    // Searches for part of the name because temporary files gain a suffix, as in
    // `scene.json.1.tmp`; an exact match on `planted` would miss one.
    for (const auto& entry : fs::directory_iterator(area("final")))
        EXPECT_EQ(entry.path().filename().string().find("planted"), std::string::npos);
}

TEST_F(Storage, SealingChecksSizeAndDigestAndTheDeliveryFindsTheSealedFile) {
    const std::string bytes(4096, 'z');
    const std::uint64_t handle = temporaryWith("fir.bin", bytes);
    const ZEMBStringViewV1 final = sv("zirk-final"), name = sv("fir.bin");
    ASSERT_EQ(service_->commitWrite(handle, &final, &name), ZEMB_RESULT_OK);
    auto digest = platform::sha256(bytes);
    std::uint64_t sealed = 0;
    // The file has 4096 bytes and 4097 are claimed. The digest is right, so the size alone causes
    // this failure, with a code distinct from the digest mismatch below.
    EXPECT_EQ(service_->sealFile(&final, &name, bytes.size() + 1, digest.data(), &sealed), ZEMB_RESULT_FAILED);
    std::array<std::uint8_t, 32> wrong = digest;
    // Flips one bit in the last of the 32 bytes, so a comparison that stopped early would wrongly
    // accept it.
    wrong[31] ^= 1;
    EXPECT_EQ(service_->sealFile(&final, &name, bytes.size(), wrong.data(), &sealed), ZEMB_RESULT_VERIFICATION_FAILED);
    const std::array<std::uint8_t, 32> zero{};
    EXPECT_EQ(service_->sealFile(&final, &name, bytes.size(), zero.data(), &sealed), ZEMB_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(service_->sealFile(&final, &name, 0, digest.data(), &sealed), ZEMB_RESULT_INVALID_ARGUMENT);
    const ZEMBStringViewV1 temporary = sv("zirk-temporary");
    EXPECT_EQ(service_->sealFile(&temporary, &name, bytes.size(), digest.data(), &sealed), ZEMB_RESULT_NOT_FOUND);
    ASSERT_EQ(service_->sealFile(&final, &name, bytes.size(), digest.data(), &sealed), ZEMB_RESULT_OK);
    // The write took 1, so getting 2 also shows that the five refused attempts above used up no
    // handle.
    EXPECT_EQ(sealed, 2u);  // one counter for write and sealed-file handles
    SealedFile found;
    ASSERT_EQ(service_->findSealedFile(sealed, found), ZEMB_RESULT_OK);
    EXPECT_EQ(found.size, bytes.size());
    EXPECT_EQ(found.path, fs::weakly_canonical(area("final") / "fir.bin"));
    EXPECT_EQ(service_->findSealedFile(99, found), ZEMB_RESULT_NOT_FOUND);
}

TEST_F(Storage, TemporaryFilesSkipLeftoversAndADiscardOfAVanishedFileSucceeds) {
    // Occupies the first name the service would try, which forces it on to `a.2.tmp`.
    platform::replaceFileAtomically(area("temporary") / "a.1.tmp", "left over from an earlier run");
    const std::uint64_t handle = temporaryWith("a", "");
    EXPECT_TRUE(fs::exists(area("temporary") / "a.2.tmp"));
    // Removes the file behind the service's back; the discard still succeeds because the file is
    // already gone, which is what it was meant to achieve.
    fs::remove(area("temporary") / "a.2.tmp");
    EXPECT_EQ(service_->discardWrite(handle), ZEMB_RESULT_OK);
    // A name through a folder that does not exist fails after 32 attempts.
    const ZEMBStringViewV1 temporary = sv("zirk-temporary"), deep = sv("no/such/folder/file");
    // The marker 123 must survive: unlike the byte query, a failed `beginWrite` leaves its output
    // untouched.
    std::uint64_t out = 123;
    EXPECT_EQ(service_->beginWrite(&temporary, &deep, &out), ZEMB_RESULT_FAILED);
    EXPECT_EQ(out, 123u);
}

}  // namespace
}  // namespace zemb::extensions::v1::test
