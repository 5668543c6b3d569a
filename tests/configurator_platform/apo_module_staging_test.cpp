// The deployed library's lookup and the staging of the object's library under its content hash.
#include "tallomir/windows/endpoint_platform/apo_module_staging.hpp"

#include "configurator_fixtures.hpp"
#include "platform/security.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace tallomir::windows;

namespace {

// Checks two steps that feed each other: finding the deployed library in an install folder, and
// copying it into a data root under a name built from its SHA-256. Short strings take the place of
// real libraries, so a digest can be written down in advance. The second test is one running
// story: the copy staged first is loosened, repaired, kept through pruning and met again at the
// end, so its steps depend on their order. The last test passes data roots that staging and
// pruning must both turn down.
class ApoStagingTest : public zemb::test::ConfiguratorRootTest {
protected:
    // Binary mode keeps line breaks and marker bytes exactly as given. The stream is a temporary
    // that closes at the end of its statement, so the file is complete when the path is returned.
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto file = path(name);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
};

}  // namespace

TEST_F(ApoStagingTest, DeployedLibraryIsFoundBesideTheConfiguratorOrThroughItsMarker) {
    const auto install = path("install");
    std::filesystem::create_directories(install);
    // Even with nothing deployed the result carries the default path, so a caller can report where
    // the library was expected.
    auto missing = resolveDeployedApoPath(install);
    EXPECT_EQ(missing.status, DeployedApoStatus::Missing);
    EXPECT_EQ(missing.source, DeployedApoSource::DefaultName);
    EXPECT_EQ(missing.path, install / "TallomirAPO.dll");

    write("install/TallomirAPO.dll", "library");
    EXPECT_EQ(resolveDeployedApoPath(install).status, DeployedApoStatus::Resolved);

    const auto elsewhere = write("elsewhere/Tallomir APO.dll", "other");
    struct Case {
        const char* name;
        std::string marker;
        DeployedApoStatus status;
        std::filesystem::path path;
    };
    // MarkerInvalid comes in two forms: text that yields no path leaves the path empty, while a
    // readable path to a file that does not exist is still returned. In the last row 0xC3 opens a
    // two-byte UTF-8 sequence and 0x28 cannot continue it.
    const Case cases[] = {
        {"byte-order mark and a line break", "\xEF\xBB\xBF  " + elsewhere.string() + "\r\n", DeployedApoStatus::Resolved, elsewhere},
        {"only blank", "\xEF\xBB\xBF \t\n", DeployedApoStatus::MarkerInvalid, {}},
        {"names nothing", path("nowhere.dll").string(), DeployedApoStatus::MarkerInvalid, path("nowhere.dll")},
        {"relative: inside the install folder", "TallomirAPO.dll", DeployedApoStatus::Resolved, install / "TallomirAPO.dll"},
        {"not UTF-8", "\xC3\x28.dll", DeployedApoStatus::MarkerInvalid, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The default library written above is still in the folder, so the invalid rows also prove
        // that a bad marker is not passed over in favour of the default name.
        write("install/TallomirAPO.path", c.marker);
        const auto resolved = resolveDeployedApoPath(install);
        EXPECT_EQ(resolved.status, c.status);
        EXPECT_EQ(resolved.source, DeployedApoSource::Marker);
        EXPECT_EQ(resolved.path, c.path);
    }
}

TEST_F(ApoStagingTest, StagesUnderTheContentHashWithTrustedSecurityAndPrunesTheRest) {
    const auto source = write("install/TallomirAPO.dll", "abc");
    const auto root = path("data");
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(sha256File(source), digest);
    EXPECT_FALSE(sha256File(path("install")));
    // The same digest in capitals gives no path, so one content cannot have two staged names.
    EXPECT_TRUE(stagedApoModulePath(root, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD").empty());

    const auto first = stageApoModule(source, root, "");
    ASSERT_EQ(first.status, ApoStageStatus::Staged);
    EXPECT_EQ(first.stagedPath, root / "apo" / ("TallomirAPO." + digest + ".dll"));
    EXPECT_EQ(first.contentHash, digest);
    EXPECT_TRUE(isStagedApoModulePath(root, first.stagedPath));
    EXPECT_TRUE(checkModuleFileSecurity(first.stagedPath, "", false));
    EXPECT_TRUE(checkModuleFileSecurity(root, "", true));

    // Someone gave ordinary users write access: the next staging puts the trusted list back.
    auto loose = platform::parseSddl("O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;BU)");
    ASSERT_TRUE(loose && platform::setFileSecurity(first.stagedPath, *loose));
    EXPECT_FALSE(checkModuleFileSecurity(first.stagedPath, "", false));
    EXPECT_EQ(stageApoModule(source, root, "").status, ApoStageStatus::Staged);
    EXPECT_TRUE(checkModuleFileSecurity(first.stagedPath, "", false));

    // A staged name holding other bytes is never replaced.
    const auto other = write("install/Other.dll", "abd");
    // "abd" hashes differently from "abc", so this name is not the first copy's. It is filled by
    // hand before the library was ever staged, and later serves as the stale copy for pruning.
    const auto otherStaged = stagedApoModulePath(root, *sha256File(other));
    std::ofstream(otherStaged, std::ios::binary) << "tampered";
    EXPECT_EQ(stageApoModule(other, root, "").status, ApoStageStatus::ContentMismatch);

    // Pruning: the kept copy (named through another form of its path) stays; the stale copy and
    // a left-over temporary copy go; other files are left alone.
    const auto leftover = write("data/apo/TallomirAPO.x.dll.pending.12.34", "x");
    const auto unrelated = write("data/apo/readme.txt", "x");
    // The two removed files are the tampered copy and the pending one. The kept path contains a
    // "." element, so comparing raw path text would miss the match and delete the copy in use.
    EXPECT_EQ(pruneStagedApoModules(root, {root / "apo" / "." / first.stagedPath.filename()}), 2u);
    EXPECT_TRUE(std::filesystem::exists(first.stagedPath));
    EXPECT_FALSE(std::filesystem::exists(otherStaged));
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_TRUE(std::filesystem::exists(unrelated));

    auto prepared = resolveAndStageApoModule(path("install"), root, "");
    EXPECT_EQ(prepared.resolveStatus, DeployedApoStatus::Resolved);
    EXPECT_EQ(prepared.stageStatus, ApoStageStatus::Staged);
    EXPECT_EQ(prepared.contentHash, digest);

    // Nothing to hash, or nothing deployed: no stage ran, and the results say so.
    const auto unreadable = stageApoModule(path("install/none.dll"), root, "");
    EXPECT_EQ(unreadable.status, ApoStageStatus::SourceUnreadable);
    EXPECT_TRUE(unreadable.stagedPath.empty());
    EXPECT_TRUE(unreadable.contentHash.empty());
    std::filesystem::create_directories(path("empty-install"));
    const auto nothing = resolveAndStageApoModule(path("empty-install"), root, "");
    EXPECT_EQ(nothing.resolveStatus, DeployedApoStatus::Missing);
    // SourceUnreadable is also the stage status when the lookup failed; resolveStatus tells the
    // two cases apart.
    EXPECT_EQ(nothing.stageStatus, ApoStageStatus::SourceUnreadable);
    EXPECT_TRUE(nothing.stagedPath.empty());
    EXPECT_EQ(prepared.stagedPath, first.stagedPath);
}

TEST_F(ApoStagingTest, RefusesDataRootsThroughLinksOrWithDotElements) {
    const auto source = write("install/TallomirAPO.dll", "abc");
    std::filesystem::create_directories(path("real"));
    std::filesystem::create_directory_symlink(path("real"), path("linked"));
    // One root passes through a link, one holds "..", and one is relative. The link's target
    // exists, so the first refusal is not owed to a missing folder.
    for (const auto& root : {path("linked") / "data", path("real") / ".." / "data", std::filesystem::path("data")}) {
        SCOPED_TRACE(root.string());
        EXPECT_EQ(stageApoModule(source, root, "").status, ApoStageStatus::SecurityFailed);
        EXPECT_EQ(pruneStagedApoModules(root, {}), 0u);
    }
    EXPECT_TRUE(isPathFreeOfReparsePoints(path("real")));
    // "apo" does not exist below the link, so the answer has to come from an element higher up the
    // path.
    EXPECT_FALSE(isPathFreeOfReparsePoints(path("linked") / "apo"));
}
