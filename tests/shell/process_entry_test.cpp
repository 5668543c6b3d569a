/*
 * Exercises how the program reads its command line, decides whether it may write to the audio
 * backend, and carries out an operation without a window. Arguments go through
 * parseWindowlessMode, and runWindowlessMode turns the request into an exit code and, for
 * operations that name a result file, a text in it. The write decision is tested on its own with a
 * map in place of the environment, while the runs use a policy set beforehand with
 * setBackendWritePolicy. That policy and the platform root variable outlast a test, so the fixture
 * saves both and puts them back.
 */
#include "audio_backend/backend_write_policy.hpp"
#include "process_entry.hpp"

#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "temporary_folder.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace zemb {
namespace {

using Args = std::vector<std::string>;

TEST(ProcessEntry, ModeTextNamesHelperRunsWithTheirArguments) {
    EXPECT_EQ(buildModeText({"Zembroline"}), "app");
    // This option does not make a helper run, so the text stays "app".
    EXPECT_EQ(buildModeText({"Zembroline", "--sofa-measurements"}), "app");
    EXPECT_EQ(buildModeText({"Zembroline", "--tallomir-detach", "{id}", "r.txt"}),
              "helper --tallomir-detach {id} r.txt");
    // Named "helper" even when no windowless row fits.
    EXPECT_EQ(buildModeText({"Zembroline", "--tallomir-initialize", "a", "b"}), "helper --tallomir-initialize a b");
}

TEST(ProcessEntry, WindowlessOptionsNeedTheirExactCounts) {
    EXPECT_FALSE(parseWindowlessMode({"Zembroline"}));
    // Initialize takes one argument, so a second one makes it no match; detach below lacks its
    // result file.
    EXPECT_FALSE(parseWindowlessMode({"Zembroline", "--tallomir-initialize", "a", "b"}));
    EXPECT_FALSE(parseWindowlessMode({"Zembroline", "--tallomir-detach", "a"}));
    // The option counts only directly after the program name, and its letter case must match.
    EXPECT_FALSE(parseWindowlessMode({"Zembroline", "x", "--tallomir-initialize", "a"}));
    EXPECT_FALSE(parseWindowlessMode({"Zembroline", "--Tallomir-initialize", "a"}));
    const auto init = parseWindowlessMode({"Zembroline", "--tallomir-initialize", "a"});
    ASSERT_TRUE(init);
    EXPECT_EQ(init->mode, WindowlessMode::Initialize);
    EXPECT_EQ(init->endpointId, "a");
    const auto autoConfigure = parseWindowlessMode({"Zembroline", "--tallomir-auto-configure", "a", "r"});
    ASSERT_TRUE(autoConfigure);
    EXPECT_EQ(autoConfigure->resultFile, "r");
}

TEST(ProcessEntry, DetachDirectionIsCaptureOnlyForTheExactWord) {
    // An unknown word or a different case does not refuse the request; it only leaves capture
    // false.
    const std::map<std::string, bool> cases = {{"", false}, {"capture", true}, {"Capture", false}, {"render", false}};
    for (const auto& [word, capture] : cases) {
        Args args = {"Zembroline", "--tallomir-detach", "{id}", "r.txt"};
        // The empty key stands for a command line without the word, not for an empty argument.
        if (!word.empty()) args.push_back(word);
        const auto request = parseWindowlessMode(args);
        ASSERT_TRUE(request) << word;
        EXPECT_EQ(request->mode, WindowlessMode::Detach);
        EXPECT_EQ(request->capture, capture) << word;
    }
}

TEST(ProcessEntry, LoadVerificationIsOffOnlyForExactlyZero) {
    // The flag is compared as text, not as a number: "00" keeps verification on, and so does
    // leaving the flag out.
    const std::map<std::string, bool> cases = {{"", true}, {"0", false}, {"1", true}, {"00", true}};
    // Both options share one layout: endpoint, slot selection, result file, then the optional
    // flag.
    for (const char* option : {"--tallomir-configure", "--tallomir-configure-input"}) {
        for (const auto& [flag, verify] : cases) {
            Args args = {"Zembroline", option, "{id}", "AUTO", "r.txt"};
            if (!flag.empty()) args.push_back(flag);
            const auto request = parseWindowlessMode(args);
            ASSERT_TRUE(request);
            EXPECT_EQ(request->slotSelection, "AUTO");
            EXPECT_EQ(request->resultFile, "r.txt");
            EXPECT_EQ(request->verifyLoad, verify) << option << " " << flag;
        }
    }
}

TEST(ProcessEntry, SofaOptionIsCountedAnywhere) {
    EXPECT_EQ(countSofaMeasurementsOptions({"Zembroline"}), 0);
    EXPECT_EQ(countSofaMeasurementsOptions({"Zembroline", "--sofa-measurements", "x", "--sofa-measurements"}), 2);
}

struct PolicyCase {
    // GoogleTest makes this part of the test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    std::map<std::string, std::string> environment;
    bool isApplication;
    bool allowed;
    const char* reason;
};

class WritePolicyTable : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(WritePolicyTable, DecidesFromTheEnvironment) {
    const PolicyCase& c = GetParam();
    // Reports an empty value as unset, so the policy check never receives an empty string from it.
    // The process's own environment is not touched.
    const auto reader = [&](std::string_view name) -> std::optional<std::string> {
        const auto it = c.environment.find(std::string(name));
        if (it == c.environment.end() || it->second.empty()) return std::nullopt;
        return it->second;
    };
    const BackendWritePolicy policy = checkBackendWriteAccess(c.isApplication, reader);
    EXPECT_EQ(policy.allowed, c.allowed);
    EXPECT_EQ(policy.reason, c.reason);
}

// The cases fix an order of precedence. An exact "1" allows writing even with redirected storage,
// and an exact "0" forbids it. Other values are ignored: "1 " with its blank falls through to the
// redirect, which refuses. With both redirects set, the reason names the documents folder.
INSTANTIATE_TEST_SUITE_P(
    Environments, WritePolicyTable,
    ::testing::Values(
        PolicyCase{"own_storage", {}, true, true, "the user's own storage"},
        PolicyCase{"writes_one",
                   {{"ZEMBROLINE_TALLOMIR_WRITES", "1"}, {"ZEMBROLINE_DOCUMENTS_DIRECTORY", "/d"}},
                   true,
                   true,
                   "ZEMBROLINE_TALLOMIR_WRITES=1"},
        PolicyCase{"writes_zero", {{"ZEMBROLINE_TALLOMIR_WRITES", "0"}}, true, false, "ZEMBROLINE_TALLOMIR_WRITES=0"},
        PolicyCase{
            "writes_word_ignored", {{"ZEMBROLINE_TALLOMIR_WRITES", "true"}}, true, true, "the user's own storage"},
        PolicyCase{"writes_one_blank_ignored",
                   {{"ZEMBROLINE_TALLOMIR_WRITES", "1 "}, {"ZEMBROLINE_LOCAL_DATA_DIRECTORY", "/l"}},
                   true,
                   false,
                   "storage redirected by ZEMBROLINE_LOCAL_DATA_DIRECTORY"},
        PolicyCase{"writes_empty_is_unset", {{"ZEMBROLINE_TALLOMIR_WRITES", ""}}, true, true, "the user's own storage"},
        PolicyCase{"both_redirects_name_documents",
                   {{"ZEMBROLINE_DOCUMENTS_DIRECTORY", "/d"}, {"ZEMBROLINE_LOCAL_DATA_DIRECTORY", "/l"}},
                   true,
                   false,
                   "storage redirected by ZEMBROLINE_DOCUMENTS_DIRECTORY"},
        PolicyCase{"not_the_application", {}, false, false, "this process is not the Zembroline application"}),
    [](const auto& info) { return std::string(info.param.name); });

class WindowlessRun : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = backendWritePolicy();
        temporary_ = std::make_unique<test::TemporaryFolder>("windowless");
        folder_ = temporary_->path();
        // A machine of its own, on which nothing is installed.
        savedRoot_ = platform::environmentVariable("ZEMB_PLATFORM_ROOT");
        platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", (folder_ / "root").string());
    }
    // The root and the policy are restored before the temporary folder is released, so later tests
    // do not run against this test's machine.
    void TearDown() override {
        platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", savedRoot_);
        setBackendWritePolicy(saved_);
        temporary_.reset();
    }
    // Reads in binary so that line ends and a byte order mark would show in the comparisons. A
    // file that cannot be opened also gives an empty string.
    std::string readFile(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    BackendWritePolicy saved_;
    std::optional<std::string> savedRoot_;
    std::unique_ptr<test::TemporaryFolder> temporary_;
    std::filesystem::path folder_;
};

