// The progress file of a run: the record of each event, read back by the main program's parser,
// and never written through a link planted at its name.
#include "configurator/auto_configure_progress.hpp"
#include "platform/files.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace tallomir::windows;

namespace {

// Checks how events become phases, then writes a progress record, reads it back through the parser
// and looks at each field. It ends by replacing the file with a link and writing again, to see
// that the link's target keeps its text.
TEST(AutoConfigureProgressFile, EachEventReplacesTheRecord) {
    EXPECT_EQ(progressPhaseForKind(AttemptEventKind::Testing), EndpointAutoConfigPhase::Testing);
    EXPECT_EQ(progressPhaseForKind(AttemptEventKind::Restoring), EndpointAutoConfigPhase::Restoring);
    EXPECT_EQ(progressPhaseForKind(AttemptEventKind::Verified), EndpointAutoConfigPhase::Verified);
    EXPECT_EQ(progressPhaseForKind(AttemptEventKind::Failed), EndpointAutoConfigPhase::Failed);
    // A value outside the four kinds above falls back to Failed.
    EXPECT_EQ(progressPhaseForKind(static_cast<AttemptEventKind>(9)), EndpointAutoConfigPhase::Failed);

    zemb::test::TemporaryFolder folder("progress");
    AutoConfigureCommand command;
    command.operationId = "op_1";
    // The direction in the record comes from the command, since the event carries none.
    command.direction = EndpointDirection::Capture;
    command.progressFile = folder / "progress.json";
    std::ofstream(command.progressFile) << "";

    const AutoConfigureProgress testing{AttemptEventKind::Testing, "efx-single", "stage", "storage", "", 2, 5};
    ASSERT_TRUE(writeAutoConfigureProgress(command, "ep", testing));
    auto text = platform::readFile(command.progressFile);
    ASSERT_TRUE(text);
    const auto record = parseAutoConfigureProgress(*text, "op_1", "ep");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->phase, EndpointAutoConfigPhase::Testing);
    EXPECT_EQ(record->direction, EndpointDirection::Capture);
    EXPECT_EQ(record->candidateId, "efx-single");
    EXPECT_EQ(record->index, 2u);
    EXPECT_EQ(record->total, 5u);

    // A link planted at the progress file's name is not written through.
    const auto victim = folder / "victim.txt";
    std::ofstream(victim) << "keep";
    std::filesystem::remove(command.progressFile);
    std::filesystem::create_symlink(victim, command.progressFile);
    // The temporary name beside the record is planted as well, so a write that followed either
    // link would change the victim. create_symlink throws when the name exists, so the first write
    // must have left no such file behind.
    std::filesystem::create_symlink(victim, folder / "progress.json.tmp");
    (void)writeAutoConfigureProgress(command, "ep", {AttemptEventKind::Failed, "", "", "", "no-candidate", 0, 0});
    // Whether the second write succeeded does not matter here, only that the target is untouched.
    const auto kept = platform::readFile(victim);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, "keep");
}

}  // namespace
