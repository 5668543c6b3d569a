// The file protocol of auto-configure around a scripted endpoint run: the preparing record and
// the pending result before the run, the run's result and last record after it, the exit codes
// of unwritable files and of a run that throws, and the batch document growing per endpoint.
#include "configurator/auto_configure_files.hpp"
#include "tallomir/windows/endpoint_platform/configurator_strings.hpp"
#include "platform/files.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>

using namespace tallomir::windows;

namespace {

// Drives runAutoConfigureCommand with a lambda in place of the real endpoint run and checks what
// reaches the progress file, the result file, the output stream and the exit code. The fixture
// gives each test a command whose two files already exist and are empty, and resultOf builds the
// results a scripted run hands back. The lambda is called before the command returns, so
// expectations inside it see the files as they stand mid-run, and those after the call see the
// final state. The later tests change the command for unwritable paths, a throwing run and a
// batch.
class AutoConfigureFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        command_.operationId = "op";
        command_.endpointId = u"{ep-1}";
        command_.resultFile = folder_ / "result.json";
        command_.progressFile = folder_ / "progress.json";
        command_.json = true;
        // The unnamed stream closes at the end of the statement, so the file exists on disk before
        // a test reads it.
        std::ofstream(command_.resultFile) << "";
        std::ofstream(command_.progressFile) << "";
    }
    // A file that cannot be read gives the same empty string as an empty file; nlohmann's parse
    // then throws on it, so a missing document still fails the test.
    std::string text(const std::filesystem::path& path) const {
        auto bytes = platform::readFile(path);
        return bytes ? *bytes : std::string();
    }
    static AutoConfigureCommandResult resultOf(AutoConfigureOutcome outcome, int exitCode, std::string summary) {
        AutoConfigureCommandResult result;
        result.outcome = outcome;
        result.exitCode = exitCode;
        result.summary = std::move(summary);
        // Only a verified result names a committed candidate; the other outcomes leave the field
        // at its default.
        if (outcome == AutoConfigureOutcome::Verified) result.committedCandidateId = "sfx-single";
        return result;
    }

    zemb::test::TemporaryFolder folder_{"autoconfigure-files"};
    AutoConfigureCommand command_;
};

TEST_F(AutoConfigureFilesTest, TheRunSeesThePendingResultAndLeavesItsOwnWithTheLastRecord) {
    std::ostringstream output;
    const int code = runAutoConfigureCommand(command_, output, [&](const std::u16string& id, EndpointDirection,
                                                                   const AutoConfigureProgressCallback& progress) {
        // While the run works, a killed configurator would leave exactly this behind.
        const auto pending = nlohmann::json::parse(text(command_.resultFile));
        EXPECT_EQ(pending["outcome"], "recovery-required");
        EXPECT_EQ(pending["summary"], "operation-result-pending");
        EXPECT_EQ(pending["endpointId"], "{ep-1}");
        EXPECT_EQ(parseAutoConfigureProgress(text(command_.progressFile), "op", "{ep-1}")->phase,
                  EndpointAutoConfigPhase::Preparing);
        EXPECT_EQ(id, u"{ep-1}");
        // The record must be on disk when the callback returns, since the next lines read it back
        // at once and expect Testing in place of Preparing.
        progress({AttemptEventKind::Testing, "sfx-single", "SFX", "single", "", 1, 2});
        EXPECT_EQ(parseAutoConfigureProgress(text(command_.progressFile), "op", "{ep-1}")->phase,
                  EndpointAutoConfigPhase::Testing);
        auto result = resultOf(AutoConfigureOutcome::Verified, 0, "initialization-verified");
        result.endpointId = "{ep-1}";
        return result;
    });
    EXPECT_EQ(code, 0);
    // The stream carries the result file's text byte for byte plus one newline.
    EXPECT_EQ(output.str(), text(command_.resultFile) + "\n");
    const auto last = parseAutoConfigureProgress(text(command_.progressFile), "op", "{ep-1}");
    ASSERT_TRUE(last);
    // The last event the run reported was Testing, so this phase comes from the returned result
    // and not from a progress call.
    EXPECT_EQ(last->phase, EndpointAutoConfigPhase::Verified);
    EXPECT_EQ(last->candidateId, "sfx-single");
    // The failure code field carries the result's summary even when the run succeeded.
    EXPECT_EQ(last->failureCode, "initialization-verified");
}

