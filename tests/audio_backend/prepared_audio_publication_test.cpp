// Prepared audio from the main program's side: listener-scene records refused or copied once into
// the runtime folder and posted, activation by identity, presentations only for the posted graph,
// the memory report in words, and the pruning of files nothing names any more.
#include "audio_backend/prepared_audio_channel_file.hpp"
#include "audio_backend/prepared_audio_files.hpp"
#include "audio_backend/prepared_audio_memory.hpp"
#include "audio_backend/prepared_audio_requests.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include "backend_sandbox.hpp"
#include "prepared_scene_records.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include <string_view>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace zemb {
namespace prepared_audio_publication_test_cases {
namespace {

namespace tw = tallomir::windows;
using R = tw::PreparedAudioControlReadResult;

// The backend starts a keep-alive when it posts a graph. This stream lets that start succeed with
// no audio device, so the tests can check which output is kept awake.
struct SilentStream final : IRetainedNeutralStreamPlatform {
    bool open(std::string_view) override { return true; }
    bool service() override { return true; }
    void close() override {}
};

class PreparedAudioPublicationTest : public test::BackendSandboxTest {
protected:
    // Built together with the fixture object, thus before SetUp runs. Each test gets its own
    // backend and keep-alive, and nothing carries over from one test to the next.
    WindowsAPOBackend backend{std::make_unique<PreparedAudioWake>([] { return std::make_unique<SilentStream>(); }, 1)};