TEST_F(WindowlessRun, WithoutTheConfiguratorTheOperationFailsWithTheBackendsMessageInTheResultFile) {
    // Writing is allowed here, so the failure comes from the backend and not from the policy.
    setBackendWritePolicy({true, "the user's own storage"});
    const auto result = folder_ / "result.txt";
    // The old text shows that the result replaces the file's content. The temporary stream closes
    // at the end of this statement, before the run opens the file.
    std::ofstream(result) << "old text that must go";
    const auto request = parseWindowlessMode({"Zembroline", "--tallomir-detach", "{id}", result.string(), "capture"});
    EXPECT_EQ(runWindowlessMode(*request), 1);
    EXPECT_EQ(readFile(result), "Native Tallomir APO package is not installed.");  // no line end, no BOM
    // The empty endpoint fails with a message of its own. It goes into the same file, so the first
    // message must be gone as well.
    const auto configure =
        parseWindowlessMode({"Zembroline", "--tallomir-configure", "", "SFX", result.string(), "0"});
    EXPECT_EQ(runWindowlessMode(*configure), 1);
    EXPECT_EQ(readFile(result), "No selected render endpoint.");
}

TEST_F(WindowlessRun, AResultPathThatIsALinkIsNotWrittenThrough) {
    setBackendWritePolicy({true, "the user's own storage"});
    const auto target = folder_ / "elsewhere.txt";
    std::ofstream(target) << "kept";
    const auto link = folder_ / "result.txt";
    std::filesystem::create_symlink(target, link);
    // The operation fails here with or without the link, so the exit code alone proves little; the
    // target's unchanged text is the real check.
    EXPECT_EQ(runWindowlessMode(*parseWindowlessMode({"Zembroline", "--tallomir-detach", "{id}", link.string()})), 1);
    EXPECT_EQ(readFile(target), "kept");
}

