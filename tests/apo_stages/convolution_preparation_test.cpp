// The background convolution preparation: what it prepares, when it waits, and how it answers the
// main program's request, over a runtime record in memory and a stand-in processing state.
#include "tallomir/windows/apo-runtime/stages/convolution_preparation.hpp"

#include "response_file_fixture.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace tallomir::windows;

// The parts of a processing state the preparation touches.
struct FakeState {
    ConvolutionStage stage;
    RuntimeControlBlock adopted{};
    bool adoptedRuntime = false;
    // Tells the two ways of filling a state apart: an inline response sets this flag, a response
    // file sets adoptedRuntime.
    bool configuredInBackground = false;
};

struct FakeHooks {
    bool failAllocation = false;
    int created = 0;
    int discarded = 0;

    // The returned state is owned by whoever holds the pointer until discardState deletes it; null
    // stands for a failed allocation and is not counted as created.
    FakeState* createState(std::uint32_t, std::uint32_t) {
        if (failAllocation) return nullptr;
        ++created;
        return new FakeState();
    }
    void discardState(FakeState* state) {
        ++discarded;
        delete state;
    }
    ConvolutionStage& convolutionStage(FakeState& state) { return state.stage; }
    // Only copies the runtime and leaves the stage alone, so a stage found enabled after a
    // response file was prepared got its response from the pass itself.
    void adoptRuntime(FakeState& state, const RuntimeControlBlock& runtime) {
        state.adopted = runtime;
        state.adoptedRuntime = true;
    }
    // Unlike adoptRuntime, this also builds the stage from the samples in the runtime, at the
    // fixture's 48 kHz and two channels.
    void configureInBackground(FakeState& state, const RuntimeControlBlock& runtime) {
        state.adopted = runtime;
        state.configuredInBackground = true;
        assembleInlineConvolution(state.stage, 48000, 2, runtime);
    }
};

class ConvolutionPreparation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(memory.allocate());
        file = std::make_unique<RuntimeControlBlock>(zemb::test::enabledPayload(48000));
        // The view points into the record that file owns, so tests must write through the pointer;
        // replacing the object would leave the pass reading freed memory.
        context.view = objectRuntimeView(reinterpret_cast<std::uint8_t*>(file.get()), sizeof(RuntimeControlBlock));
        context.liveState = true;
        context.sampleRate = 48000;
        context.channels = 2;
        context.responsesFolder = folder;
        std::filesystem::create_directories(folder);
    }
    // States still held by a slot belong to the test at this point, whatever the slot's state word
    // says, and would leak if they were not handed back.
    void TearDown() override {
        for (auto& slot : slots)
            if (slot.engine) hooks.discardState(slot.engine);
    }

    // The main program publishes: a new even sequence and a request generation.
    void publish(std::uint32_t generation) {
        // Adding 2 keeps the parity: an even sequence stays even, which marks the record as
        // complete, yet differs from the one handled before.
        file->sequence += 2;
        file->irRequestGeneration = generation;
    }
    void publishInline(std::uint32_t frames, std::uint32_t generation) {
        file->convolutionEnabled = 1;
        file->irReferenceVersion = 0;
        file->irFrames = frames;
        file->irChannels = 2;
        file->partitioned = 0;
        // Fills 1024 values, which is 512 stereo frames, whatever frame count is asked for. A
        // larger count such as 600 therefore claims more than was written here.
        for (std::uint32_t i = 0; i < 1024; ++i) file->inlineIrSamples[i] = 1.0f / (1.0f + i);
        publish(generation);
    }
    ConvolutionPassOutcome pass() { return runConvolutionPreparationPass(memory, slots, context, hooks); }

    zemb::test::TemporaryFolder temporary{"apo-preparation"};
    std::filesystem::path folder = temporary / "convolution";
    std::unique_ptr<RuntimeControlBlock> file;
    ConvolutionPreparationMemory memory;
    std::array<ConvolutionSlot<FakeState>, 2> slots;
    ConvolutionPreparationContext context;
    FakeHooks hooks;
};

