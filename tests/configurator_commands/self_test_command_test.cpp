// The self-test on the stand-in object library, on one that reports the wrong registration flags,
// and without any library.
#include "configurator/self_test_command.hpp"
#include "platform/com/runtime.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

using namespace tallomir::windows;

namespace {

// Runs the self-test once per library path inside one multithreaded COM initialization, and checks
// the exit code against the JSON report written to the stream.
TEST(SelfTest, ChecksEveryClassOfTheLibrary) {
    struct Case {
        const char* name;
        std::filesystem::path library;
        bool classesPass;
    };
    const std::vector<Case> cases = {
        {"the stand-in object", VERIFYING_EFFECT_LIBRARY, true},
        {"flags 14 instead of 13", WRONG_FLAGS_EFFECT_LIBRARY, false},
        {"no library", {}, false},
        {"a file that is no library", __FILE__, false},
    };
    ASSERT_GE(platform::com::CoInitializeEx(nullptr, platform::com::COINIT_MULTITHREADED), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream output;
        EXPECT_EQ(runSelfTest(c.library, output), c.classesPass ? 0 : 42);
        const auto report = nlohmann::json::parse(output.str());
        // Dumping the parsed report again pins the exact text: the library sorts object keys, so
        // another key order, indent or ending fails although it parses.
        EXPECT_EQ(output.str(), report.dump(2) + "\n");
        // Three class results, the path and the two default checks make six members; the last two
        // stay true even with no library.
        EXPECT_EQ(report.size(), 6u);
        for (const char* key : {"SFX", "MFX", "EFX"}) EXPECT_EQ(report[key], c.classesPass) << key;
        EXPECT_EQ(report["dll"], c.library.string());
        EXPECT_EQ(report["renderDefaultVerifies"], true);
        EXPECT_EQ(report["captureDefaultVerifies"], true);
    }
    platform::com::CoUninitialize();
}

}  // namespace
