// The trace file: silent until the logs folder is prepared, one line per call, rotation at 4 MiB;
// the value renderings; the removal of oversized object logs; a file's identity token.
#include "tallomir/windows/endpoint_platform/configurator_trace.hpp"

#include "configurator_fixtures.hpp"
#include "platform/files.hpp"
#include "platform/registry.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace tallomir::windows;

namespace {

class ConfiguratorTraceTest : public zemb::test::ConfiguratorRootTest {
protected:
    // Leaves a file of exactly `size` bytes, whatever was there before: opening it for output
    // truncates it, and the inner scope closes the stream before the resize.
    static void sizedFile(const std::filesystem::path& path, std::uint64_t size) {
        std::filesystem::create_directories(path.parent_path());
        { std::ofstream(path, std::ios::binary); }
        std::filesystem::resize_file(path, size);
    }
    // An unreadable file reads as empty, so the expectations fail instead of the test
    // dereferencing nothing.
    static std::string content(const std::filesystem::path& path) {
        auto text = platform::readFile(path);
        return text ? *text : std::string();
    }
};

RegistryValueSnapshot value(std::uint32_t type, std::vector<std::uint8_t> data) { return {true, type, std::move(data)}; }

}  // namespace

// One test: tracing is switched on for the rest of the process.
TEST_F(ConfiguratorTraceTest, SilentUntilPreparedThenOneLinePerCallAndRotatesAtFourMiB) {
    const auto trace = configuratorTracePath();
    configuratorTrace("dropped");
    EXPECT_FALSE(std::filesystem::exists(trace));

    ensureLogsDirectory();
    configuratorTrace("apply: first");
    configuratorTrace("apply: second");
    const auto text = content(trace);
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    // The timestamp fills indexes 0 to 22, two spaces follow at 23 and 24, and the message starts
    // at 25; the 14 characters are the 12 of the text plus CR and LF.
    EXPECT_EQ(text.substr(23, 2), "  ");
    EXPECT_EQ(text.substr(25, 14), "apply: first\r\n");
    EXPECT_EQ(text[4], '-');
    EXPECT_EQ(text[19], '.');

    // The size is judged before the line is added: one byte under the limit still takes "below" in
    // the same file, though that carries it past the limit, while exactly the limit rotates.
    sizedFile(trace, kTraceRotateBytes - 1);
    configuratorTrace("below");
    EXPECT_FALSE(std::filesystem::exists(trace.string() + ".1"));
    sizedFile(trace, kTraceRotateBytes);
    configuratorTrace("after rotation");
    EXPECT_EQ(std::filesystem::file_size(trace.string() + ".1"), kTraceRotateBytes);
    EXPECT_NE(content(trace).find("after rotation"), std::string::npos);
    EXPECT_LT(std::filesystem::file_size(trace), 100u);
}

TEST_F(ConfiguratorTraceTest, RemovesOnlyObjectLogsOverThirtyTwoMiB) {
    const auto logs = configuratorLogsDirectory();
    EXPECT_EQ(removePreCapApoLogs(), 0u);
    // The limit itself is allowed: the first file stays, the second is one byte over and goes, and
    // the returned total counts just the removed bytes.
    sizedFile(logs / "apo.log", kPreCapApoLogBytes);
    sizedFile(logs / "apo.log.1", kPreCapApoLogBytes + 1);
    EXPECT_EQ(removePreCapApoLogs(), kPreCapApoLogBytes + 1);
    EXPECT_TRUE(std::filesystem::exists(logs / "apo.log"));
    EXPECT_FALSE(std::filesystem::exists(logs / "apo.log.1"));
}

TEST_F(ConfiguratorTraceTest, FileIdentityFollowsContentAndWriteTime) {
    const auto library = path("TallomirAPO.dll");
    EXPECT_EQ(readFileIdentity(library), 0u);
    sizedFile(library, 100);
    const auto first = readFileIdentity(library);
    EXPECT_NE(first, 0u);
    // The rewrite also makes the file one byte longer, so the two states differ even where both
    // writes get the same timestamp.
    sizedFile(library, 101);
    EXPECT_NE(readFileIdentity(library), first);
}

TEST(DescribeRegistryValue, OneLinePerValue) {
    struct Case {
        const char* name;
        RegistryValueSnapshot value;
        const char* text;
    };
    // The expected brackets hold byte counts in UTF-16: "{A}" and its terminator are 4 * 2 = 8,
    // while "A" and "B" with a terminator each and the closing one are 5 * 2 = 10.
    auto sz = platform::registryStringBytes("{A}");
    auto multi = platform::registryMultiStringBytes({"A", "B"});
    const Case cases[] = {
        {"absent", {}, "(absent)"},
        {"dword", dwordRegistryValue(1), "REG_DWORD[4] 1"},
        {"largest dword", dwordRegistryValue(0xFFFFFFFFu), "REG_DWORD[4] 4294967295"},
        {"short dword", value(platform::REG_DWORD, {1, 2, 0xAB}), "REG_DWORD[3] 01 02 AB "},
        {"expand string", value(platform::REG_EXPAND_SZ, {0x41, 0}), "type=2[2] 41 00 "},
        {"string", value(platform::REG_SZ, sz), "REG_SZ[8] {A}"},
        {"non-ASCII", value(platform::REG_SZ, {0xE9, 0, 0, 0}), "REG_SZ[4] ?"},
        {"multi", value(platform::REG_MULTI_SZ, multi), "REG_MULTI_SZ[10] A ; B ; "},
        {"binary", value(platform::REG_BINARY, {}), "REG_BINARY[0] "},
    };
    for (const auto& c : cases) EXPECT_EQ(describeRegistryValue(c.value), c.text) << c.name;
}
