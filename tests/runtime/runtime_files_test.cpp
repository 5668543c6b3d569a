// The machine data folder and the files in it: the endpoint-id-to-file-name rule, the data root,
// runtime files created by the configurator and grown or repaired by the main program, and the
// write-once, atomic and protected writes.
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/protected_files.hpp"
#include "tallomir/windows/runtime_control_file.hpp"
#include "tallomir/windows/runtime_control_writer.hpp"

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/security.hpp"
#include "runtime_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace tallomir::windows;

namespace {

using RuntimeFilesTest = zemb::test::RuntimeRootTest;

std::uint64_t fileSize(const std::filesystem::path& file) { return std::filesystem::file_size(file); }

// The block is copied out of the mapping, so the result stays valid after the view is gone. The
// view's size is passed along because some tests read files shorter than the whole block.
RuntimeControlBlock blockOf(const std::filesystem::path& file) {
    auto view = zemb::test::RuntimeRootTest::mapWhole(file);
    return copyRuntimeControlBlockFromView(view.data(), view.size());
}

// A descriptor that can't be read gives an empty text, so the searches in the tests fail with a
// normal message instead of dereferencing nothing.
std::string sddlOf(const std::filesystem::path& path) {
    auto descriptor = platform::fileSecurity(path);
    return descriptor ? platform::printSddl(*descriptor) : std::string{};
}

// The stream is a temporary that closes at the end of its statement, so the bytes are in the file
// when the function returns. Folders come first because a stream does not create them.
void writePlainFile(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

}  // namespace

// ---- Names ---------------------------------------------------------------------------------

TEST(EndpointFileNames, OneAsciiByteRuleForEveryProgram) {
    struct Case {
        std::string id;
        std::string name;
    };
    // ASCII letters, digits, '-' and '_' stay, and every other byte becomes one '_'. The rule
    // works on bytes, not characters, so the two-byte "\xC3\xB6" turns into two underscores and
    // the result does not depend on a locale.
    const Case cases[] = {
        {"", ""},
        {"a-b_C9", "a-b_C9"},
        {"{}. #\\", "______"},
        {"\xE2\x82\xAC", "___"},  // one three-byte character, three bytes
        {"Kopfh\xC3\xB6rer (USB)", "Kopfh__rer__USB_"},
        {"{0.0.0.00000000}.{1a2B3c4D-0000-4e5f-9a8b-0123456789ab}",
         "_0_0_0_00000000___1a2B3c4D-0000-4e5f-9a8b-0123456789ab_"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sanitizeFileComponent(c.id), c.name);
        // One byte in gives one byte out, so the name is exactly as long as the identifier.
        EXPECT_EQ(sanitizeFileComponent(c.id).size(), c.id.size());
    }
}

TEST_F(RuntimeFilesTest, EndpointFilesLieInTheirFolders) {
    const std::string id = "{0.0.0.00000000}.{abc}";
    const auto data = root() / "ProgramData" / "Tallomir";
    EXPECT_EQ(machineDataDirectory(), data);
    EXPECT_EQ(runtimeControlFilePath(id), data / "runtime" / "_0_0_0_00000000___abc_.bin");
    // Two functions build this path, and they have to agree for their callers to meet in one file.
    EXPECT_EQ(runtimeFilePathFor(id), runtimeControlFilePath(id));
    EXPECT_EQ(preparedAudioChannelPath(id), data / "runtime" / "_0_0_0_00000000___abc_.prepared-audio-v7.bin");
    EXPECT_EQ(endpointStateFilePath(id), data / "endpoints" / "_0_0_0_00000000___abc_.json");
    // Both parts are sanitized and then joined by '_'. The three underscores after "abc" are the
    // closing brace, the joint and the opening brace of the class identifier.
    EXPECT_EQ(loadReportPath(id, "{1D128F47-C151-425E-A388-153D958BBD7E}"),
              data / "loads" / "_0_0_0_00000000___abc___1D128F47-C151-425E-A388-153D958BBD7E_.txt");
}

TEST_F(RuntimeFilesTest, DataRootFollowsTheProgramDataValue) {
    const auto fallback = root() / "ProgramData" / "Tallomir";
    struct Case {
        std::optional<std::string> value;
        std::filesystem::path expected;
    };
    const std::string longName(256, 'p');
    // An unset, empty, relative or overlong value falls back to the default folder. Either slash
    // works and a trailing one is dropped. The sandbox maps C: to its root and D: to the d-drive
    // folder. The length limit counts the whole value: "C:\" and 256 letters are 259 characters.
    const Case cases[] = {
        {std::nullopt, fallback},
        {"", fallback},
        {"C:\\Data\\Machine", root() / "Data" / "Machine" / "Tallomir"},
        {"D:/Shared/", root() / "d-drive" / "Shared" / "Tallomir"},
        {"C:\\" + longName, root() / longName / "Tallomir"},  // 259 characters
        {"C:\\" + longName + "q", fallback},                  // 260 characters
        {"relative\\folder", fallback},
    };
    for (const Case& c : cases) {
        platform::setEnvironmentVariable("ProgramData", c.value);
        EXPECT_EQ(machineDataDirectory(), c.expected) << c.value.value_or("(unset)");
        // Both functions have to follow the variable in the same way, fallback included.
        EXPECT_EQ(dataRootPath(), machineDataDirectory());
    }
}

// ---- Runtime control files -----------------------------------------------------------------

TEST_F(RuntimeFilesTest, ConfiguratorCreatesAFullFileAndKeepsEveryUsableOne) {
    const auto loads = root() / "ProgramData" / "Tallomir" / "loads";
    const auto file = runtimeControlFilePath("{endpoint}");
    ASSERT_TRUE(prepareEndpointRuntimeFile(file, loads));
    EXPECT_EQ(fileSize(file), kRuntimeFileBytes);
    const RuntimeControlBlock defaults = initRuntimeControlBlock();
    RuntimeControlBlock created = blockOf(file);
    // Comparing the whole block also covers fields that no line of this test names.
    EXPECT_EQ(std::memcmp(&created, &defaults, sizeof(defaults)), 0);
    // The P cuts off entries inherited from the parent folder. SYSTEM and Administrators get
    // everything, while Users get read and write only.
    EXPECT_EQ(sddlOf(file).find("D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;BU)") != std::string::npos, true) << sddlOf(file);
    // Unlike the file's entries, these carry OICI, so files and folders created inside the loads
    // folder inherit them.
    EXPECT_NE(sddlOf(loads).find("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x12019f;;;BU)"), std::string::npos)
        << sddlOf(loads);

    // A base-tier file another program may have mapped is kept byte for byte.
    RuntimeControlBlock user = defaults;
    // Values that differ from the defaults, so a reinitialised file would show.
    user.sequence = 8;
    user.bandCount = 3;
    const auto older = makeRuntimeFile("older.bin", kRuntimeBaseBytes, &user);
    ASSERT_TRUE(prepareEndpointRuntimeFile(older, loads));
    // The configurator accepts the smaller size and leaves growing to ensureRuntimeControlFile.
    EXPECT_EQ(fileSize(older), kRuntimeBaseBytes);
    EXPECT_EQ(blockOf(older).bandCount, 3u);

    // A truncated one is made whole again.
    const auto truncated = makeRuntimeFile("truncated.bin", 100);
    ASSERT_TRUE(prepareEndpointRuntimeFile(truncated, loads));
    EXPECT_EQ(fileSize(truncated), kRuntimeFileBytes);
    EXPECT_EQ(blockOf(truncated).magic, kRuntimeMagic);
}

TEST_F(RuntimeFilesTest, MainProgramGrowsAnOlderFileKeepingItsTiers) {
    RuntimeControlBlock user = initRuntimeControlBlock();
    // An even sequence marks a finished publication. Growing the file has to turn it odd, which
    // the 7 below checks.
    user.sequence = 6;
    user.enabled = 1;
    user.bandCount = 3;
    user.crossfeed.amount = 0.4f;
    // makeRuntimeFile stops at the crossfeed tier, so this value never reaches the file and must
    // not appear after growing either.
    user.bassEffect.kind = 0xEEEE;  // beyond the file's tier
    const auto file = makeRuntimeFile("endpoint.bin", kRuntimeCrossfeedBytes, &user);
    // The object writes its report into the older file meanwhile.
    ASSERT_TRUE(ensureRuntimeControlFile(file, kRuntimeFileBytes));
    EXPECT_EQ(fileSize(file), kRuntimeFileBytes);
    const RuntimeControlBlock grown = blockOf(file);
    const RuntimeControlBlock defaults = initRuntimeControlBlock();
    EXPECT_EQ(grown.sequence, 7u);  // odd: nothing adopted before the next publication
    // The file said enabled, but a grown file stays switched off until the next publication, while
    // its band count and crossfeed settings are kept.
    EXPECT_EQ(grown.enabled, 0u);
    EXPECT_EQ(grown.bandCount, 3u);
    EXPECT_EQ(grown.crossfeed.amount, 0.4f);
    // The added tail holds the defaults rather than zero bytes. That matters for fields whose
    // neutral value is not zero, such as the two 1.0 values below.
    EXPECT_EQ(std::memcmp(static_cast<const void*>(&grown.bassEffect), &defaults.bassEffect, sizeof(defaults.bassEffect)), 0);
    EXPECT_EQ(grown.toneStatus.value3, 1.0f);
    EXPECT_EQ(grown.postGainLinear, 1.0f);

    auto view = mapWhole(file);
    // The count continues from the file's 7, not from the 6 in the published block: 7 goes up to
    // the even 8, and two more make 10. Starting again from the block's number could repeat a
    // sequence that a reader has already seen.
    EXPECT_EQ(publishControlBlock(view.data(), view.size(), user, PitchAcknowledgementWrite::Copy), 10u);
    EXPECT_TRUE(ensureRuntimeControlFile(file, kRuntimeFileBytes));  // already full size: untouched
    // Reads the sequence, the third 32-bit word, through the mapping made before the second call.
    // Another growth would have left an odd number here.
    EXPECT_EQ(reinterpret_cast<std::uint32_t*>(view.data())[2], 10u);
}

TEST_F(RuntimeFilesTest, MainProgramReinitialisesAFileWithoutAValidHeader) {
    RuntimeControlBlock foreign = initRuntimeControlBlock();
    // Only the version is wrong; the magic is still valid. That is enough to drop the whole
    // content, bandCount included.
    foreign.version = 49;
    foreign.bandCount = 9;
    const auto file = makeRuntimeFile("endpoint.bin", kRuntimeControlBytes, &foreign);
    ASSERT_TRUE(ensureRuntimeControlFile(file, kRuntimeFileBytes));
    EXPECT_EQ(fileSize(file), kRuntimeFileBytes);
    const RuntimeControlBlock fresh = blockOf(file);
    EXPECT_EQ(fresh.magic, kRuntimeMagic);
    EXPECT_EQ(fresh.version, 50u);
    // Odd, as after growing, so readers adopt nothing from the zeroed block.
    EXPECT_EQ(fresh.sequence, 1u);
    EXPECT_EQ(fresh.bandCount, 0u);
    EXPECT_EQ(fresh.preampLinear, 0.0f);  // all zero until the first publication
    auto view = mapWhole(file);
    // The same count as after growing: 1 goes up to the even 2, and two more make 4.
    EXPECT_EQ(publishControlBlock(view.data(), view.size(), initRuntimeControlBlock(), PitchAcknowledgementWrite::Copy),
              4u);

    // This function only repairs or grows; a missing file is not created. That is the work of
    // prepareEndpointRuntimeFile.
    EXPECT_FALSE(ensureRuntimeControlFile(path("missing.bin"), kRuntimeFileBytes));
    // The block read back above has a valid header, so only the requested size can be the reason
    // for the refusal.
    const auto shortValid = makeRuntimeFile("short.bin", kRuntimeBaseBytes, &fresh);
    EXPECT_FALSE(ensureRuntimeControlFile(shortValid, 14911));  // too small to hold the block

    // A valid header on a file shorter than any layout is refused, and the file left as it is.
    for (const std::uint64_t bytes : {std::uint64_t{8}, std::uint64_t{100}, kRuntimeBaseBytes - 1}) {
        const auto cut = makeRuntimeFile("cut-" + std::to_string(bytes) + ".bin", bytes, &fresh);
        EXPECT_FALSE(ensureRuntimeControlFile(cut, kRuntimeFileBytes)) << bytes;
        EXPECT_EQ(fileSize(cut), bytes);
    }
}

// ---- Protected and write-once files --------------------------------------------------------

TEST_F(RuntimeFilesTest, WriteOnceFilesAreNeverReplaced) {
    const auto file = path("convolution/ir-abc.bin");
    // Empty content is refused before anything is created.
    EXPECT_FALSE(writeFileIfChanged(file, ""));
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_TRUE(writeFileIfChanged(file, "content"));
    // Users may read the file but not write it.
    EXPECT_NE(sddlOf(file).find("(A;;GR;;;BU)"), std::string::npos);
    EXPECT_TRUE(writeFileIfChanged(file, "content"));  // already in place
    // The same length with one letter changed, so the refusal has to come from comparing bytes,
    // not sizes.
    EXPECT_FALSE(writeFileIfChanged(file, "contenT"));
    EXPECT_EQ(*platform::readFile(file), "content");
    EXPECT_TRUE(fileHoldsBytes(file, "content"));
    // A matching beginning is not enough; the lengths have to agree as well.
    EXPECT_FALSE(fileHoldsBytes(file, "conten"));
    // A folder never counts as a file with empty content.
    EXPECT_FALSE(fileHoldsBytes(path("convolution"), ""));
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path().filename(), "ir-abc.bin");  // no temporary left behind
}

