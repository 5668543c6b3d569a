// Exported-file batches: their limits, names and folders.
#include "native_ui/drag_drop/output_batches.hpp"

#include <gtest/gtest.h>

#include "temporary_folder.hpp"

#include <cstdlib>
#include <optional>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

using namespace zemb::DragDrop;
namespace fs = std::filesystem;

namespace {

// The defaults form a file that writeOutputBatch accepts, one byte long with a permitted type, so
// each case spells out only the property it is testing.
OutputTextFile textFile(std::string name, std::string contents = "x", ItemType type = ItemType::Measurement) {
    return {std::move(name), std::move(contents), type};
}

// Names run from f0.txt to f(n-1).txt, so they never collide, and each file holds a single byte.
// Only the number of files can therefore get a batch refused.
std::vector<OutputTextFile> numberedFiles(std::size_t n) {
    std::vector<OutputTextFile> files;
    for (std::size_t i = 0; i < n; ++i) files.push_back(textFile("f" + std::to_string(i) + ".txt"));
    return files;
}

// Binary mode keeps line ends untouched, so the length of the result can be compared with the
// bytes handed to the writer. A file that cannot be opened reads as an empty string.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Batches go to the system's temporary folder; each case points TMPDIR at a folder of its own so
// the batches (up to 64 MiB each) are removed with it and parallel runs never see each other's.
class ExportBatch : public ::testing::Test {
protected:
    // folder_ is a member, so it already exists when this runs. The old value is copied into a
    // string before setenv, because the pointer from getenv may no longer be valid once the
    // variable changes.
    void SetUp() override {
        if (const char* old = std::getenv("TMPDIR")) previous_ = old;
        ::setenv("TMPDIR", folder_.path().c_str(), 1);
    }
    // Runs before the fixture's members are destroyed, so TMPDIR stops pointing at folder_ before
    // that folder goes. A variable that was unset is unset again rather than left as an empty
    // string.
    void TearDown() override {
        if (previous_)
            ::setenv("TMPDIR", previous_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    zemb::test::TemporaryFolder folder_{"export-batch"};
    // Empty when TMPDIR was not set at all, which differs from being set to an empty string.
    std::optional<std::string> previous_;
};

}  // namespace

TEST_F(ExportBatch, RefusalsAndTheirMessages) {
    // Half the batch limit: two such files land exactly on it and must be written, while one more
    // byte in the second must be refused.
    const std::string mib64(kMaxOutputBatchBytes / 2, 'a');
    struct Case {
        const char* name;
        std::vector<OutputTextFile> files;
        const char* error;  // empty: written
    };
    // Limits are tested from both sides: 512 files pass and 513 fail. Curve.txt and curve.TXT are
    // refused because they differ only in case.
    const Case cases[] = {
        {"empty", {}, "Output requires between one and 512 files."},
        {"513 files", numberedFiles(513), "Output requires between one and 512 files."},
        {"512 files", numberedFiles(512), ""},
        {"case-distinct names",
         {textFile("Curve.txt"), textFile("curve.TXT")},
         "Output filenames must be distinct, including case."},
        {"type 0", {textFile("a.txt", "x", ItemType::None)}, "Output filename or file type is invalid."},
        {"type 8", {textFile("a.txt", "x", ItemType::Calibration)}, "Output filename or file type is invalid."},
        {"reserved name", {textFile("com1.txt")}, "Output filename or file type is invalid."},
        {"image of type 7", {textFile("graph.png", "\x89PNG", ItemType::OtherFile)}, ""},
        {"exactly 64 MiB", {textFile("a.txt", mib64), textFile("b.txt", mib64)}, ""},
        {"64 MiB and one byte",
         {textFile("a.txt", mib64), textFile("b.txt", mib64 + "b")},
         "Output file batch exceeds 64 MiB."},
    };
    for (const Case& c : cases) {
        // Starts out non-empty so that the success branch proves writeOutputBatch clears an old
        // message instead of merely leaving it alone.
        std::string error = "stale";
        const auto snapshot = writeOutputBatch(c.files, error);
        if (*c.error == '\0') {
            // Stops the test on failure, since the lines below dereference the snapshot.
            ASSERT_TRUE(snapshot) << c.name << ": " << error;
            EXPECT_TRUE(error.empty());
            ASSERT_EQ(snapshot->items.size(), c.files.size());
            // Comparing the last item with the last input relies on the items keeping the order of
            // the files; for 512 files that is f511.txt.
            const DragItem& last = snapshot->items.back();
            EXPECT_EQ(last.type, c.files.back().type);
            EXPECT_EQ(readAll(fs::path(last.value)).size(), c.files.back().contents.size());
        } else {
            EXPECT_FALSE(snapshot) << c.name;
            EXPECT_EQ(error, c.error) << c.name;
        }
    }
}

TEST_F(ExportBatch, WritesIntoFreshFoldersAtTheSameTime) {
    // Both calls use the same file name, so they can only coexist in separate folders. The error
    // string is local to each call, so the two threads share nothing here.
    auto write = [] {
        std::string error;
        return writeOutputBatch({textFile("Preset.txt", "Preamp: -3 dB\n")}, error);
    };
    // The explicit async policy matters: the default one may defer the work until get(), and the
    // two writes would then run one after the other.
    auto a = std::async(std::launch::async, write);
    auto b = std::async(std::launch::async, write);
    const auto first = a.get();
    const auto second = b.get();
    ASSERT_TRUE(first && second);
    const fs::path folderA = fs::path(first->items[0].value).parent_path();
    const fs::path folderB = fs::path(second->items[0].value).parent_path();
    EXPECT_NE(folderA, folderB);
    EXPECT_TRUE(folderA.filename().string().starts_with("Zembroline-output-"));
    // The standard library takes the temporary folder from TMPDIR here, so this is the fixture's
    // own folder.
    EXPECT_EQ(folderA.parent_path(), fs::temp_directory_path());
    EXPECT_EQ(readAll(first->items[0].value), "Preamp: -3 dB\n");
}

TEST_F(ExportBatch, FailedWriteRemovesItsFolder) {
    // A name longer than the file system allows passes the name rules but cannot be opened.
    const std::vector<OutputTextFile> files = {textFile(std::string(300, 'n') + ".txt")};
    // Records what was there beforehand, so that only a batch folder created by the failing call
    // counts as left behind.
    std::set<fs::path> before;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) before.insert(entry.path());
    std::string error;
    EXPECT_FALSE(writeOutputBatch(files, error));
    EXPECT_EQ(error, "Could not write the output file.");
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
        if (entry.path().filename().string().starts_with("Zembroline-output-")) {
            EXPECT_TRUE(before.count(entry.path())) << "left behind: " << entry.path();
        }
    }
}