TEST_F(ConvolutionPreparation, AnInlineResponseIsPreparedPublishedAndAccepted) {
    publishInline(600, 7);
    ASSERT_EQ(pass(), ConvolutionPassOutcome::Published);
    EXPECT_EQ(slots[0].state.load(), kSlotPublished);
    EXPECT_EQ(slots[0].sequence, static_cast<std::int32_t>(file->sequence));
    EXPECT_EQ(slots[0].requestGeneration, 7u);
    EXPECT_EQ(slots[0].transition, file->transitionMs);
    // The slot keeps the section as prepared: 512 frames.
    std::uint32_t preparedFrames = 0;
    // The frame count is the 32-bit word at byte 4 of the kept block; memcpy reads it without
    // relying on the block's alignment.
    std::memcpy(&preparedFrames, slots[0].convolutionBlock.data() + 4, 4);
    EXPECT_EQ(preparedFrames, 512u);
    ASSERT_NE(slots[0].engine, nullptr);
    EXPECT_TRUE(slots[0].engine->configuredInBackground);
    EXPECT_EQ(slots[0].engine->stage.current().tapsPerChannel(), 512u);  // 600 inline frames read as 512
    EXPECT_EQ(file->irAcceptedGeneration, 7u);
    EXPECT_EQ(file->irFailedGeneration, 0u);
}

TEST_F(ConvolutionPreparation, WaitsWhileASlotIsInUseAndPreparesNothingUnchanged) {
    publishInline(64, 3);
    ASSERT_EQ(pass(), ConvolutionPassOutcome::Published);
    // A changed length under a new generation gives the pass real work, so the busy answer comes
    // from slot 0 and not from a lack of changes. No further publish follows before the pass that
    // succeeds, so a busy pass must not mark the sequence as handled.
    publishInline(128, 4);
    EXPECT_EQ(pass(), ConvolutionPassOutcome::SlotBusy);
    // An adopted slot blocks as a published one does, even though slot 1 is still free.
    slots[0].state.store(kSlotAdopted);
    EXPECT_EQ(pass(), ConvolutionPassOutcome::SlotBusy);
    // A retired slot no longer blocks but is not reused yet, so the 128-frame response lands in
    // slot 1.
    slots[0].state.store(kSlotRetired);
    ASSERT_EQ(pass(), ConvolutionPassOutcome::Published);  // handled once neither waits
    EXPECT_EQ(slots[1].engine->stage.current().tapsPerChannel(), 128u);

    // Another part of the runtime changes: no new state.
    slots[1].state.store(kSlotRetired);
    slots[0].state.store(kSlotFree);
    // The sequence moves on while the convolution settings and generation 4 stay the same, so the
    // pass must see that nothing it prepares has changed; the count of created states stays at 2.
    file->bandCount = 3;
    publish(4);
    EXPECT_EQ(pass(), ConvolutionPassOutcome::Idle);
    EXPECT_EQ(hooks.created, 2);
    // The same settings under a new request generation are prepared again.
    publish(5);
    EXPECT_EQ(pass(), ConvolutionPassOutcome::Published);
}

TEST_F(ConvolutionPreparation, OddSequencesHandledSequencesAndProcessingOffAreLeftAlone) {
    publishInline(64, 3);
    file->sequence += 1;  // the main program is writing
    EXPECT_EQ(pass(), ConvolutionPassOutcome::Idle);
    // Even again, so the record can be read; processing is switched off before the next pass looks
    // at it.
    file->sequence += 1;
    file->enabled = 0;
    EXPECT_EQ(pass(), ConvolutionPassOutcome::Idle);
    EXPECT_EQ(pass(), ConvolutionPassOutcome::Idle);  // the same sequence is not read again
    EXPECT_EQ(hooks.created, 0);
    // With processing on and a fresh even sequence, the missing live state is what holds the pass
    // back.
    context.liveState = false;
    file->enabled = 1;
    publish(3);
    EXPECT_EQ(pass(), ConvolutionPassOutcome::Idle);
}

TEST_F(ConvolutionPreparation, AResponseFileAtAnotherRateIsLoadedConvertedAndAssembled) {
    // 882 frames at 44.1 kHz last 20 ms, which is exactly 960 frames at 48 kHz, so the expected
    // length needs no rounding.
    const auto response = zemb::test::makeResponseFile(folder, 882, 2, 44100);
    *file = zemb::test::payloadNaming(response);
    publish(9);
    ASSERT_EQ(pass(), ConvolutionPassOutcome::Published);
    FakeState& state = *slots[0].engine;
    EXPECT_TRUE(state.adoptedRuntime);
    EXPECT_TRUE(state.stage.enabled());
    EXPECT_EQ(state.stage.current().tapsPerChannel(), 960u);  // 882 frames at 44.1 kHz, converted to 48 kHz
    EXPECT_EQ(file->irAcceptedGeneration, 9u);
}