TEST_F(RuntimeFilesTest, TrackedRuntimeFilesAreRecordedInLowerCase) {
    ASSERT_TRUE(writeTrackedRuntimeFile(path("runtime/AbC.bin"), "x"));
    // The name lookups run with this mutex held, and it is taken only after the write has
    // returned.
    std::lock_guard lock(runtimeFilesMutex());
    EXPECT_TRUE(isTrackedRuntimeFileName("abc.bin"));
    // The lookup folds its argument too, so callers may pass a name in any case.
    EXPECT_TRUE(isTrackedRuntimeFileName("ABC.BIN"));
    EXPECT_FALSE(isTrackedRuntimeFileName("abd.bin"));
}

TEST_F(RuntimeFilesTest, StagingRemovesOnlyTheStagedFilesOfEndedProcesses) {
    const auto folder = path("runtime/convolution");
    std::filesystem::create_directories(folder);
    // This test's own process id is certain to belong to a running process.
    const std::string live = "staged.tmp-" + std::to_string(platform::currentProcessId()) + "-7";
    const std::string ended = "staged.tmp-2147483000-7";  // beyond any process id Linux hands out
    // The last two names each miss one condition: one has a different prefix, the other has no
    // number where the process id belongs.
    for (const std::string& name : {live, ended, std::string("other.tmp-2147483000-7"), std::string("staged.tmp-x-7")})
        std::ofstream(folder / name) << "left by a killed preparation";
    {
        // Staging a new file is what triggers the sweep. The inner block also ends the staged
        // file's life before the folder is looked at.
        StagedRuntimeFile staged(folder);
        ASSERT_TRUE(staged.append(std::vector<std::uint8_t>{1, 2, 3}));
    }
    EXPECT_FALSE(std::filesystem::exists(folder / ended));
    // Its process is still running and may be writing to it.
    EXPECT_TRUE(std::filesystem::exists(folder / live));
    EXPECT_TRUE(std::filesystem::exists(folder / "other.tmp-2147483000-7"));
    EXPECT_TRUE(std::filesystem::exists(folder / "staged.tmp-x-7"));
}