TEST(ExportFileNames, SanitizeAndValidate) {
    struct Case {
        const char* name;
        const char* extension;
        const char* fallback;
        const char* expected;
    };
    // A name with nothing usable takes the fallback, or Export when that is empty too. In a:b.TXT
    // the colon becomes an underscore and the extension is normalised, not added twice. Reserved
    // device names gain a leading underscore, but COM0 is not among them.
    const Case cases[] = {
        {" . .. ", ".txt", "", "Export.txt"},        {"  ", ".txt", "EQ Preset", "EQ Preset.txt"},
        {"a:b.TXT", ".txt", "", "a_b.txt"},          {"nul", ".txt", "", "_nul.txt"},
        {"LPT9", ".peace", "", "_LPT9.peace"},       {"COM0", ".txt", "", "COM0.txt"},
        {"tab\there|", ".txt", "", "tab_here_.txt"}, {"naïve ", ".txt", "", "naïve.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sanitizeFileName(c.name, c.extension, c.fallback), c.expected) << c.name;
    }
    // Reserved names are refused in any letter case and also with an extension, as con.txt and
    // Aux.json show.
    for (const char* bad : {"", ".", "..", "a.", "a ", "a/b", "CON", "con.txt", "Aux.json", "com3"}) {
        EXPECT_FALSE(isValidFileName(bad)) << bad;
    }
    // These come close to the reserved names without matching: console merely begins with con, and
    // COM10 has a second digit.
    for (const char* good : {"a", "console.txt", "COM10", ".hidden", "é.txt"}) {
        EXPECT_TRUE(isValidFileName(good)) << good;
    }
}