TEST_F(ConvolutionPreparation, FailuresAreAcknowledgedWithTheirCodes) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::uint32_t code;
    };
    // The file really exists, so the first two cases fail only because of the path they put in its
    // place.
    const auto response = zemb::test::makeResponseFile(folder, 100, 2, 48000);
    const Case cases[] = {
        {"missing response file",
         [&] {
             *file = zemb::test::payloadNaming(response);
             zemb::test::setResponsePath(*file, (folder / "missing.eqir").string());
         },
         kConvolutionResponseNotLoaded},
        {"response outside the folder",
         [&] {
             *file = zemb::test::payloadNaming(response);
             zemb::test::setResponsePath(*file, "/etc/passwd");
         },
         kConvolutionResponseNotLoaded},
        {"inline response without channels",
         [&] {
             // Must come before the channel count is cleared, since publishInline sets it to 2.
             publishInline(10, 1);
             file->irChannels = 0;
         },
         kConvolutionPreparationFailed},
        {"no processing state", [&] { publishInline(10, 1); hooks.failAllocation = true; },
         kConvolutionNoProcessingState},
    };
    std::uint32_t generation = 20;
    for (const Case& c : cases) {
        hooks.failAllocation = false;
        c.arrange();
        // Written after arrange, which may have replaced the whole record or moved the sequence.
        // Each case gets a new even sequence and its own generation: 40 with 21, then 42 with 22,
        // up to 46 with 24.
        file->sequence = 2 * generation;
        file->irRequestGeneration = ++generation;
        EXPECT_EQ(pass(), ConvolutionPassOutcome::Failed) << c.name;
        EXPECT_EQ(file->irFailureCode, c.code) << c.name;
        EXPECT_EQ(file->irFailedGeneration, generation) << c.name;
        EXPECT_NE(file->irAcceptedGeneration, generation) << c.name;
        // A failure must leave the slot free, or the next case would be answered with SlotBusy.
        EXPECT_EQ(slots[0].state.load(), kSlotFree) << c.name;
        // A state created before the failure has to be given back; when the allocation itself
        // fails, neither count moves.
        EXPECT_EQ(hooks.created, hooks.discarded) << c.name;
    }
    // A later preparation clears the failure words first.
    hooks.failAllocation = false;
    publishInline(16, ++generation);
    EXPECT_EQ(pass(), ConvolutionPassOutcome::Published);
    EXPECT_EQ(file->irFailureCode, 0u);
    EXPECT_EQ(file->irFailedGeneration, 0u);
}

TEST(ConvolutionImage, ShorterLayoutsReadTheDefaultsOfTheTiersTheyLack) {
    auto published = zemb::test::enabledPayload(48000);
    published.crossfeed.amount = 0.7f;
    published.postGainLinear = 3.0f;
    published.swapChannels = 1;
    published.bandCount = 9;
    auto image = std::make_unique<RuntimeControlBlock>();
    // A stale value that differs from both the published 0.7 and the default 0, so the check shows
    // that the copy resets a tier it lacks and does not just skip it.
    image->crossfeed.amount = 0.2f;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&published);
    // The base layout holds the band count but neither the crossfeed nor the post gain. Those read
    // as their defaults, 0 for the crossfeed amount and 1 for the linear gain, which leaves the
    // level unchanged.
    copyRuntimeImage(*image, bytes, kRuntimeBaseBytes);
    EXPECT_EQ(image->bandCount, 9u);
    EXPECT_EQ(image->crossfeed.amount, 0.0f);
    EXPECT_EQ(image->postGainLinear, 1.0f);
    copyRuntimeImage(*image, bytes, 14000);  // the crossfeed tier fits
    EXPECT_EQ(image->crossfeed.amount, 0.7f);
    EXPECT_EQ(image->postGainLinear, 1.0f);
    // The full length brings in the last tiers too, over the defaults that the shorter copies left
    // in the same image.
    copyRuntimeImage(*image, bytes, kRuntimeFileBytes);
    EXPECT_EQ(image->postGainLinear, 3.0f);
    EXPECT_EQ(image->swapChannels, 1u);
}

}  // namespace
