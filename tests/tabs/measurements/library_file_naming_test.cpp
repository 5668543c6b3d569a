// Names of the files the Measurements tab writes into its library.
#include "tabs/measurements/downloads/library_file_naming.hpp"

#include <gtest/gtest.h>

#include "temporary_folder.hpp"

#include <fstream>

namespace zemb {
namespace {

TEST(SafeFileName, TableOfNames) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Each forbidden or control character becomes one underscore, without merging: \x01, \x7f and
    // the NUL give three. The length 13 is needed because a plain literal would end at the NUL.
    // "Name. . " shows that trailing dots and blanks are removed in any mixture; one pass for each
    // would leave some behind.
    const Case cases[] = {
        {"Alpha", "Alpha"},
        {"  Alpha Two \t", "Alpha Two"},
        {"a\"b*c/d:e<f>g?h\\i|j", "a_b_c_d_e_f_g_h_i_j"},
        {std::string("tab\x01here\x7f\0end", 13), "tab_here__end"},
        {"Name...", "Name"},
        {"Name. . ", "Name"},
        {"source:0123abcd", "source_0123abcd"},
        {"Ünïcode ok", "Ünïcode ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(safeFileName(c.in), c.out) << c.in;
}

TEST(SafeFileName, NothingLeftGivesATimeStampedName) {
    for (const std::string in : {"", "   ", "...", ". . ."}) {
        const std::string name = safeFileName(in);
        // "measurement_" is 12 characters long. The clamp keeps substr from throwing on a shorter
        // name, which then fails the check below with its message.
        const std::string digits = name.substr(std::min<std::size_t>(name.size(), 12));
        EXPECT_TRUE(name.starts_with("measurement_") && !digits.empty() &&
                    digits.find_first_not_of("0123456789") == std::string::npos)
            << "'" << in << "' gave " << name;
    }
    // Two calls in direct succession must differ, so a stamp that only changes once a second
    // wouldn't do.
    EXPECT_NE(safeFileName(""), safeFileName(""));
}

TEST(UniqueFilePath, NumbersTakenNamesAndKeepsTheExtension) {
    test::TemporaryFolder folder("naming");
    // The temporary stream closes at the end of the statement, so the file exists before the next
    // call looks for it.
    const auto touch = [&](const std::string& name) { std::ofstream(folder / name) << "x"; };
    struct Case {
        std::vector<std::string> present;
        std::string asked;
        std::string given;
    };
    // The first free number from 2 upwards is taken, not one past the highest: with (3) present
    // and (2) free, the answer is (2).
    const Case cases[] = {
        {{}, "Alpha.txt", "Alpha.txt"},
        {{"Alpha.txt"}, "Alpha.txt", "Alpha (2).txt"},
        {{"Alpha.txt", "Alpha (2).txt"}, "Alpha.txt", "Alpha (3).txt"},
        {{"Alpha.txt", "Alpha (3).txt"}, "Alpha.txt", "Alpha (2).txt"},
        {{"Beta.csv"}, "/elsewhere/Beta.csv", "Beta (2).csv"},  // only the file-name part counts
        {{"Gamma"}, "Gamma", "Gamma (2)"},
    };
    for (const Case& c : cases) {
        // Clears the files of the previous row. remove_all deletes the folder too, so it has to be
        // created again.
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path());
        for (const std::string& name : c.present) touch(name);
        EXPECT_EQ(uniqueFilePath(folder.path(), c.asked), folder / c.given) << c.asked;
    }
}

TEST(UniqueFilePath, AFailingExistenceTestIsRaised) {
    // A path through a link that points at itself cannot be tested (too many levels of links).
    test::TemporaryFolder folder("naming");
    std::filesystem::create_symlink(folder / "loop", folder / "loop");
    // Taking a failed test for "free" would hand out a name nobody could check, so the error has
    // to reach the caller.
    EXPECT_THROW(uniqueFilePath(folder / "loop", "Alpha.txt"), std::filesystem::filesystem_error);
    // A missing folder is simply free.
    EXPECT_EQ(uniqueFilePath(folder / "missing", "Alpha.txt"), folder / "missing" / "Alpha.txt");
}

}  // namespace
}  // namespace zemb
