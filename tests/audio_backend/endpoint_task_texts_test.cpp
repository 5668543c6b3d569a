/*
 * Pins down the audio backend's status wording and small helper rules by feeding hand-built inputs
 * in and comparing exact results. Most tests are independent value checks, but the mailbox and
 * asset tracker tests run one object through a sequence of calls, so their statements cannot be
 * reordered. The status tests also chain functions: text built from an endpoint state is passed on
 * to the function that turns it into a reason, which ties the wording of the two together. One
 * test needs a real file on disk, because the key under test changes with the file's write time.
 */
#include "audio_backend/endpoint_task_mailbox.hpp"
#include "audio_backend/status_texts.hpp"
#include "audio_backend/system_eq_support.hpp"

#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace zemb {
namespace {

TEST(EndpointTaskMailbox, KeepsTheNewestRecordUntilCleared) {
    auto mailbox = std::make_shared<EndpointTaskMailbox>();
    EXPECT_FALSE(mailbox->take());
    EndpointAutoConfigProgress first;
    first.candidateId = "first";
    EndpointAutoConfigProgress second;
    second.candidateId = "second";
    mailbox->post(first);
    mailbox->post(second);
    // Reading does not consume the record: the second take still finds "second", and only clear
    // empties the box.
    EXPECT_EQ(mailbox->take()->candidateId, "second");
    EXPECT_EQ(mailbox->take()->candidateId, "second");
    mailbox->clear();
    EXPECT_FALSE(mailbox->take());
    // A task that outlives the tab posts into nothing.
    std::weak_ptr<EndpointTaskMailbox> weak = mailbox;
    // This drops the last strong reference, so lock returns null and the post is skipped. Another
    // shared_ptr copy kept alive in this test would make the expired check fail.
    mailbox.reset();
    if (auto box = weak.lock()) box->post(first);
    EXPECT_TRUE(weak.expired());
}

// The arguments are positional and several neighbours are bools, so a swapped pair still compiles.
// Phase 0 with hasPhase false stands for no phase reported.
EndpointStatusInputs inputs(std::string status, std::string task, bool running, bool finished = false,
                            bool succeeded = false, std::uint8_t phase = 0, bool hasPhase = false, bool alert = false,
                            std::string diagnosis = "") {
    EndpointStatusInputs in;
    in.statusText = std::move(status);
    in.taskText = std::move(task);
    in.taskRunning = running;
    in.taskFinished = finished;
    in.taskSucceeded = succeeded;
    in.progressPhase = phase;
    in.hasProgressPhase = hasPhase;
    in.diagnosisAlert = alert;
    in.diagnosisText = std::move(diagnosis);
    return in;
}

TEST(EndpointStatusLines, KindsAndLines) {
    // Matching is case sensitive, as the lowercase spelling on the next line falls to Neutral, and
    // text may follow the state word.
    EXPECT_EQ(endpointStateName("Active on CEFX"), EndpointStatusKind::Active);
    EXPECT_EQ(endpointStateName("active on CEFX"), EndpointStatusKind::Neutral);
    EXPECT_EQ(endpointStateName("Error"), EndpointStatusKind::Attention);
    EXPECT_EQ(endpointStateName("Starting"), EndpointStatusKind::Working);

    struct Row {
        const char* name;
        EndpointStatusInputs in;
        const char* headline;
        const char* detail;
        EndpointStatusKind kind;
    };
    // While a task runs its text takes the headline and the status drops to the detail; with no
    // task text the status moves up and the detail stays empty. Success shows the status and
    // ignores "Done". Failure gives one prefix: "Error - no slot" has its start replaced, "Not
    // configured - x" is kept, and "Cancelled" gets the prefix added.
    const Row rows[] = {
        {"running, verified phase", inputs("Not configured - press Apply", "Verifying", true, false, false, 3, true),
         "Verifying", "Not configured - press Apply", EndpointStatusKind::Active},
        {"running, no phase", inputs("Status", "", true), "Status", "", EndpointStatusKind::Working},
        {"diagnosis", inputs("Status", "", false, false, false, 0, false, true, "Different APO build"),
         "Different APO build", "Status", EndpointStatusKind::Attention},
        {"succeeded", inputs("Active", "Done", false, true, true), "Active", "", EndpointStatusKind::Active},
        {"failed with error", inputs("Status", "Error - no slot", false, true, false), "Not configured - no slot", "Status",
         EndpointStatusKind::Attention},
        {"failed, not configured", inputs("Status", "Not configured - x", false, true, false), "Not configured - x",
         "Status", EndpointStatusKind::Attention},
        {"failed otherwise", inputs("Status", "Cancelled", false, true, false), "Not configured - Cancelled", "Status",
         EndpointStatusKind::Attention},
    };
    for (const Row& row : rows) {
        const EndpointStatusLine line = endpointErrorText(row.in);
        EXPECT_EQ(line.headline, row.headline) << row.name;
        EXPECT_EQ(line.detail, row.detail) << row.name;
        EXPECT_EQ(line.kind, row.kind) << row.name;
        // The newline appears only when there is a detail, so a one-line status has no trailing
        // break.
        EXPECT_EQ(line.fullText, line.detail.empty() ? line.headline : line.headline + "\n" + line.detail);
    }
}

TEST(EndpointStatusLines, NotConfiguredReasons) {
    // The first row holds two matching phrases, and outdated must win over not attached. The
    // second shows that case is ignored here. The suffix " (x)" is left off the outdated and
    // service stopped reasons, and an active status yields an empty reason.
    const std::pair<const char*, const char*> rows[] = {
        {"outdated and not attached", "Not configured - APO outdated; Apply to update"},
        {"EXCLUSIVE MODE is on", "Not configured - exclusive mode holds the endpoint (x)"},
        {"Tallomir is not attached to this endpoint", "Not configured - press Apply (x)"},
        {"Tallomir CEFX loaded in passthrough format (Pcm16)", "Not configured - APO loaded but not processing (x)"},
        {"Tallomir active on selected endpoint", ""},
        {"Tallomir CEFX attached; its virtual sink is missing", "Not configured - virtual sink missing (x)"},
        {"Tallomir CEFX attached; its virtual sink is not linked to the device",
         "Not configured - virtual sink not linked (x)"},
        {"Tallomir CEFX attached; a playing stream is not connected to the EQ",
         "Not configured - a playing stream is not connected to the EQ (x)"},
        {"Tallomir attached (SFX); its virtual source is missing", "Not configured - virtual source missing (x)"},
        {"Tallomir CEFX attached; the audio service stopped",
         "Not configured - service stopped; Apply to restart"},
        {"Tallomir attached (SFX); the audio service stopped",
         "Not configured - service stopped; Apply to restart"},
        {"Tallomir attached (SFX); its virtual source is not linked to the device",
         "Not configured - virtual source not linked (x)"},
    };
    // A runtime control file that is there but damaged is not called missing, on either page.
    EndpointState damaged;
    // Everything else is set as present and attached, so that the damaged file is what the status
    // reports.
    damaged.stateRecorded = damaged.apoLibraryPresent = damaged.runtimeFilePresent = damaged.classInSlot = true;
    damaged.slotCount = damaged.modernSlotCount = 1;
    damaged.slotList = "CEFX";
    damaged.runtimeFileDamaged = true;
    const std::string outputDamaged = outputStatusText(true, damaged);
    damaged.slotList = "SFX";
    const std::string inputDamaged = inputStatusText(true, damaged);
    // The damaged flag stays set on purpose: a file that is absent must be reported as missing
    // even then.
    damaged.runtimeFilePresent = false;
    damaged.slotList = "CEFX";
    const std::string outputMissing = outputStatusText(true, damaged);
    // Copied into std::string pairs so that the generated texts can join the literal rows and go
    // through the same loop.
    std::vector<std::pair<std::string, std::string>> cases(std::begin(rows), std::end(rows));
    cases.insert(cases.end(), {{outputDamaged, "Not configured - runtime control file damaged (x)"},
                               {inputDamaged, "Not configured - runtime control file damaged (x)"},
                               {outputMissing, "Not configured - runtime control file missing (x)"}});
    for (const auto& [status, reason] : cases) {
        NotConfiguredInputs in;
        in.statusText = status;
        in.detailSuffix = " (x)";
        in.hasBackend = in.hasEndpoint = true;
        EXPECT_EQ(notConfiguredReason(in), reason) << status;
    }
    NotConfiguredInputs none;
    none.isInput = true;
    none.hasEndpoint = true;
    EXPECT_EQ(notConfiguredReason(none), "Not configured - no Tallomir backend");
    none.hasBackend = true;
    none.hasEndpoint = false;
    EXPECT_EQ(notConfiguredReason(none), "Not configured - no input endpoint selected");
    // A loaded version, the first argument, wins over the second, which is shown only with the
    // "not yet loaded" note.
    EXPECT_EQ(apoDisplayName("", ""), "");
    EXPECT_EQ(apoDisplayName("", "W.1.3"), "Tallomir W.1.3 (not yet loaded)");
    EXPECT_EQ(apoDisplayName("W.1.2", "W.1.3"), "Tallomir W.1.2");
}

TEST(SystemEqSupport, PublicationPacing) {
    // The interval is about 0.0333 s and 0.01 s has passed, leaving 0.0233 s. Once the interval is
    // over the delay is 0 rather than negative, which keeps -1 free to mean that nothing is to be
    // scheduled. A NaN interval gives 0.
    EXPECT_NEAR(runtimePublishDelay(true, false, 10.0, 9.99, 1.0 / 30.0), 0.0233, 1e-4);
    EXPECT_EQ(runtimePublishDelay(true, false, 10.0, 9.0, 1.0 / 30.0), 0.0);
    EXPECT_EQ(runtimePublishDelay(true, true, 10.0, 9.0, 1.0 / 30.0), -1.0);
    EXPECT_EQ(runtimePublishDelay(false, false, 10.0, 9.0, 1.0 / 30.0), -1.0);
    EXPECT_EQ(runtimePublishDelay(true, false, 10.0, 9.99, std::nan("")), 0.0);
    EXPECT_TRUE(rearmRuntimePublish(false, false, false));
    EXPECT_FALSE(rearmRuntimePublish(false, false, true));
}

TEST(SystemEqSupport, ConvolutionAssetTracker) {
    test::TemporaryFolder folder("asset");
    const auto file = folder.path() / "room.wav";
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the first key is made.
    std::ofstream(file) << "response";
    ConvolutionSettings settings;
    settings.enabled = true;
    settings.sourcePath = file.string();
    ConvolutionAssetTracker tracker;
    EXPECT_TRUE(tracker.observe(makeConvolutionAssetKey("{id}", settings)));
    EXPECT_TRUE(tracker.settle(false));
    // After a failed settle the same key is not reported as new, yet a later success still returns
    // true, once; the repeat below returns false.
    EXPECT_FALSE(tracker.observe(makeConvolutionAssetKey("{id}", settings)));
    EXPECT_TRUE(tracker.settle(true));  // the retried asset was applied
    EXPECT_FALSE(tracker.observe(makeConvolutionAssetKey("{id}", settings)));
    EXPECT_FALSE(tracker.settle(true));
    // The time is moved explicitly because a quick rewrite could land on the same timestamp where
    // the file system's clock is coarse. Path and settings stay equal, so the write time alone
    // makes the key new.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
    EXPECT_TRUE(tracker.observe(makeConvolutionAssetKey("{id}", settings)));
}

TEST(SystemEqSupport, PitchAndLatencyArithmetic) {
    int semitones = -6;
    float cents = -50.0f;
    // Both values are passed by reference and changed in place. At -6 semitones the negative cents
    // are dropped; with the flag set, cents are dropped at 0 semitones too.
    normalizePitchControls(semitones, cents, false);
    EXPECT_EQ(semitones, -6);
    EXPECT_EQ(cents, 0.0f);
    semitones = 0;
    cents = 30.0f;
    normalizePitchControls(semitones, cents, true);
    EXPECT_EQ(cents, 0.0f);
    // -3 semitones is -300 cents, plus 25 gives -275.
    const PitchTotal total = pitchTotalCents(-3, 25.0f, 0);
    EXPECT_EQ(total.cents, -275.0f);
    EXPECT_TRUE(total.valid);
    EXPECT_FALSE(pitchTotalCents(-3, 25.0f, 1).valid);
    // The comparison has a tolerance: 0.0005 cents off counts as applied, 0.002 does not.
    EXPECT_TRUE(pitchRequestApplied(total, 0, false, true, -275.0005f, 0));
    EXPECT_FALSE(pitchRequestApplied(total, 0, false, true, -275.002f, 0));
    // 480 samples at 48000 Hz last 10 ms, plus the 2 ms given makes 12. A negative time with a
    // zero rate yields 0 instead of a division by zero.
    EXPECT_EQ(convolutionLatencyMilliseconds(2.0f, 480, 48000), 12.0f);
    EXPECT_EQ(convolutionLatencyMilliseconds(-1.0f, 480, 0), 0.0f);
    // Index 3 holds the total; the NaN part counts as zero, so 1 + 2 gives 3.
    EXPECT_EQ(latencyBreakdown(1.0f, std::nanf(""), 2.0f)[3], 3.0f);
    EXPECT_EQ(displayedConvolutionLatency(true, true, true, 5.0f), 0.0f);
    EXPECT_EQ(outputBarSubtitle(true, false, "", false, "Tallomir W.1.3"), "Tallomir W.1.3");
    EXPECT_EQ(outputBarSubtitle(true, true, "Applying", false, "Tallomir W.1.3"), "Applying");
}

TEST(SystemEqSupport, PresetListOrder) {
    // Expected orders are indexes into this list. The entry flagged true leads in each mode. Mode
    // 0 sorts by name without regard to case but keeps leading blanks, so "  delta" precedes
    // "Alpha". Mode 1 puts the lowest number first, mode 2 reverses the unflagged part of that,
    // and the unknown mode 7 keeps list order.
    const std::vector<PresetListEntry> entries = {
        {"beta", 5, false}, {"Alpha", 5, false}, {"gamma", 9, true}, {"alpha", 1, false}, {"  delta", 5, false}};
    EXPECT_EQ(sortedPresetOrder(entries, 0), (std::vector<std::size_t>{2, 4, 1, 3, 0}));
    EXPECT_EQ(sortedPresetOrder(entries, 1), (std::vector<std::size_t>{2, 3, 0, 1, 4}));
    EXPECT_EQ(sortedPresetOrder(entries, 2), (std::vector<std::size_t>{2, 4, 1, 0, 3}));
    EXPECT_EQ(sortedPresetOrder(entries, 7), (std::vector<std::size_t>{2, 0, 1, 3, 4}));
    // The search, unlike the sort, skips leading blanks, and it returns the entry index 4, not the
    // position in the order.
    EXPECT_EQ(findPresetByInitial(sortedPresetOrder(entries, 0), entries, 'D'), 4);
    // Index 9 lies beyond the five entries and must be skipped, not read.
    EXPECT_EQ(findPresetByInitial({9, 0}, entries, 'b'), 0);
    EXPECT_EQ(presetDateKey("preset_1700000000"), 1700000000u);
    // The part after the prefix must be all digits, non-empty and within range; otherwise the key
    // is 0.
    EXPECT_EQ(presetDateKey("preset_17x"), 0u);
    EXPECT_EQ(presetDateKey("preset_"), 0u);
    EXPECT_EQ(presetDateKey("preset_99999999999999999999"), 0u);
    EXPECT_EQ(nextPresetSortMode(2), 0);
    // An out-of-range mode falls back to 0, not to the nearest valid mode.
    EXPECT_EQ(clampPresetSortMode(5), 0);
    EXPECT_STREQ(presetSortLabel(true), "Date");
}

}  // namespace
}  // namespace zemb
