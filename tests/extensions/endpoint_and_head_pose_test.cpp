// The endpoint capability's record checks and forwarding, and the head-pose capability on the
// program's real hub.
#include "extension_test_support.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zemb::extensions::v1::test {
namespace {

// The record only borrows the vector's storage, so the vector must outlive it. Overwriting an
// element shows through an existing record, but the count is copied here, so a vector that grows
// or shrinks needs a new record.
ZEMBPreparedAudioGainsV1 gainsOf(const std::vector<ZEMBPreparedAudioGainEntryV1>& entries) {
    ZEMBPreparedAudioGainsV1 g{};
    g.size = sizeof g;
    g.version = 1;
    g.artifactId[0] = 1;
    g.gains = entries.data();
    g.gainCount = static_cast<std::uint32_t>(entries.size());
    return g;
}

// Ids built here differ only in their last byte, so two calls with the same `last` make a
// duplicate id whatever the gains are.
ZEMBPreparedAudioGainEntryV1 gainEntry(std::uint8_t last, float gain) {
    ZEMBPreparedAudioGainEntryV1 e{};
    e.entryId[0] = 1;
    e.entryId[15] = last;
    e.gain = gain;
    return e;
}

TEST(EndpointRecords, GainsAreCheckedWholeBeforeTheyAreForwarded) {
    EXPECT_TRUE(gainsAccepted(nullptr) == false);
    std::vector<ZEMBPreparedAudioGainEntryV1> entries = {gainEntry(1, 0.5f), gainEntry(2, 1.0f)};
    ZEMBPreparedAudioGainsV1 g = gainsOf(entries);
    EXPECT_TRUE(gainsAccepted(&g));
    g.size = 64;  // larger than known: refused, the size is exact
    EXPECT_FALSE(gainsAccepted(&g));
    entries[1] = gainEntry(1, 1.0f);
    // Rebuilding the record also restores the exact size after the 64 above, so the repeated id is
    // the only reason left for a refusal.
    g = gainsOf(entries);
    EXPECT_FALSE(gainsAccepted(&g));  // two entries with one id
    // The second id is distinct again, which leaves the NaN gain as the only fault.
    entries[1] = gainEntry(2, std::numeric_limits<float>::quiet_NaN());
    g = gainsOf(entries);
    EXPECT_FALSE(gainsAccepted(&g));
    std::vector<ZEMBPreparedAudioGainEntryV1> many(4097);
    for (std::size_t i = 0; i < many.size(); ++i) {
        // The index is split over two bytes to keep all ids distinct: 255 gives FF 00, 256 gives
        // 00 01 and 4096 gives 00 10. The refusal of 4097 entries is therefore about their number,
        // not about a repeated id.
        many[i].entryId[0] = static_cast<std::uint8_t>(i & 0xFF);
        many[i].entryId[1] = static_cast<std::uint8_t>(i >> 8);
        many[i].entryId[2] = 1;
    }
    g = gainsOf(many);
    EXPECT_FALSE(gainsAccepted(&g));
    // One entry fewer gives 4096, the largest count that is accepted.
    many.pop_back();
    g = gainsOf(many);
    EXPECT_TRUE(gainsAccepted(&g));
}

TEST(EndpointRecords, PresentationPointsLevelsAndCausalTapsKeepTheirRanges) {
    ZEMBPreparedAudioPointV1 points[2] = {{100, 0, 0}, {100, 0, 0}};
    ZEMBPreparedAudioPresentationEntryV1 entry{};
    entry.entryId[0] = 1;
    entry.points = points;
    entry.pointCount = 2;
    entry.mask = 1;
    ZEMBPreparedAudioPresentationV1 p{};
    p.size = sizeof p;
    p.version = 1;
    p.artifactId[0] = 1;
    p.valueA = p.valueB = 1;
    p.entries = &entry;
    p.entryCount = 1;
    EXPECT_FALSE(presentationAccepted(&p));
    // The record points at this array, so the change is seen without rebuilding it. Two points at
    // x = 100 were refused; 100 followed by 100.5 passes.
    points[1].x = 100.5f;
    EXPECT_TRUE(presentationAccepted(&p));
    // The level limit is inclusive: 240 passes and 240.5 does not.
    entry.levelDb = 240.0f;
    EXPECT_TRUE(presentationAccepted(&p));
    entry.levelDb = 240.5f;
    EXPECT_FALSE(presentationAccepted(&p));

    float taps[4] = {1, 0, 0, 0};
    ZEMBPreparedAudioCausalEntryV1 causal{};
    causal.entryId[0] = 1;
    causal.taps = taps;
    causal.tapCount = 4;
    causal.valueB = 1;
    ZEMBPreparedAudioCausalPresentationV1 c{};
    c.size = sizeof c;
    c.version = 1;
    c.artifactId[0] = 1;
    c.valueA = c.valueB = 1;
    c.entries = &causal;
    c.entryCount = 1;
    EXPECT_TRUE(causalPresentationAccepted(&c));
    // With four taps the valid indices are 0 to 3, so 4 is the first one past the end.
    causal.tapIndex = 4;
    EXPECT_FALSE(causalPresentationAccepted(&c));
    // Each faulty field is put back before the next one is tried, so every refusal has a single
    // cause.
    causal.tapIndex = 0;
    causal.valueD = 0.1f;
    EXPECT_FALSE(causalPresentationAccepted(&c));
    causal.valueD = 0;
    causal.tapCount = 0;
    EXPECT_FALSE(causalPresentationAccepted(&c));
}

TEST(EndpointService, TheSnapshotIsAsFreshAsTheCallAndMissingCallbacksAreUnavailable) {
    std::optional<EndpointServiceSnapshot> current;
    bool switchedOn = false;
    EndpointCallbacks callbacks;
    // The callback captures `current` by reference, so assigning it later changes the next query's
    // answer through the same table.
    callbacks.endpointSnapshot = [&] { return current; };
    callbacks.setPreparedAudioSwitch = [&](bool on) {
        switchedOn = on;
        return true;
    };
    EndpointService service(std::move(callbacks));
    int module = 0;
    const ZEMBHostEndpointV1* t = service.tableFor(&module);
    ZEMBEndpointSnapshotV1 snapshot{};
    // There is no snapshot yet either, so INVALID_ARGUMENT here shows that the size is checked
    // before the endpoint is asked for.
    snapshot.size = 135;
    snapshot.version = 1;
    EXPECT_EQ(t->querySnapshot(t->context, &snapshot), ZEMB_RESULT_INVALID_ARGUMENT);
    snapshot.size = sizeof snapshot;
    EXPECT_EQ(t->querySnapshot(t->context, &snapshot), ZEMB_RESULT_FAILED);
    EXPECT_EQ(snapshot.sampleRate, nullptr);  // untouched
    current = EndpointServiceSnapshot{"{0.0.0.00000000}.{speakers}", 48000};
    ASSERT_EQ(t->querySnapshot(t->context, &snapshot), ZEMB_RESULT_OK);
    EXPECT_EQ(std::string(snapshot.endpointId.data, snapshot.endpointId.size), "{0.0.0.00000000}.{speakers}");
    EXPECT_EQ(*snapshot.sampleRate, 48000u);
    EXPECT_EQ(snapshot.one0, 1u);
    EXPECT_EQ(t->setPreparedAudioSwitch(t->context, 2), ZEMB_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(t->setPreparedAudioSwitch(t->context, 1), ZEMB_RESULT_OK);
    EXPECT_TRUE(switchedOn);
    // The entry is one that passes the gains check in the first test, so UNAVAILABLE comes from
    // the publishing callback that was never set.
    std::vector<ZEMBPreparedAudioGainEntryV1> entries = {gainEntry(1, 0.5f)};
    const ZEMBPreparedAudioGainsV1 g = gainsOf(entries);
    EXPECT_EQ(t->publishGains(t->context, &g), ZEMB_RESULT_UNAVAILABLE);
}

class HeadPose : public ExtensionHostFixture {};

TEST_F(HeadPose, AModuleDrivesTheHubAndItsClaimEndsWithItsRelease) {
    // The hub is declared outside the inner block because it must outlive the host and is read
    // once more after the host is destroyed.
    head_tracking::HeadPoseHub hub({}, {});
    const ZEMBHostHeadPoseV1* t = nullptr;
    {
        ExtensionHostV1 host(config());
        // The hub has to be offered before the module loads, since a table requested without a hub
        // is null.
        ASSERT_TRUE(host.offerHeadPose(hub));
        ASSERT_EQ(host.loadModule(modulePath("ext_sample_module")).status, ExtensionLoadStatus::Loaded);
        t = sampleState().headPose;
        ASSERT_NE(t, nullptr);
        ZEMBHeadPoseConfigV1 c{};
        c.size = sizeof c;
        c.source = 2;
        c.smoothingMs = 1000.5f;
        EXPECT_EQ(t->configureHeadPose(t->context, &c), ZEMB_RESULT_INVALID_ARGUMENT);
        c.smoothingMs = 0;
        c.axisFlags = 8;
        EXPECT_EQ(t->configureHeadPose(t->context, &c), ZEMB_RESULT_INVALID_ARGUMENT);
        c.axisFlags = 0;
        // One above 65535, the highest port number.
        c.port = 65536;
        EXPECT_EQ(t->configureHeadPose(t->context, &c), ZEMB_RESULT_INVALID_ARGUMENT);
        c.port = 0;
        ASSERT_EQ(t->configureHeadPose(t->context, &c), ZEMB_RESULT_OK);
        // An all-zero quaternion describes no rotation and is refused. The next one, (2, 0, 0, 0),
        // is accepted and reads back with a first component of 1, so its length is normalised.
        EXPECT_EQ(t->submitHeadPose(t->context, 0, 0, 0, 0), ZEMB_RESULT_INVALID_ARGUMENT);
        EXPECT_EQ(t->submitHeadPose(t->context, 2, 0, 0, 0), ZEMB_RESULT_OK);
        EXPECT_EQ(t->setHeadPoseClaim(t->context, 2), ZEMB_RESULT_INVALID_ARGUMENT);
        ASSERT_EQ(t->setHeadPoseClaim(t->context, 1), ZEMB_RESULT_OK);
        ZEMBHeadPoseStateV1 state{};
        state.size = sizeof state;
        ASSERT_EQ(t->readHeadPose(t->context, &state), ZEMB_RESULT_OK);
        EXPECT_EQ(state.version, 1u);
        EXPECT_DOUBLE_EQ(state.orientation[0], 1.0);
        // The refused pose was not counted: two were submitted and one arrived.
        EXPECT_EQ(state.sampleCount, 1u);
        EXPECT_EQ(state.status, 2u);
        EXPECT_EQ(state.source, 2u);
        EXPECT_EQ(state.claimed, 1u);
        ASSERT_EQ(t->recenterHeadPose(t->context), ZEMB_RESULT_OK);
        EXPECT_EQ(hub.latestSample().recenterCount, 1u);
    }
    // The host is gone with its module: the claim went with the release.
    EXPECT_FALSE(hub.latestSample().consumerActive);
}

TEST(HeadPoseService, AReleasedModulesTableAnswersUnavailableBeforeLookingAtTheRecord) {
    head_tracking::HeadPoseHub hub({}, {});
    HeadPoseService service;
    int module = 0;
    EXPECT_EQ(service.tableFor(&module), nullptr);  // no hub yet
    service.setHub(hub);
    const ZEMBHostHeadPoseV1* t = service.tableFor(&module);
    ASSERT_NE(t, nullptr);
    service.release(&module);
    ZEMBHeadPoseConfigV1 c{};
    c.size = sizeof c;
    c.source = 9;
    // The released table must stay callable, because a module may still hold the pointer.
    EXPECT_EQ(t->configureHeadPose(t->context, &c), ZEMB_RESULT_UNAVAILABLE);
    // Comparing addresses works only while the old table still exists, as a freed one could lend
    // its address to the new table.
    EXPECT_NE(service.tableFor(&module), t);  // a later request makes a new table
}

}  // namespace
}  // namespace zemb::extensions::v1::test
