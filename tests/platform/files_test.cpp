/*
 * Runs the platform file functions against a real folder made for the test and checks their
 * results as Windows error codes, although the host underneath is POSIX. The tests share a fixture
 * that builds paths in that folder, prepares files and reads them back. Where a rule has to hold
 * between processes, a helper executable is started, and it answers through its exit code or
 * through a file that both sides know. Many tests check the untouched files after a refusal as
 * well as the code, because a refused operation must leave no trace.
 */
#include "platform/faults.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

#include "temporary_root.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <set>
#include <cstdlib>
#include <thread>

namespace {

using namespace platform;
using namespace std::chrono_literals;

class FilesTest : public TemporaryRootTest {
protected:
    // An empty name gives the folder itself with a trailing separator, which the table of openings
    // below uses for its folder case.
    std::filesystem::path path(const char* name) const { return folder() / name; }

    // Test data goes through the atomic replacement too, so an existing file of that name is
    // replaced. A failed assertion here leaves this helper, not the test that called it.
    static void write(const std::filesystem::path& target, std::string_view text) {
        ASSERT_TRUE(replaceFileAtomically(target, text));
    }
    // A failure comes back as its message in angle brackets instead of ending the test, so a
    // comparison with the expected text fails and shows the reason at once.
    static std::string read(const std::filesystem::path& target) {
        auto text = readFile(target);
        return text ? *text : "<" + text.status().message + ">";
    }
    // Files in the folder other than the given ones (leftover temporary files).
    std::vector<std::string> namesInFolder() const {
        // Lists folders as well as files, but does not descend into them. A leftover temporary
        // file therefore shows up as an extra name.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder()))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order; sorting lets the tests compare with a literal
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The fatal assertion macros need a void function, so a failed start is recorded as a
    // non-fatal failure and an empty ChildProcess is returned in its place.
    static ChildProcess startHelper(std::vector<std::string> arguments) {
        auto child = spawnProcess({.program = PLATFORM_TEST_HELPER, .arguments = std::move(arguments)});
        EXPECT_TRUE(child) << child.status().message;
        return child ? std::move(*child) : ChildProcess();
    }
    // Blocks until the helper ends. If waiting itself fails the result is -1, which matches none
    // of the codes the tests expect.
    static int helperExitCode(std::vector<std::string> arguments) {
        auto child = startHelper(std::move(arguments));
        auto exit = child.waitForExit();
        EXPECT_TRUE(exit && exit->exitedNormally());
        return exit ? exit->exitCode : -1;
    }
};

// --- opening ----------------------------------------------------------------------------------

TEST_F(FilesTest, OpeningReportsWindowsErrors) {
    // The code tells which part is missing: the last element gives ERROR_FILE_NOT_FOUND, a folder
    // on the way to it gives ERROR_PATH_NOT_FOUND. A folder is refused even for plain reading.
    EXPECT_EQ(openFile(path("missing"), {}).code(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(openFile(path("missing-folder") / "file", {}).code(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(openFile(folder(), {}).code(), ERROR_ACCESS_DENIED);

    ASSERT_TRUE(createNewFile(path("new")));
    // Creating over an existing name reports ERROR_FILE_EXISTS, while the moves further down
    // report ERROR_ALREADY_EXISTS for a taken target. Callers that compare codes depend on the
    // difference.
    EXPECT_EQ(createNewFile(path("new")).code(), ERROR_FILE_EXISTS);

    EXPECT_EQ(deleteFile(folder()).code, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(deleteFile(path("new")));
    EXPECT_EQ(deleteFile(path("new")).code, ERROR_FILE_NOT_FOUND);
}

// What a name opened for reading is, judged by the opened descriptor: a FIFO without a writer and
// a device are refused at once instead of blocking or being read, links only when followed.
TEST_F(FilesTest, AFileOpenedToBeReadWholeIsJudgedByItsDescriptor) {
    write(path("text"), "0123456789");
    // Nothing opens the other end of this pipe, so an ordinary blocking open for reading would
    // hang the test here instead of failing it.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", path("zero"));
    std::filesystem::create_symlink(path("text"), path("link"));
    struct Case {
        const char* name;
        bool followLinks;
        OpenedKind kind;
    };
    // A link that is not followed is reported as a link whatever it points to; followed, the same
    // name is judged by its target. So "zero" is Link in one row and NotRegular in the other.
    const Case cases[] = {
        {"text", false, OpenedKind::RegularFile}, {"link", true, OpenedKind::RegularFile},
        {"link", false, OpenedKind::Link},        {"zero", true, OpenedKind::NotRegular},
        {"zero", false, OpenedKind::Link},        {"fifo", true, OpenedKind::NotRegular},
        {"missing", true, OpenedKind::Missing},   {"", true, OpenedKind::Folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.followLinks ? " followed" : ""));
        RegularFileOpening opening = openRegularFile(path(c.name), c.followLinks);
        EXPECT_EQ(opening.kind, c.kind);
        // The other kinds are reported without an open file, so the kind must be looked at before
        // the file is used.
        EXPECT_EQ(opening.file.isOpen(), c.kind == OpenedKind::RegularFile);
    }

    // The read stops one byte past its limit, also for a file that grew after it was measured.
    RegularFileOpening opening = openRegularFile(path("text"), false);
    ASSERT_EQ(opening.size, 10u);
    // A file exactly as long as the limit still fits: ten bytes pass with a limit of 10. With a
    // limit of 9 the same file is too large, and the result is empty rather than the first nine
    // bytes.
    const BoundedRead whole = readAtMost(opening.file, 10);
    EXPECT_FALSE(whole.tooLarge);
    EXPECT_EQ(whole.bytes, "0123456789");
    // The read above left the position at the end; the second one has to meet all ten bytes again
    // to exceed its limit.
    ASSERT_TRUE(opening.file.seek(0));
    const BoundedRead cut = readAtMost(opening.file, 9);
    EXPECT_TRUE(cut.tooLarge);
    EXPECT_TRUE(cut.bytes.empty());
    auto zero = openFile("/dev/zero", {});
    ASSERT_TRUE(zero);
    // This device never reports an end, so the limit of 1048576 bytes is what makes the call
    // return.
    EXPECT_TRUE(readAtMost(*zero, 1 << 20).tooLarge);
}

TEST_F(FilesTest, WrittenBytesReadBackAndAppendGoesToTheEnd) {
    {
        // OpenAlways creates the file in this first block and opens the existing one in the
        // second. Each block closes its file before the next opening.
        auto file = openFile(path("log"), {.write = true, .append = true, .disposition = Disposition::OpenAlways});
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write("one\n"));
        ASSERT_TRUE(file->flush());
    }
    {
        auto file = openFile(path("log"), {.write = true, .append = true, .disposition = Disposition::OpenAlways});
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write("two\n"));
        // Four bytes from the first opening and four from this one. Without append the second
        // write would start at offset 0 and the size would stay 4.
        EXPECT_EQ(file->size().value(), 8u);
    }
    EXPECT_EQ(read(path("log")), "one\ntwo\n");
}

// --- lock files and sharing -------------------------------------------------------------------

TEST_F(FilesTest, LockFileRefusesASecondOpenerUntilClosed) {
    auto first = openLockFile(path(".lock"));
    ASSERT_TRUE(first);
    // The second attempt comes from the same process, so the lock has to separate openings and not
    // just processes.
    EXPECT_EQ(openLockFile(path(".lock")).code(), ERROR_SHARING_VIOLATION);
    // Any other opening is refused too, and a refused truncation changes nothing.
    ASSERT_TRUE(first->write("held"));
    EXPECT_EQ(openFile(path(".lock"), {.write = true, .disposition = Disposition::CreateAlways}).code(),
              ERROR_SHARING_VIOLATION);
    first->close();
    // Reading has to wait for the close, since the held lock would refuse this opening like the
    // others.
    EXPECT_EQ(read(path(".lock")), "held");
    EXPECT_TRUE(openLockFile(path(".lock")));
}

// The refusal works in the other direction as well: an opening that wants the file to itself gives
// way to a reader that came first.
TEST_F(FilesTest, ExclusiveOpeningIsRefusedWhileAReaderHasTheFile) {
    write(path("shared"), "x");
    auto reader = openFile(path("shared"), {});
    ASSERT_TRUE(reader);
    EXPECT_TRUE(openFile(path("shared"), {}));  // readers share
    EXPECT_EQ(openLockFile(path("shared")).code(), ERROR_SHARING_VIOLATION);
}

TEST_F(FilesTest, LockFileHeldByAnotherProcessIsReleasedWhenItDies) {
    const auto lock = path(".managed-defaults.lock");
    const auto ready = path("ready");
    // The helper gets two paths: the lock it is to hold and a file whose appearance tells this
    // test that the lock is held.
    auto holder = startHelper({"hold-lock", lock.string(), ready.string()});
    const auto limit = std::chrono::steady_clock::now() + 60s;  // only a broken helper takes this long
    // Trying the lock before the signal could succeed simply because the helper had not got that
    // far, so the test polls for the file first.
    while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(ready));

    EXPECT_EQ(openLockFile(lock).code(), ERROR_SHARING_VIOLATION);
    ASSERT_TRUE(holder.kill());
    // The lock goes when the process has really ended, which may be a little after the kill.
    // Opening without this wait could still meet the old holder.
    ASSERT_TRUE(holder.waitForExit());
    EXPECT_TRUE(openLockFile(lock));
}

TEST_F(FilesTest, AnotherProcessCannotTakeALockHeldHere) {
    const auto lock = path(".lock");
    {
        auto held = openLockFile(lock);
        ASSERT_TRUE(held);
        // The helper hands back the error of its attempt as its exit code, with 0 for success.
        // POSIX keeps eight bits of an exit code, which is enough for the codes used here, such as
        // 32 for a sharing violation and 183 for an existing target.
        EXPECT_EQ(helperExitCode({"try-lock", lock.string()}), static_cast<int>(ERROR_SHARING_VIOLATION));
    }
    // The lock was released at the closing brace above, so the same command now succeeds.
    EXPECT_EQ(helperExitCode({"try-lock", lock.string()}), 0);
}

// --- moves --------------------------------------------------------------------------------------

TEST_F(FilesTest, MoveWithoutReplacingKeepsAnExistingTarget) {
    write(path("source"), "new");
    write(path("target"), "old");
    const auto refused = moveFile(path("source"), path("target"), {.replaceExisting = false, .writeThrough = true});
    EXPECT_EQ(refused.code, ERROR_ALREADY_EXISTS);
    // The text is the Windows wording for this code, compared in full.
    EXPECT_EQ(refused.message, "Cannot create a file when that file already exists.");
    EXPECT_EQ(read(path("target")), "old");
    // A refused move must keep both sides: the target with its old content and the source still in
    // its place.
    EXPECT_EQ(read(path("source")), "new");

    // The same move with replacing allowed. Afterwards the source name is gone, so the file was
    // moved and not copied.
    ASSERT_TRUE(moveFile(path("source"), path("target"), {.replaceExisting = true}));
    EXPECT_EQ(read(path("target")), "new");
    EXPECT_FALSE(std::filesystem::exists(path("source")));
}

// As with openings, a missing source and a missing target folder give different codes. The source
// must outlive the failed move.
TEST_F(FilesTest, MoveFailuresNameTheMissingPart) {
    EXPECT_EQ(moveFile(path("missing"), path("target"), {}).code, ERROR_FILE_NOT_FOUND);
    write(path("source"), "x");
    EXPECT_EQ(moveFile(path("source"), path("no-folder") / "target", {}).code, ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(read(path("source")), "x");
}

// Two processes move different files onto one free name at about the same time. An implementation
// that first looks for the target and then renames could let both succeed, the second overwriting
// the first; several rounds give that more chances to show.
TEST_F(FilesTest, RacingMoversOntoOneNameExactlyOneWins) {
    for (int round = 0; round < 5; ++round) {
        const auto target = path("published");
        // Clears the name won in the previous round; in the first round there is nothing to
        // remove, which is no error.
        std::filesystem::remove(target);
        write(path("a"), "from a");
        write(path("b"), "from b");
        auto moverA = startHelper({"move-noreplace", path("a").string(), target.string()});
        auto moverB = startHelper({"move-noreplace", path("b").string(), target.string()});
        const int codeA = moverA.waitForExit()->exitCode;
        const int codeB = moverB.waitForExit()->exitCode;
        // The smaller code must be 0 and the larger one ERROR_ALREADY_EXISTS. Two winners would
        // give a maximum of 0, two losers a minimum of 183.
        ASSERT_EQ(std::min(codeA, codeB), 0);
        ASSERT_EQ(std::max(codeA, codeB), static_cast<int>(ERROR_ALREADY_EXISTS));
        // The content must come from the mover that reported success, otherwise a loser would have
        // written as well.
        EXPECT_EQ(read(target), codeA == 0 ? "from a" : "from b");
        // The losing mover's source is still there, as a refused move keeps it, and is cleaned up
        // for the next round.
        std::filesystem::remove(path(codeA == 0 ? "b" : "a"));
    }
}

// --- atomic replacement -----------------------------------------------------------------------

TEST_F(FilesTest, AtomicReplacementLeavesOnlyTheTarget) {
    write(path("doc.json"), "first");
    write(path("doc.json"), "second");
    EXPECT_EQ(read(path("doc.json")), "second");
    // An exact list proves that no temporary file was left by either the creating or the replacing
    // call.
    EXPECT_EQ(namesInFolder(), std::vector<std::string>{"doc.json"});

    // The last argument forbids replacing. The refusal must keep the old text and also remove
    // whatever was written on the way.
    const auto refused = replaceFileAtomically(path("doc.json"), "third", false);
    EXPECT_EQ(refused.code, ERROR_ALREADY_EXISTS);
    EXPECT_EQ(read(path("doc.json")), "second");
    EXPECT_EQ(namesInFolder(), std::vector<std::string>{"doc.json"});

    EXPECT_EQ(replaceFileAtomically(path("no-folder") / "doc.json", "x").code, ERROR_PATH_NOT_FOUND);
}

TEST_F(FilesTest, ReaderInAnotherProcessNeverSeesAPartialFile) {
    const auto target = path("state.bin");
    const auto stop = path("stop");
    // A complete version is 65536 copies of one character. A partly written file then shows in the
    // length, and a mixture of two versions shows as a second character.
    write(target, std::string(65536, 'a'));
    // The writer goes on until told to stop, so the reads overlap its writing however the two
    // processes are scheduled; reading until both contents were seen proves that they did.
    auto writer = startHelper({"replace", target.string(), "200", stop.string()});
    const auto limit = std::chrono::steady_clock::now() + 60s;
    int reads = 0;
    bool sawA = false, sawB = false;
    // Enough reads alone would not do: if they all fell before the first replacement, they would
    // show nothing about overlap.
    while (reads < 200 || !sawA || !sawB) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the writer never changed the file";
        // There is no exit status as long as the writer runs. Checking in each round stops the
        // loop early when the writer has failed, instead of waiting out the time limit.
        ASSERT_FALSE(writer.exitStatus()) << "the writer ended before it was told to";
        const auto text = read(target);
        ASSERT_EQ(text.size(), 65536u);
        // The length was checked just before, so there is a first character to compare with.
        ASSERT_TRUE(text.find_first_not_of(text[0]) == std::string::npos) << "mixed content";
        (text[0] == 'a' ? sawA : sawB) = true;
        ++reads;
    }
    // Creating this file is the stop signal; its content does not matter. The exit code then tells
    // whether the writer's own replacements succeeded.
    write(stop, "");
    const auto exit = writer.waitForExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->exitCode, 0);
}

// --- temporary files ---------------------------------------------------------------------------

TEST_F(FilesTest, UniqueTemporaryFilesAreCreatedEmptyUnderDistinctNames) {
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        // Four characters are passed but three are used: the names must start with eqr, and an X
        // after that would fail the digit check below.
        auto created = createUniqueTemporaryFile(folder(), "eqrX");
        ASSERT_TRUE(created) << created.status().message;
        const std::string name = created->filename().string();
        EXPECT_TRUE(name.starts_with("eqr")) << name;
        EXPECT_TRUE(name.ends_with(".tmp")) << name;
        // Cuts off three characters of prefix and four of ending. For eqr1A.tmp, nine characters
        // long, that is two characters from position 3: 1A.
        const std::string digits = name.substr(3, name.size() - 7);
        EXPECT_TRUE(!digits.empty() && digits.size() <= 4 &&
                    digits.find_first_not_of("0123456789ABCDEF") == std::string::npos)
            << name;
        EXPECT_EQ(created->parent_path(), folder());
        EXPECT_EQ(std::filesystem::file_size(*created), 0u);
        names.insert(name);
    }
    // The files stay on disk during the loop, so a number once used remains taken and a repeat
    // would make the set smaller.
    EXPECT_EQ(names.size(), 20u);
    EXPECT_TRUE(createUniqueTemporaryFile(folder(), "")->filename().string().ends_with(".tmp"));
    EXPECT_EQ(createUniqueTemporaryFile(folder() / "missing", "eqp").code(), ERROR_PATH_NOT_FOUND);
}

// The file goes when its opening closes, also an opening that was moved; no one else opens it
// while it is held, and an opening without the flag leaves the file.
TEST_F(FilesTest, ADeleteOnCloseFileGoesWithItsOpening) {
    // The temporary file already exists, empty, when it is opened again below. CreateAlways
    // accepts that, where CreateNew would refuse it.
    const auto file = createUniqueTemporaryFile(folder(), "eqr");
    ASSERT_TRUE(file);
    OpenOptions options;
    options.write = true;
    options.exclusive = true;
    options.deleteOnClose = true;
    options.disposition = Disposition::CreateAlways;
    {
        auto opened = openFile(*file, options);
        ASSERT_TRUE(opened) << opened.status().message;
        ASSERT_TRUE(opened->resize(14912));
        EXPECT_EQ(std::filesystem::file_size(*file), 14912u);
        EXPECT_EQ(openFile(*file, OpenOptions{}).code(), ERROR_SHARING_VIOLATION);
        // From here on the new object owns the opening. It is destroyed at the closing brace, and
        // that close is what removes the file.
        File moved = std::move(*opened);
        opened->close();  // the moved-from opening no longer owns the file
        EXPECT_TRUE(std::filesystem::exists(*file));
    }
    EXPECT_FALSE(std::filesystem::exists(*file));

    write(path("kept"), "x");
    // The opening stays writable and exclusive, so the missing flag alone accounts for the file
    // being kept. OpenExisting fits because the file was just written.
    options.deleteOnClose = false;
    options.disposition = Disposition::OpenExisting;
    { ASSERT_TRUE(openFile(path("kept"), options)); }
    EXPECT_TRUE(std::filesystem::exists(path("kept")));
}

// --- scripted failures ------------------------------------------------------------------------

TEST_F(FilesTest, ScriptedFailureHitsTheNamedStepAsManyTimesAsAsked) {
    write(path("settings.json"), "old");
    // The arguments are the step to fail, a pattern for the path, the error to report and how
    // often. Failing the move hits the replacement after its new content was prepared but before
    // the target changed.
    ASSERT_TRUE(scriptFault(fault::move, "*/settings.json", ERROR_ACCESS_DENIED, 1));

    const auto failed = replaceFileAtomically(path("settings.json"), "new");
    EXPECT_EQ(failed.code, ERROR_ACCESS_DENIED);
    EXPECT_EQ(read(path("settings.json")), "old");
    // The root folder is listed because scripting the fault has made it; a replacement without a
    // script leaves the document alone. What counts is that no temporary file stands beside them.
    EXPECT_EQ(namesInFolder(), (std::vector<std::string>{"root", "settings.json"}));

    // The one requested failure is used up, so the identical call now goes through.
    ASSERT_TRUE(replaceFileAtomically(path("settings.json"), "new"));
    EXPECT_EQ(read(path("settings.json")), "new");
}

TEST_F(FilesTest, ScriptedFailureReachesOtherProcesses) {
    const auto lock = path(".lock");
    // No count is given, and the failure then hits both attempts below, first in the helper and
    // then here. The star also matches nothing, so a file named just .lock fits the pattern.
    ASSERT_TRUE(scriptFault(fault::open, "*.lock", ERROR_ACCESS_DENIED));
    EXPECT_EQ(helperExitCode({"try-lock", lock.string()}), static_cast<int>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(openLockFile(lock).code(), ERROR_ACCESS_DENIED);
    // Another step on a path outside the pattern still reports its own real error.
    EXPECT_TRUE(flushFileToDisk(path("missing")).code == ERROR_FILE_NOT_FOUND);
}

// The script stays in place throughout; the environment variable alone decides whether it is
// obeyed.
TEST_F(FilesTest, ScriptedFailuresAreIgnoredUnlessTheSeamIsSwitchedOn) {
    write(path("settings.json"), "old");
    ASSERT_TRUE(scriptFault(fault::move, "*/settings.json", ERROR_ACCESS_DENIED));
    ::unsetenv(kScriptedFaultsVariable);
    EXPECT_FALSE(scriptedFaultsEnabled());
    EXPECT_TRUE(replaceFileAtomically(path("settings.json"), "new"));
    EXPECT_EQ(read(path("settings.json")), "new");

    ::setenv(kScriptedFaultsVariable, "1", 1);
    // With the variable back, the script applies again: it had been ignored, not dropped.
    EXPECT_EQ(replaceFileAtomically(path("settings.json"), "newer").code, ERROR_ACCESS_DENIED);
}

// --- links and identity -----------------------------------------------------------------------

TEST_F(FilesTest, PathElementsTellLinksAndMountsApart) {
    write(path("file"), "x");
    std::filesystem::create_directory(path("folder"));
    std::filesystem::create_symlink(path("folder"), path("link"));
    // A link to a name that does not exist. It still counts as existing, because the query
    // describes the link and not its target.
    std::filesystem::create_symlink(path("nowhere"), path("dangling"));

    struct Case {
        std::filesystem::path path;
        bool exists, symbolicLink, reparsePoint;
    };
    const Case cases[] = {
        {path("file"), true, false, false},     {path("folder"), true, false, false},
        {path("link"), true, true, true},       {path("dangling"), true, true, true},
        {path("missing"), false, false, false}, {path("file") / "below-a-file", false, false, false},
        {"/proc", true, false, false},  // a top-level mount, as a drive root is no reparse point
    };
    for (const auto& c : cases) {
        auto status = queryPathElement(c.path);
        // A missing element is an answer and not an error, even below a plain file, where the
        // system reports a different failure than for a missing name.
        ASSERT_TRUE(status) << c.path;
        EXPECT_EQ(status->exists, c.exists) << c.path;
        EXPECT_EQ(status->symbolicLink, c.symbolicLink) << c.path;
        EXPECT_EQ(status->reparsePoint, c.reparsePoint) << c.path;
    }
}

// Volumes the host mounts at its top level or that hold the home folder stand for drive roots,
// so a documents folder on its own partition stays usable; a bind mount or a mount inside the
// user's folders is a junction or a folder mount point.
TEST(MountRoots, OnlyJunctionLikeMountsAreMountPoints) {
    struct Case {
        const char* mountPoint;
        bool bindMount;
        bool mountPointExpected;
    };
    // The rows differ in one respect at a time. The trailing slash of /data/ must not make it look
    // deeper than top level, and /home/anabel/Documents must not count as inside /home/ana
    // although the text begins alike, so paths have to be compared by element. /var/home/ana is
    // the home folder itself and stays a root even as a bind mount.
    const Case cases[] = {
        {"/home", false, false},
        {"/home", true, false},
        {"/data/", true, false},
        {"/tmp", false, false},
        {"/home/ana", false, false},
        {"/var/home/ana", true, false},
        {"/mnt/disk", false, false},
        {"/media/ana/USB", false, false},
        {"/srv/shared/music", true, true},
        {"/home/ana/Documents", false, true},
        {"/home/ana/Documents/Archive", true, true},
        {"/home/anabel/Documents", false, false},
    };
    for (const auto& c : cases) {
        const bool isHomeOnVar = std::string_view(c.mountPoint).starts_with("/var/home");
        // The home folder has to match the layout of the row. One of the two is given with a
        // trailing slash, which must make no difference.
        const std::filesystem::path home = isHomeOnVar ? "/var/home/ana" : "/home/ana/";
        EXPECT_EQ(mountRootIsMountPoint({c.mountPoint, c.bindMount}, home), c.mountPointExpected) << c.mountPoint;
    }
    // Without a home folder only bind mounts below the top level count.
    EXPECT_FALSE(mountRootIsMountPoint({"/home/ana/Documents", false}, {}));
    // Compare the line before: the same Documents mount is a mount point in the table, where the
    // home folder is known, and is none without it.
    EXPECT_TRUE(mountRootIsMountPoint({"/srv/shared", true}, {}));
}

TEST_F(FilesTest, IdentityNamesTheFileNotThePath) {
    write(path("one"), "x");
    // Same content as the first file, so equal bytes must not make equal identities; the hard
    // link, a second name for one file, must.
    write(path("two"), "x");
    std::filesystem::create_hard_link(path("one"), path("alias"));
    EXPECT_EQ(fileIdentity(path("one")).value(), fileIdentity(path("alias")).value());
    EXPECT_NE(fileIdentity(path("one")).value(), fileIdentity(path("two")).value());
    auto open = openFile(path("one"), {});
    ASSERT_TRUE(open);
    // An identity taken from an opening can be compared with one taken by name, which tells
    // whether the name still leads to the opened file.
    EXPECT_EQ(fileIdentity(*open).value(), fileIdentity(path("one")).value());
    EXPECT_EQ(fileIdentity(path("missing")).code(), ERROR_FILE_NOT_FOUND);
}

// An opening that refuses links (for files an elevated program writes where others can write):
// whatever stands at the name that is not a regular file of ours with one name is refused with 5
// and left as it was; a missing file is made, an existing one of ours opened, as asked.
TEST_F(FilesTest, AnOpeningThatRefusesLinksNeverReachesThroughOne) {
    const auto victim = folder() / "victim";
    const auto name = folder() / "written";
    struct Case {
        const char* what;
        std::function<void()> plant;
        Disposition disposition;
        std::uint32_t code;
    };
    // The text is eleven bytes long, the size checked after each case. The stream is a temporary
    // and closes at the end of the statement, so the bytes are in the file before anything is
    // opened.
    const auto victimFile = [&] { std::ofstream(victim) << "precious 11"; };
    const Case cases[] = {
        {"a symbolic link to a file", [&] { victimFile(); std::filesystem::create_symlink(victim, name); },
         Disposition::OpenAlways, ERROR_ACCESS_DENIED},
        {"a symbolic link to a missing name", [&] { std::filesystem::create_symlink(victim, name); },
         Disposition::CreateAlways, ERROR_ACCESS_DENIED},
        {"a second hard name", [&] { victimFile(); std::filesystem::create_hard_link(victim, name); },
         Disposition::TruncateExisting, ERROR_ACCESS_DENIED},
        {"a pipe", [&] { ::mkfifo(name.c_str(), 0666); }, Disposition::OpenAlways, ERROR_ACCESS_DENIED},
        {"a folder", [&] { std::filesystem::create_directory(name); }, Disposition::OpenAlways, ERROR_ACCESS_DENIED},
        {"a file of ours, created anew", [&] { std::ofstream(name) << "old"; }, Disposition::CreateNew, ERROR_FILE_EXISTS},
        {"a file of ours", [&] { std::ofstream(name) << "old"; }, Disposition::CreateAlways, ERROR_SUCCESS},
        {"nothing", [] {}, Disposition::OpenAlways, ERROR_SUCCESS},
        {"nothing, opened as existing", [] {}, Disposition::OpenExisting, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Removes what the previous case planted. For a link this takes the link and not its
        // target, hence the separate removal of the victim. The error code variant keeps a missing
        // name from throwing.
        std::filesystem::remove_all(name, ec);
        std::filesystem::remove(victim, ec);
        c.plant();
        OpenOptions options{.read = false, .write = true, .disposition = c.disposition};
        options.refuseLinks = true;
        auto file = openFile(name, options);
        EXPECT_EQ(file ? ERROR_SUCCESS : file.code(), c.code);
        // Writing shows that the opening is usable. It would also betray an opening that went
        // through a link, by changing the victim's size.
        if (file) { EXPECT_TRUE(file->write("new").ok()); }
        // Had the link to a missing name been followed, the victim would now exist with the three
        // bytes of "new" and fail here. The other branch makes sure that the victim of the first
        // case was not deleted.
        if (std::filesystem::exists(victim)) EXPECT_EQ(std::filesystem::file_size(victim), 11u);
        else EXPECT_NE(c.what, std::string("a symbolic link to a file"));
    }
    // Giving a file to another user takes root, so this part is skipped for ordinary users.
    if (::geteuid() == 0) {  // a file another user owns is not taken over as ours
        std::filesystem::remove_all(name);
        std::ofstream(name) << "theirs";
        ASSERT_EQ(::chown(name.c_str(), 4242, 4242), 0);
        OpenOptions options{.read = false, .write = true, .disposition = Disposition::OpenAlways};
        options.refuseLinks = true;
        EXPECT_EQ(openFile(name, options).code(), ERROR_ACCESS_DENIED);
    }
}

}  // namespace