TEST_F(AutoConfigureFilesTest, UnwritableFilesAndAThrowingRunEndWithTheirCodes) {
    // ADD_FAILURE records the failure and goes on, so it can be used in a lambda that returns a
    // value; the empty result is there only to satisfy the return type.
    auto never = [](const std::u16string&, EndpointDirection, const AutoConfigureProgressCallback&) -> AutoConfigureCommandResult {
        ADD_FAILURE() << "the run must not start";
        return {};
    };
    std::ostringstream output;
    // A progress file whose folder is a file: 56 before the result file is touched.
    auto command = command_;
    // A regular file cannot act as a folder, so no path below it can be created.
    std::ofstream(folder_ / "blocker") << "x";
    command.progressFile = folder_ / "blocker" / "progress.json";
    // The marker text shows any write: had the pending result been stored before the progress
    // failure was noticed, the text would differ.
    std::ofstream(command_.resultFile) << "as created";
    EXPECT_EQ(runAutoConfigureCommand(command, output, never), 56);
    EXPECT_EQ(text(command_.resultFile), "as created");

    // A result file that cannot be written: 56 with the preparing record in place.
    command = command_;
    // The copy above brought back the good progress path, so only the result path is bad now.
    command.resultFile = folder_ / "blocker" / "result.json";
    EXPECT_EQ(runAutoConfigureCommand(command, output, never), 56);
    EXPECT_EQ(parseAutoConfigureProgress(text(command_.progressFile), "op", "{ep-1}")->phase,
              EndpointAutoConfigPhase::Preparing);
    // Neither refusal prints anything. This has to be checked before the next run, which shares
    // the stream.
    EXPECT_EQ(output.str(), "");

    // A run that throws: 55, the unexpected-failure result and a failed record.
    EXPECT_EQ(runAutoConfigureCommand(command_, output,
                                      [](const std::u16string&, EndpointDirection,
                                         const AutoConfigureProgressCallback&) -> AutoConfigureCommandResult {
                                          // The exception must not leave runAutoConfigureCommand,
                                          // and its own text is not used: the summary below is a
                                          // fixed code, not "boom".
                                          throw std::runtime_error("boom");
                                      }),
              55);
    EXPECT_EQ(nlohmann::json::parse(text(command_.resultFile))["summary"], "unexpected-configurator-failure");
    EXPECT_EQ(parseAutoConfigureProgress(text(command_.progressFile), "op", "{ep-1}")->failureCode,
              "unexpected-configurator-failure");
}

TEST_F(AutoConfigureFilesTest, ABatchListsEveryEndpointAndExitsWithTheFirstFailure) {
    command_.batch = true;
    command_.endpointIds = {u"{a}", u"{b}", u"{c}", u"{d}"};
    // One row per endpoint, in the order of endpointIds. An exit code of -1 is only a mark that
    // makes the lambda throw, so the outcome in that row is never used.
    const std::vector<std::pair<int, AutoConfigureOutcome>> script = {
        {0, AutoConfigureOutcome::Verified},
        {54, AutoConfigureOutcome::RestartRequired},
        {-1, AutoConfigureOutcome::FailedRestored},  // throws
        {55, AutoConfigureOutcome::FailedRestored}};
    // Counts the calls so far. It is compared before it is raised, so the first call expects an
    // empty results list and the fourth expects three entries.
    std::size_t next = 0;
    std::ostringstream output;
    const int code = runAutoConfigureCommand(command_, output, [&](const std::u16string& id, EndpointDirection,
                                                                   const AutoConfigureProgressCallback&) {
        // The document on disk lists the endpoints finished so far.
        EXPECT_EQ(nlohmann::json::parse(text(command_.resultFile))["results"].size(), next);
        const auto [exitCode, outcome] = script[next++];
        if (exitCode < 0) throw std::runtime_error("boom");
        auto result = resultOf(outcome, exitCode, "step");
        result.endpointId = narrowUtf8(id);
        return result;
    });
    // The codes are 0, 54, 55, 55: the first one that is not zero wins, later failures do not
    // replace it, and the endpoints after it are still run.
    EXPECT_EQ(code, 54);
    const auto document = nlohmann::json::parse(text(command_.resultFile));
    ASSERT_EQ(document["results"].size(), 4u);
    // The third code is the one given to the run that threw, in place of the script's -1.
    const std::vector<int> codes = {0, 54, 55, 55};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(document["results"][i]["exitCode"], codes[i]) << i;
        EXPECT_EQ(document["results"][i]["endpointId"], narrowUtf8(command_.endpointIds[i]));
    }
    EXPECT_EQ(document["results"][2]["result"]["summary"], "unexpected-configurator-failure");
    EXPECT_EQ(document["results"][2]["result"]["outcome"], "recovery-required");
    // dump() without an indent gives one compact line, so the stream must hold the whole batch
    // document in that form, once, after all endpoints.
    EXPECT_EQ(output.str(), document.dump() + "\n");
}

}  // namespace