    // Writes the bytes where an extension would keep them, apart from the runtime folder, so a
    // staged copy can be told from its source by its path.
    std::filesystem::path extensionFile(const std::vector<std::uint8_t>& bytes, const std::string& name) {
        const auto path = root() / "extension" / name;
        writeFile(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }
    // Digest and size both come from the record's bytes, so the handle agrees with a file holding
    // that record. Tests that want a refusal change one field afterwards.
    PreparedAudioArtifactHandle handleOf(const std::vector<std::uint8_t>& record, const std::filesystem::path& path,
                                         std::uint64_t generation) {
        PreparedAudioArtifactHandle handle;
        handle.digest = tw::test::recordIdentity(record);
        handle.path = path.string();
        handle.sizeBytes = record.size();
        handle.generation = generation;
        return handle;
    }
    // Maps the channel on first use and keeps the view for the rest of the test. It opens without
    // create, so call it only after the backend has made the channel; otherwise there is nothing
    // to map.
    tw::PreparedAudioChannel objectSide() {
        if (!objectView_) {
            auto mapped = openPreparedAudioChannel(renderId(), false);
            EXPECT_TRUE(mapped);
            objectView_ = std::make_unique<MappedPreparedAudioChannel>(std::move(*mapped));
        }
        return objectView_->channel();
    }
    std::unique_ptr<MappedPreparedAudioChannel> objectView_;
};

TEST_F(PreparedAudioPublicationTest, HandlesAndRecordsThatCannotPlayAreRefusedBeforeAnythingIsPosted) {
    const auto record = tw::test::preparedSceneRecord(1);
    const auto path = extensionFile(record, "scene.bin");
    const auto other = tw::test::preparedSceneRecord(2, 44100.0);
    const auto otherPath = extensionFile(other, "scene-44k.bin");
    const auto wide = tw::test::preparedSceneRecord(3, 48000.0, 3);  // weights for three input channels on a stereo mix
    const auto widePath = extensionFile(wide, "wide.bin");
    std::filesystem::create_symlink(path, root() / "extension" / "link.bin");
    std::filesystem::create_directories(root() / "extension" / "folder.bin");

    // The rows below copy this valid handle and spoil one thing, so each refusal has a single
    // cause. The last two use intact handles whose records do not fit the output's mix.
    const PreparedAudioArtifactHandle good = handleOf(record, path, 5);
    const struct {
        const char* what;
        PreparedAudioArtifactHandle handle;
    } rows[] = {
        {"version 2", [&] { auto h = good; h.version = 2; return h; }()},
        {"127 bytes", [&] { auto h = good; h.sizeBytes = 127; return h; }()},
        {"empty path", [&] { auto h = good; h.path.clear(); return h; }()},
        {"1024-byte path", [&] { auto h = good; h.path = "/" + std::string(1023, 'a'); return h; }()},
        {"generation 0", [&] { auto h = good; h.generation = 0; return h; }()},
        {"one byte more", [&] { auto h = good; h.sizeBytes += 1; return h; }()},
        {"one byte less", [&] { auto h = good; h.sizeBytes -= 1; return h; }()},
        {"a link", [&] { auto h = good; h.path = (root() / "extension" / "link.bin").string(); return h; }()},
        {"a folder", [&] { auto h = good; h.path = (root() / "extension" / "folder.bin").string(); return h; }()},
        {"another identity", [&] { auto h = good; h.digest[0] ^= 1; return h; }()},
        {"44.1 kHz on a 48 kHz mix", handleOf(other, otherPath, 5)},
        {"more inputs than channels", handleOf(wide, widePath, 5)},
    };
    // Every row is tried both ways a record can enter: as a graph to play and as a prewarm.
    for (const auto& row : rows) {
        EXPECT_FALSE(backend.writePreparedAudioFile(renderId(), row.handle, true)) << row.what;
        auto prewarm = row.handle;
        // A prewarm must carry no owner generation. Zeroing it here makes sure the refusal comes
        // from the row's own defect and not from generation 5.
        prewarm.generation = 0;
        // That row differs from the good handle only in its generation, so as a prewarm it would
        // be valid and accepted. It is a defect only for a graph to play.
        if (std::string(row.what) != "generation 0") {
            EXPECT_FALSE(backend.publishPreparedAudio(renderId(), prewarm)) << row.what;
        }
    }
    EXPECT_FALSE(backend.publishPreparedAudio(renderId(), good)) << "a prewarm with an owner generation";
    EXPECT_FALSE(backend.writePreparedAudioFile("", good, true));
    // No refusal may even create the channel file. This has to be checked before the activation
    // below, which does create it.
    EXPECT_FALSE(std::filesystem::exists(tw::preparedAudioChannelPath(renderId())));

    // Activation needs only an identity, and refuses an owner generation or none.
    auto activation = good;
    activation.generation = 0;
    activation.path.clear();
    EXPECT_FALSE(backend.activatePreparedArtifact(renderId(), good));
    EXPECT_FALSE(backend.activatePreparedArtifact(renderId(), [&] { auto h = activation; h.digest = {}; return h; }()));
    // Succeeds although no copy of the record was ever staged: the digest alone names what to
    // activate, and the path is empty.
    ASSERT_TRUE(backend.activatePreparedArtifact(renderId(), activation));
    tw::PreparedArtifactRequest request;
    ASSERT_EQ(objectSide().readArtifactRequest(0, request), R::Read);
    // Prewarms and activations share the artifact request and differ by kind: 3 here, 1 for the
    // prewarm in the next test.
    EXPECT_EQ(request.kind, 3u);
    EXPECT_EQ(request.artifactId, activation.digest);
}

TEST_F(PreparedAudioPublicationTest, ARecordIsCopiedOnceAndEachPostingIsTheNextRequest) {
    const auto record = tw::test::preparedSceneRecord(4);
    const auto handle = handleOf(record, extensionFile(record, "scene.bin"), 9);
    // The last argument selects the request kind: true posts kind 1, and false, used further down,
    // posts kind 2. The record is staged the same way for both.
    ASSERT_TRUE(backend.writePreparedAudioFile(renderId(), handle, true));
    // The staged name follows from the output and the digest, so posting the same record again
    // leads to the same file and no second copy is needed.
    const auto staged = preparedAudioGraphPath(renderId(), handle.digest);
    ASSERT_TRUE(std::filesystem::exists(staged));
    const auto written = std::filesystem::last_write_time(staged);
    // Posting a graph also starts the keep-alive on that output.
    EXPECT_EQ(backend.keptAwakeEndpoint(), renderId());

    tw::PreparedGraphRequest first;
    ASSERT_EQ(objectSide().readGraphRequest(0, first), R::Read);
    EXPECT_EQ(first.kind, 1u);
    // The handle's generation travels as the owner token. The request's own generation is a
    // separate number, the channel's sequence, which grows with each posting.
    EXPECT_EQ(first.ownerToken, 9u);
    EXPECT_EQ(first.graphId, handle.digest);
    EXPECT_EQ(std::string(first.path.data(), first.pathLength), staged.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a rewrite would show in the file time
    ASSERT_TRUE(backend.writePreparedAudioFile(renderId(), handle, false));
    tw::PreparedGraphRequest second;
    // Reading from the first sequence on accepts only a later request, so a posting that was
    // silently dropped as a repeat would fail here.
    ASSERT_EQ(objectSide().readGraphRequest(first.generation, second), R::Read);
    EXPECT_EQ(second.generation, first.generation + 1);
    EXPECT_EQ(second.kind, 2u);
    EXPECT_EQ(std::filesystem::last_write_time(staged), written);

    // The same record to prewarm: the prewarm request names the same copy.
    auto prewarm = handle;
    prewarm.generation = 0;
    ASSERT_TRUE(backend.publishPreparedAudio(renderId(), prewarm));
    tw::PreparedArtifactRequest request;
    // Read from sequence 0 because artifact requests are kept apart from the graph requests posted
    // above and none has been read yet.
    ASSERT_EQ(objectSide().readArtifactRequest(0, request), R::Read);
    EXPECT_EQ(request.kind, 1u);
    EXPECT_EQ(request.fileSize, record.size());
    EXPECT_EQ(std::string(request.path.data(), request.pathLength), staged.string());
}

TEST_F(PreparedAudioPublicationTest, APresentationIsPostedOnlyForTheGraphOfItsOwnerGeneration) {
    tw::PreparedAudioPresentation presentation;
    presentation.generation = 9;
    presentation.revision = 2;
    tw::PresentationEntry entry;
    entry.sourceId.fill(0x30);
    presentation.entries.push_back(entry);
    const auto record = tw::test::preparedSceneRecord(6);
    presentation.graphId = tw::test::recordIdentity(record);
    // Establishes that the record itself is valid, so the refusals that follow can only come from
    // the missing or mismatched graph request.
    ASSERT_TRUE(tw::validatePreparedAudioPresentation(presentation));
    const auto image = tw::serializePreparedAudioPresentation(presentation);
    // The file is named by the digest of the serialized image and not by the graph's id, so a
    // presentation with other content for the same graph gets a file of its own.
    const auto file = preparedAudioPresentationPath(renderId(), tw::digestPresentationImage(image));

    // No channel yet, then no graph request: the file is written, nothing is posted.
    EXPECT_FALSE(backend.publishPresentRecord(renderId(), presentation));
    EXPECT_TRUE(std::filesystem::exists(file));
    ASSERT_TRUE(backend.writePreparedAudioFile(renderId(), handleOf(record, extensionFile(record, "s.bin"), 8), true));
    EXPECT_FALSE(backend.publishPresentRecord(renderId(), presentation));  // generation 9 against 8
    // Posts the same record again under owner generation 9. The graph id was right before too;
    // only the generation changes, and the very same presentation is now accepted.
    ASSERT_TRUE(backend.writePreparedAudioFile(renderId(), handleOf(record, extensionFile(record, "s.bin"), 9), true));
    ASSERT_TRUE(backend.publishPresentRecord(renderId(), presentation));
    tw::PreparedPresentationRequest request;
    ASSERT_EQ(objectSide().readPresentationRequest(0, request), R::Read);
    EXPECT_EQ(request.bindingValue1, 9u);
    EXPECT_EQ(request.bindingValue2, 2u);
    // The request names the graph the presentation belongs to, although the file it points at is
    // named by the image's digest.
    EXPECT_EQ(request.presentationId, presentation.graphId);
    EXPECT_EQ(request.fileSize, image.size());
    auto invalid = presentation;
    // The matching graph is still posted, so this refusal comes from the record's own validation.
    invalid.generation = 0;
    EXPECT_FALSE(backend.publishPresentRecord(renderId(), invalid));
    EXPECT_FALSE(backend.publishPrepcauRecord(renderId(), tw::PreparedAudioCausalPresentation{}));
}

// ---- The memory report -----------------------------------------------------------------------

tw::PreparedAudioMemoryRecord reportedRecord() {
    tw::PreparedAudioMemoryRecord record;
    // Sizes are whole binary megabytes, written as a shift by 20, so the expected texts come out
    // as round numbers: 256 here prints as 256 MB.
    record.budgetBytes = 256ull << 20;
    record.streamState = tw::kPreparedStreamStopped;
    record.processId = 4242;
    record.count = 2;
    record.entries[0].graphId = {0xab, 0xcd, 0x01, 0x02};
    // The flags decide the words before the graph's name: 7 reads as selected, playing and
    // prewarmed, while the second entry's 2 reads as playing, being replaced.
    record.entries[0].flags = 7;
    record.entries[0].chargedBytes = 3ull << 20;
    // The order is convolution rows, source response bank, head-tracked field, then graph and
    // scratch. The parts 1 + 1 + 0 + 1 make the 3 MB charged above.
    record.entries[0].footprint = {1ull << 20, 1ull << 20, 0, 1ull << 20};
    record.entries[0].prewarmHolds = 1;
    record.entries[1].graphId = {0x10, 0x20, 0x30, 0x40};
    // No charge is set for this entry, which is why the report lists its 5 MB outside the budget.
    record.entries[1].flags = 2;
    record.entries[1].footprint = {0, 0, 5ull << 20, 0};
    record.unlistedCount = 1;
    record.unlistedCharged = 1ull << 20;
    record.unlistedFootprint = 2ull << 20;
    // The 3 MB of the first entry plus the 1 MB charged for the unlisted graph. The unlisted
    // graph's 2 MB footprint does not count towards the budget.
    record.chargedTotal = 4ull << 20;
    record.processMemory = 100ull << 20;
    return record;
}

TEST(PreparedAudioMemoryText, MegabytesAndTheReportInWords) {
    // One decimal is shown below ten and none from ten on, judged after rounding: 10422845 bytes
    // are 9.94 MB and give 9.9, but 10443817 are 9.96 MB and give 10, not 10.0. 10905190 bytes are
    // 10.4 MB and also give 10.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } rows[] = {{0, "0"}, {5ull << 20, "5.0"}, {1536ull << 10, "1.5"}, {10422845, "9.9"},
                {10443817, "10"}, {10905190, "10"}};
    for (const auto& row : rows) EXPECT_EQ(formatMegabytes(row.bytes), row.text) << row.bytes;
    EXPECT_EQ(formatMegabytesUnit(0), "0 MB");

    EXPECT_FALSE(preparedAudioMemoryReport(PreparedAudioMemoryReport{}).shown);
    // False says the reporting process no longer runs. The record still charges 4 MB, yet the
    // label shows 0, because memory held by an ended process is gone; only the budget and the
    // process id are still used.
    const auto gone = preparedAudioMemoryReport(makePreparedAudioMemoryReport(reportedRecord(), false));
    EXPECT_EQ(gone.label, "APO 0/256 MB");
    EXPECT_EQ(gone.tooltip,
              "Tallomir APO memory for prepared audio\nNo APO instance is running for this output, so it holds "
              "nothing.\nWindows closes the audio engine (audiodg) when the output goes idle; it last reported from "
              "process 4242.\nBudget: 256 MB");

    // The same record with its process running. Graphs with a charge come under the budget heading
    // and those without one below it, and the unlisted graph is summed up as one more.
    const auto text = preparedAudioMemoryReport(makePreparedAudioMemoryReport(reportedRecord(), true));
    EXPECT_EQ(text.label, "APO 4.0/256 MB");
    EXPECT_EQ(text.tooltip,
              "Tallomir APO memory for prepared audio\n4.0 MB of the 256 MB prepared-graph budget in use"
              "\nThe audio stream is stopped; these graphs stay held until the APO unloads."
              "\n\nIn the budget"
              "\n  Selected, playing, prewarmed (1 owner): graph abcd0102, 3.0 MB"
              "\n    Convolution rows: 1.0 MB\n    Source response bank: 1.0 MB\n    Head-tracked field: 0 MB"
              "\n    Graph and scratch: 1.0 MB"
              "\n  1 more graph: 2.0 MB (charged 1.0 MB)"
              "\n\nOutside the budget"
              "\n  Playing, being replaced: graph 10203040, 5.0 MB"
              "\n    Convolution rows: 0 MB\n    Source response bank: 0 MB\n    Head-tracked field: 5.0 MB"
              "\n    Graph and scratch: 0 MB"
              "\n  audiodg private memory, all effects it hosts: 100 MB");
}

// The states build on each other: no output chosen, an output without a channel, a channel without
// a report, and a report whose process is not the engine. Each step adds just what the one before
// lacked.
TEST_F(PreparedAudioPublicationTest, TheMemoryReportSaysWhyItHasNothingToShow) {
    EXPECT_EQ(backend.describePreparedAudioMemory("").state, PreparedAudioMemoryState::NoOutput);
    const auto none = preparedAudioMemoryReport(backend.describePreparedAudioMemory(renderId()));
    EXPECT_EQ(none.label, "APO n/a");
    EXPECT_EQ(none.tooltip,
              "Tallomir APO memory for prepared audio\nNot reported.\nThis output has no prepared-audio channel yet. "
              "It opens when an extension such as ZIRK sends audio to it.");
    // Creates the channel but writes no memory record, so the note changes from a missing channel
    // to an APO that has not reported.
    ASSERT_TRUE(backend.setPreparedAudioChannelState(renderId(), 1));
    EXPECT_EQ(backend.describePreparedAudioMemory(renderId()).note,
              "The APO on this output has not reported its memory. An APO before W.16.1 does not; Apply loads the "
              "bundled one.");
    // Written by a process that is not the audio engine: the engine closed.
    auto record = reportedRecord();
    ASSERT_TRUE(objectSide().writeMemoryRecord(record));
    const auto report = backend.describePreparedAudioMemory(renderId());
    EXPECT_EQ(report.state, PreparedAudioMemoryState::EngineClosed);
    // The budget is still taken from the record after the engine has closed, as the label needs
    // it.
    EXPECT_EQ(report.budgetBytes, 256ull << 20);
}

// ---- Pruning ---------------------------------------------------------------------------------

TEST(PreparedAudioPruning, AgesNamesAndTemporariesDecideWhatGoes) {
    const std::string digest(64, 'a');
    const std::string graph = "ep.prepared-audio-v1." + digest + ".bin";
    const std::string kept = "ep.prepared-audio-v1." + std::string(64, 'b') + ".bin";
    const std::string presentation = "ep.prepared-audio-presentation-v1." + std::string(64, 'c') + ".bin";
    // Files are protected in two ways: by the digest within the name, or by the whole file name.
    // The test uses one of each.
    PreparedAudioKeepSets keep;
    keep.digests.insert(std::string(64, 'b'));
    keep.names.insert(presentation);
    // Ages are in seconds. Both limits must be exceeded, not just reached: 604800 is 7 times 86400
    // and stays, 604801 goes; for temporaries 86400 stays and 86401 goes.
    const std::vector<RuntimeFolderFile> files = {
        {graph, 604800},                           // exactly 7 days: stays
        {"ep.prepared-audio-v1." + std::string(64, 'd') + ".bin", 604801},  // a second older: goes
        {kept, 10'000'000},                        // named by a channel: stays at any age
        {presentation, 10'000'000},                // named by path: stays
        {kept + ".tmp-1", 86401},                  // a left-over temporary goes even when referenced
        {graph + ".tmp-2", 86400},                 // not yet a day old
        {"ep.prepared-audio-v7.bin", 10'000'000},  // a channel never goes
        {"ep.bin", 10'000'000},                    // not prepared audio
        {"ep.prepared-audio-v1." + std::string(63, 'a') + "G.bin", 10'000'000},  // not a digest
    };
    // The names come back in the order of the input, so the expected list is ordered too.
    EXPECT_EQ(selectPrunableFiles(files, keep),
              (std::vector<std::string>{"ep.prepared-audio-v1." + std::string(64, 'd') + ".bin", kept + ".tmp-1"}));
    EXPECT_EQ(preparedAudioDigestFromName(graph, ".prepared-audio-v1."), digest);
    // The name has to end right after .bin; one extra character yields an empty digest, and the
    // file is then not taken for a prepared graph.
    EXPECT_EQ(preparedAudioDigestFromName(graph + "x", ".prepared-audio-v1."), "");
}

TEST_F(PreparedAudioPublicationTest, APassRemovesOnlyOldUnnamedFilesAndSkipsWhileAnotherLayoutIsInUse) {
    const auto record = tw::test::preparedSceneRecord(8);
    const auto handle = handleOf(record, extensionFile(record, "scene.bin"), 3);
    ASSERT_TRUE(backend.writePreparedAudioFile(renderId(), handle, true));  // named by the channel
    const auto folder = tw::runtimeDirectory();
    // Eight days, one more than the seven-day limit for unreferenced files.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 8);
    std::array<std::uint8_t, 32> stale{};
    stale.fill(0x5a);
    const auto stalePath = preparedAudioGraphPath(secondRenderId(), stale);
    writeFile(stalePath, std::string(1536 * 1024, 'x'));
    // Set after the content is written, because writing would renew the file time.
    std::filesystem::last_write_time(stalePath, old);
    // The posted graph file is made just as old, so only its being named by the channel can save
    // it from the pass.
    std::filesystem::last_write_time(preparedAudioGraphPath(renderId(), handle.digest), old);

    // Another layout's channel written 6 days ago: nothing is touched.
    const auto otherLayout = folder / "ep.prepared-audio-v6.bin";
    writeFile(otherLayout, "older channel");
    std::filesystem::last_write_time(otherLayout, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 6));
    EXPECT_TRUE(pruneRuntimeFiles({}).skipped);
    EXPECT_TRUE(std::filesystem::exists(stalePath));

