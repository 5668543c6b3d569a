/*
 * Checks how one endpoint apply entry is rendered, as a one-line summary and as a multi-line
 * block, and how blocks are appended to a log file with a size limit. The rendering tests fill an
 * entry by hand and compare literal text, so a change of wording, spacing or line order must be
 * made here too. The rotation test works on real files in a temporary folder.
 */
#include "audio_backend/endpoint_apply_log.hpp"

#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zemb {
namespace {

TEST(EndpointApplyLog, AFailureWithoutConfiguratorResult) {
    EndpointApplyLogEntry entry;
    entry.timestamp = "2026-12-14 10:00:00";
    entry.label = "remove APO";
    entry.endpointId = "{0.0.0.00000000}.{a}";
    // Success, name, status and output stay at their defaults: the summary then falls back to the
    // id and the exit code, and the block prints a placeholder for each missing part.
    entry.exitCode = -1;
    EXPECT_EQ(endpointApplyLogSummary(entry),
              "remove APO on {0.0.0.00000000}.{a}: failed, exit code -1 (details in endpoint-apply.log)");
    EXPECT_EQ(endpointApplyLogBlock(entry),
              "==== 2026-12-14 10:00:00  remove APO\n"
              "endpoint={0.0.0.00000000}.{a}\n"
              "result=failed exitCode=-1\n"
              "outcome=(no configurator result)\n"
              "backendStatus=(none)\n"
              "--- helper output ---\n"
              "(empty)\n");
}

TEST(EndpointApplyLog, AVerifiedRunWithItsAttempts) {
    EndpointApplyLogEntry entry;
    entry.timestamp = "2026-12-14 10:00:00";
    entry.label = "auto endpoint sequence";
    entry.endpointId = "{id}";
    entry.endpointName = "Speakers";
    entry.success = true;
    entry.backendStatus = "Tallomir active";
    entry.helperOutput = "{\"schema\":1}";
    EndpointAutoConfigStatus status;
    status.outcome = EndpointAutoConfigOutcome::Verified;
    status.exitCode = 0;
    status.summary = "verified";
    status.committedCandidateId = "efx-composite";
    tallomir::windows::EndpointAutoConfigAttempt attempt;
    attempt.candidateId = "efx-composite";
    attempt.stage = "efx";
    attempt.registryApplied = true;
    status.attempts.push_back(attempt);
    // The same object is pushed again, so the second attempt keeps the candidate id and
    // registryApplied of the first; its emptied stage is printed as "?".
    attempt.stage.clear();
    attempt.hasPhaseTiming = true;
    attempt.proofDurationMilliseconds = 12;
    attempt.detail = "second";
    status.attempts.push_back(attempt);
    entry.status = status;
    EXPECT_EQ(endpointApplyLogSummary(entry),
              "auto endpoint sequence on Speakers: succeeded, outcome verified (details in endpoint-apply.log)");
    const std::string block = endpointApplyLogBlock(entry);
    EXPECT_NE(block.find("endpoint={id}  (Speakers)\n"), std::string::npos);
    EXPECT_NE(block.find("outcome=verified summary=verified\ncommittedCandidate=efx-composite\n"), std::string::npos);
    // Ending the match at the next attempt's heading also proves that the first one prints no
    // timing or detail line.
    EXPECT_NE(block.find("  attempt efx/? id=efx-composite reason=\n    failure=(none) proofPhase=empty "
                         "proofFailureCode=0\n    registryApplied=yes serviceReloaded=no endpointOpened=no "
                         "initializationVerified=no processVerified=no\n    vendorPreserved=no rollbackVerified=no\n"
                         "  attempt ?/?"),
              std::string::npos)
        << block;
    // Equal first and last positions rule out a second occurrence; the next check proves there is
    // one at all.
    EXPECT_EQ(block.find("timing(ms)"), block.rfind("timing(ms)"));  // only the second attempt has timing
    EXPECT_NE(block.find("    timing(ms): activation 0; initialization 0; proof wait 12; rollback 0\n    detail=second\n"),
              std::string::npos);
    // 14 is the 12 characters of the helper output plus its two newlines.
    EXPECT_EQ(block.substr(block.size() - 14), "{\"schema\":1}\n\n");
}

TEST(EndpointApplyLog, TheFileRotatesAtTwoMebibytes) {
    test::TemporaryFolder folder("apply-log");
    const auto path = folder.path() / "logs" / "endpoint-apply.log";
    std::filesystem::create_directories(path.parent_path());
    // One byte under the limit, so the first append still goes to this file and its two bytes end
    // one past the limit. The next append finds it over the limit, moves it to ".1" and starts a
    // new file of two bytes.
    std::ofstream(path, std::ios::binary) << std::string(kEndpointApplyLogLimit - 1, 'x');
    ASSERT_TRUE(appendLogBlock(path, "a\n", kEndpointApplyLogLimit));
    EXPECT_EQ(std::filesystem::file_size(path), kEndpointApplyLogLimit + 1);
    ASSERT_TRUE(appendLogBlock(path, "b\n", kEndpointApplyLogLimit));
    EXPECT_EQ(std::filesystem::file_size(path), 2u);
    EXPECT_EQ(std::filesystem::file_size(folder.path() / "logs" / "endpoint-apply.log.1"), kEndpointApplyLogLimit + 1);
    // The parent here is a regular file, so nothing can be created below it and the append reports
    // failure.
    EXPECT_FALSE(appendLogBlock(folder.path() / "logs" / "endpoint-apply.log.1" / "x.log", "c\n", 10));
}

}  // namespace
}  // namespace zemb