TEST_F(RuntimeFilesTest, SharedFilesHaveTheirExactSize) {
    const auto file = path("runtime/head-pose-v1.bin");
    EXPECT_FALSE(createSharedRuntimeFile(file, 0));
    ASSERT_TRUE(createSharedRuntimeFile(file, 96));
    // An existing file of the right size counts as success, so a repeated call does no harm.
    EXPECT_TRUE(createSharedRuntimeFile(file, 96));
    EXPECT_NE(sddlOf(file).find("(A;;GRGW;;;BU)"), std::string::npos);
    // A different size is refused rather than adjusted, and the file keeps its 96 bytes.
    EXPECT_FALSE(createSharedRuntimeFile(file, 97));
    EXPECT_EQ(fileSize(file), 96u);
    // Deleting a file that is not there is reported as a failure, not as work already done.
    EXPECT_FALSE(deleteFileWithGrant(path("runtime/missing.bin")));
    EXPECT_TRUE(deleteFileWithGrant(file));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(RuntimeFilesTest, AtomicWritesWithAndWithoutProtection) {
    const auto journal = path("transactions/journal.json");
    ASSERT_TRUE(replaceFileAtomically(journal, "{}", true));
    const std::string folderSddl = sddlOf(journal.parent_path());
    // A find from the end limited to position 0 tests the beginning of the text: the owner has to
    // be Administrators.
    EXPECT_EQ(folderSddl.rfind("O:BA", 0), 0u) << folderSddl;
    // Inheritance is cut off, and SYSTEM and Administrators get full access. The folder is
    // protected like the journal inside it.
    EXPECT_NE(folderSddl.find("D:P(A;;FA;;;SY)(A;;FA;;;BA)"), std::string::npos) << folderSddl;
    EXPECT_NE(sddlOf(journal).find("D:P(A;;FA;;;SY)(A;;FA;;;BA)"), std::string::npos) << sddlOf(journal);

    EXPECT_TRUE(replaceFileAtomically(journal, std::string(4194304, 'a'), true));
    // 4194304 bytes, or 4 MiB, is the largest content accepted. One byte more is refused and the
    // earlier journal stays, which the size below shows.
    EXPECT_FALSE(replaceFileAtomically(journal, std::string(4194305, 'b'), true));
    EXPECT_EQ(fileSize(journal), 4194304u);

    const auto result = path("result.json");
    writePlainFile(result, "old");
    // Without protection, an existing file is replaced as well, unlike the write-once files above.
    ASSERT_TRUE(replaceFileAtomically(result, "new", false));
    EXPECT_EQ(*platform::readFile(result), "new");
    // Covers the refused write too: neither it nor the successful ones may leave a temporary file
    // beside the journal.
    for (const auto& entry : std::filesystem::directory_iterator(journal.parent_path()))
        EXPECT_EQ(entry.path().filename(), "journal.json");
}