    // At eight days the other layout's channel no longer counts as in use, so the next pass goes
    // ahead.
    std::filesystem::last_write_time(otherLayout, old);
    const PruneResult result = pruneRuntimeFiles({});
    EXPECT_FALSE(result.skipped);
    // Only the stale graph file is counted. The other layout's channel is equally old but is a
    // channel, and those are not pruned.
    EXPECT_EQ(result.filesRemoved, 1u);
    EXPECT_EQ(result.bytesRemoved, 1536u * 1024);
    EXPECT_FALSE(std::filesystem::exists(stalePath));
    EXPECT_TRUE(std::filesystem::exists(preparedAudioGraphPath(renderId(), handle.digest)));
    EXPECT_TRUE(std::filesystem::exists(tw::preparedAudioChannelPath(renderId())));

    // A channel whose header is damaged cannot say what it names: nothing is deleted, also not
    // the old graph file it named.
    {
        // Opening for both reading and writing keeps the existing content, so only the first eight
        // bytes change and the file keeps its size. The enclosing block closes the stream, so the
        // damage is on disk before the next pass reads it.
        std::fstream channel(tw::preparedAudioChannelPath(renderId()), std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(channel.is_open());
        channel.write("XXXXXXXX", 8);
    }
    EXPECT_TRUE(pruneRuntimeFiles({}).skipped);
    // This file is eight days old and was spared before only because the channel named it. With
    // that unreadable, skipping the whole pass is what keeps it.
    EXPECT_TRUE(std::filesystem::exists(preparedAudioGraphPath(renderId(), handle.digest)));
}

}  // namespace
}  // namespace prepared_audio_publication_test_cases
}  // namespace zemb