TEST_F(WindowlessRun, ReadOnlyRunsRefuseWithTheirReason) {
    // The reason given here comes back in brackets in the refusal, so the user learns what made
    // the run read-only.
    setBackendWritePolicy({false, "ZEMBROLINE_TALLOMIR_WRITES=0"});
    const auto result = folder_ / "configure.txt";
    const auto request = parseWindowlessMode({"Zembroline", "--tallomir-configure", "{id}", "AUTO", result.string()});
    EXPECT_EQ(runWindowlessMode(*request), 1);
    EXPECT_EQ(readFile(result),
              "This run only reads Tallomir (ZEMBROLINE_TALLOMIR_WRITES=0). Set "
              "ZEMBROLINE_TALLOMIR_WRITES=1 to let it write.");
    // Auto-configure leaves its file empty; initialize writes none.
    const auto autoFile = folder_ / "auto.txt";
    EXPECT_EQ(
        runWindowlessMode(*parseWindowlessMode({"Zembroline", "--tallomir-auto-configure", "{id}", autoFile.string()})),
        1);
    // Existence is checked separately because readFile returns an empty string for a missing file
    // too.
    EXPECT_TRUE(std::filesystem::exists(autoFile));
    EXPECT_EQ(readFile(autoFile), "");
    EXPECT_EQ(runWindowlessMode(*parseWindowlessMode({"Zembroline", "--tallomir-initialize", "{id}"})), 1);
}

TEST_F(WindowlessRun, AResultFileThatCannotBeOpenedStillGivesTheExitCode) {
    setBackendWritePolicy({true, "the user's own storage"});
    // The parent folders were not created, so opening the result file fails; the run must still
    // return its code instead of throwing.
    const auto request =
        parseWindowlessMode({"Zembroline", "--tallomir-detach", "{id}", (folder_ / "no" / "such" / "r.txt").string()});
    EXPECT_EQ(runWindowlessMode(*request), 1);
}

TEST(ProcessEntry, HelperExitCodes) {
    // Success gives 0 and failure 1, the same code the failed windowless runs above return.
    EXPECT_EQ(reportHelperExit(true, ""), 0);
    EXPECT_EQ(reportHelperExit(false, "message"), 1);
}

}  // namespace
}  // namespace zemb
