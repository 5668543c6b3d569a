#include "platform/winpath.hpp"

#include <gtest/gtest.h>

namespace {

namespace winpath = platform::winpath;

TEST(WinPath, RootsOfEveryForm) {
    struct Case {
        const char* path;
        const char* root;
        bool absolute, unc, extended;
        char drive;
    };
    const Case cases[] = {
        {"C:\\Users\\a", "C:\\", true, false, false, 'C'},
        {"c:/Users/a", "c:\\", true, false, false, 'c'},
        {"C:relative", "C:", false, false, false, 'C'},
        {"\\rooted", "\\", false, false, false, 0},
        {"relative\\x", "", false, false, false, 0},
        {"\\\\server\\share\\x", "\\\\server\\share\\", true, true, false, 0},
        {"//server/share", "\\\\server\\share\\", true, true, false, 0},
        {"\\\\?\\C:\\long", "\\\\?\\C:\\", true, false, true, 'C'},
        {"\\\\?\\UNC\\server\\share\\x", "\\\\?\\UNC\\server\\share\\", true, true, true, 0},
        {"\\\\.\\pipe\\name", "\\\\.\\pipe\\", true, false, true, 0},
        {"", "", false, false, false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(winpath::rootOf(c.path), c.root) << c.path;
        EXPECT_EQ(winpath::isAbsolute(c.path), c.absolute) << c.path;
        EXPECT_EQ(winpath::isUnc(c.path), c.unc) << c.path;
        EXPECT_EQ(winpath::isExtendedLength(c.path), c.extended) << c.path;
        EXPECT_EQ(winpath::driveLetter(c.path).value_or(0), c.drive) << c.path;
    }
}

TEST(WinPath, Normalize) {
    struct Case {
        const char* path;
        const char* normal;
    };
    const Case cases[] = {
        {"C:/a//b/./c/", "C:\\a\\b\\c"},
        {"C:\\a\\..\\..\\b", "C:\\b"},  // never above the root
        {"C:\\", "C:\\"},
        {"C:/", "C:\\"},
        {"a\\..\\..\\b", "..\\b"},
        {"a\\..", "."},
        {"C:a\\..\\..", "C:.."},
        {"\\\\server\\share\\a\\..\\b\\", "\\\\server\\share\\b"},
        {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\a\\..\\b"},  // taken literally
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(winpath::normalize(c.path), c.normal) << c.path;
}

TEST(WinPath, JoinParentAndFileName) {
    struct JoinCase {
        const char* base;
        const char* relative;
        const char* joined;
    };
    const JoinCase joins[] = {
        {"C:\\a", "b\\c", "C:\\a\\b\\c"},
        {"C:\\a\\", "b", "C:\\a\\b"},
        {"C:", "b", "C:b"},
        {"C:\\a", "D:\\x", "D:\\x"},
        {"C:\\a", "\\x", "C:\\x"},
        {"\\\\server\\share\\a", "\\x", "\\\\server\\share\\x"},
        {"C:\\a", "c:x", "C:\\a\\x"},
        {"C:\\a", "D:x", "D:x"},
        {"C:\\a", "", "C:\\a"},
        {"", "b", "b"},
    };
    for (const auto& c : joins) EXPECT_EQ(winpath::join(c.base, c.relative), c.joined) << c.base << " + " << c.relative;

    struct PartCase {
        const char* path;
        const char* parent;
        const char* name;
    };
    const PartCase parts[] = {
        {"C:\\a\\b.json", "C:\\a", "b.json"},
        {"C:\\a", "C:\\", "a"},
        {"C:\\", "C:\\", ""},
        {"C:\\a\\", "C:\\", ""},
        {"C:file", "C:", "file"},
        {"file", "", "file"},
        {"\\\\server\\share", "\\\\server\\share\\", ""},
        {"\\\\server\\share\\x", "\\\\server\\share\\", "x"},
        {"a/b", "a", "b"},
    };
    for (const auto& c : parts) {
        EXPECT_EQ(winpath::parent(c.path), c.parent) << c.path;
        EXPECT_EQ(winpath::fileName(c.path), c.name) << c.path;
    }
}

TEST(WinPath, CaseInsensitiveComparison) {
    EXPECT_TRUE(winpath::equalsIgnoreCase("ZEMBROLINE", "zembroline"));
    EXPECT_FALSE(winpath::equalsIgnoreCase("\xC3\x84", "\xC3\xA4"));  // only ASCII folds
    EXPECT_EQ(winpath::foldCase("C:\\Data\\\xC3\x84"), "c:\\data\\\xC3\x84");

    struct Case {
        const char* path;
        const char* base;
        bool within;
    };
    const Case cases[] = {
        {"c:\\data\\zembroline\\", "C:\\Data\\ZEMBROLINE", true},
        {"C:\\Data\\Zembroline\\Settings", "C:\\Data\\Zembroline", true},
        {"C:\\Data\\Zembroline", "C:\\Data\\Zembroline\\Settings", false},
        {"C:\\Data\\Zembroline", "C:\\Data\\Zemb", false},
        {"C:\\Data\\Zemb", "C:\\Data\\Zembroline", false},
        {"D:\\Data", "C:\\Data", false},
        {"\\\\?\\C:\\Data\\x", "C:/Data", true},
        {"\\\\?\\UNC\\Server\\Share\\x", "\\\\server\\share", true},
        {"C:\\a\\..\\b", "C:\\b", true},
        {"C:\\b", "C:\\", true},
    };
    for (const auto& c : cases) EXPECT_EQ(winpath::isWithin(c.path, c.base), c.within) << c.path << " in " << c.base;
    EXPECT_TRUE(winpath::equalPaths("C:/Data/", "c:\\data"));
    EXPECT_FALSE(winpath::equalPaths("C:\\Data\\x", "C:\\Data"));
}

TEST(CommandLine, QuotingOnlyWhereNeeded) {
    struct Case {
        const char* argument;
        const char* quoted;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"back\\slash", "back\\slash"},
    };
    for (const auto& c : cases) EXPECT_EQ(winpath::quoteArgument(c.argument), c.quoted) << c.argument;
}

TEST(CommandLine, ParsingFollowsTheWindowsRules) {
    using Args = std::vector<std::string>;
    struct Case {
        const char* line;
        Args arguments;
    };
    const Case cases[] = {
        {"", {}},
        {"prog", {"prog"}},
        {"\"C:\\Program Files\\p.exe\" a b", {"C:\\Program Files\\p.exe", "a", "b"}},
        {"C:\\dir\\\\p.exe  \t x", {"C:\\dir\\\\p.exe", "x"}},  // the program name keeps its backslashes
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\\\\\\b", {"p", "a\\\\\\b"}},     // backslashes not before a quote stay
        {"p \"a\\\\\" b", {"p", "a\\", "b"}},  // 2n backslashes + quote: n, quote toggles
        {"p a\\\"b", {"p", "a\"b"}},           // 2n+1 backslashes + quote: n and a quote
        {"p \"\"", {"p", ""}},
        {"p \"a\"\"b c\"", {"p", "a\"b", "c"}},  // "" inside quotes: a quote, quoting ends
        {"p \"\"\"x\"\"\"", {"p", "\"x\""}},
        {"p a   ", {"p", "a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(winpath::parseCommandLine(c.line), c.arguments) << c.line;
}

TEST(CommandLine, BuiltLinesParseBackUnchanged) {
    const std::vector<std::string> arguments = {
        "C:\\Program Files\\Zembroline\\Zembroline.exe",
        "--tallomir-configure",
        "{0.0.0.00000000}.{aaaa-bbbb}",
        "",
        "C:\\Users\\Me\\AppData\\Local\\Temp\\result file.txt",
        "ends with backslash\\",
        "quote \" inside",
        "\\\"",
        "tab\there",
    };
    EXPECT_EQ(winpath::parseCommandLine(winpath::buildCommandLine(arguments)), arguments);
}

}  // namespace
