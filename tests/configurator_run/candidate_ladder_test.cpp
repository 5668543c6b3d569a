// The candidate ladder and the mutation plan: which places an endpoint offers in which order, and
// the exact slot value each place needs, refused when the slot changed since.
#include "tallomir/windows/endpoint_autoconfig/candidate_ladder.hpp"
#include "tallomir/windows/endpoint_autoconfig/mutation_plan.hpp"

#include "scripted_platform.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zemb::test;

namespace {

// Keeps the ladder's order, so comparing the result with an expected list checks the ranking as
// well as which candidates exist.
std::vector<std::string> ids(const EndpointClassification& classification) {
    std::vector<std::string> out;
    for (const auto& candidate : classification.candidates) out.push_back(candidate.id);
    return out;
}

// Entry i belongs to the same candidate as entry i of ids().
std::vector<std::string> reasons(const EndpointClassification& classification) {
    std::vector<std::string> out;
    for (const auto& candidate : classification.candidates) out.push_back(candidate.selectionReason);
    return out;
}

// One row of the ladder table. The machine step changes a default platform, ids and reasons run in
// parallel in ladder order, and notes lists what the classifier says about slots it passed over.
// Rows are filled by position, so a new field has to go at the end or every row shifts.
struct LadderCase {
    const char* name;
    std::function<void(ScriptedPlatform&)> machine;
    std::vector<std::string> ids;
    std::vector<std::string> reasons;
    std::vector<std::string> notes;
};

// An untouched render endpoint is tried in the order EFX, SFX, MFX, GFX. One vendor class in a
// legacy slot narrows that to a single "-child" candidate on the same slot, and two classes there
// leave the ladder empty with only a note to explain it.
TEST(CandidateLadder, ShapesOfEndpoints) {
    const std::vector<LadderCase> cases = {
        {"render, every slot empty", [](ScriptedPlatform&) {},
         {"efx-single", "sfx-single", "mfx-single", "gfx-single"},
         {"device-modern-render", "fallback-sfx", "fallback-mfx", "fallback-gfx"}, {}},
        {"Bluetooth render starts at the mode stage", [](ScriptedPlatform& p) { p.bluetooth = true; },
         {"mfx-single", "efx-single", "sfx-single", "gfx-single"},
         {"device-combined-bluetooth", "fallback-efx", "fallback-sfx", "fallback-gfx"}, {}},
        {"capture ends with the legacy fallback", [](ScriptedPlatform& p) { p.direction = EndpointDirection::Capture; },
         {"sfx-single", "mfx-single", "lfx-single"},
         {"device-modern-capture", "fallback-mfx", "fallback-legacy-capture"}, {}},
        {"legacy render with one vendor class wraps it",
         [](ScriptedPlatform& p) { p.setSlot(kSlotGFX, {kVendorA}); }, {"gfx-single-child"}, {"device-legacy-render"}, {}},
        {"legacy capture", [](ScriptedPlatform& p) {
             p.direction = EndpointDirection::Capture;
             p.setSlot(kSlotLFX, {kVendorA});
         },
         {"lfx-single-child"}, {"device-legacy-capture"}, {}},
        {"two vendor classes in one legacy slot give no candidate",
         [](ScriptedPlatform& p) { p.setSlot(kSlotGFX, {kVendorA, kVendorB}); }, {}, {},
         {"GFX: single slot contains multiple vendor CLSIDs"}},
        {"build 17133 offers no composite slot", [](ScriptedPlatform& p) {
             // One build below the boundary: the vendor class in the composite slot has no effect,
             // and the ladder equals that of an empty machine.
             p.windowsBuild = 17133;
             p.setSlot(kSlotCEFX, {kVendorA});
         },
         {"efx-single", "sfx-single", "mfx-single", "gfx-single"},
         {"device-modern-render", "fallback-sfx", "fallback-mfx", "fallback-gfx"}, {}},
        {"build 17134 offers the used composite slot first", [](ScriptedPlatform& p) {
             // Same slot content as the row before, one build later. The composite candidate goes
             // ahead of efx-single, and both carry the device reason.
             p.windowsBuild = 17134;
             p.setSlot(kSlotCEFX, {kVendorA});
         },
         {"efx-composite", "efx-single", "sfx-single", "mfx-single", "gfx-single"},
         {"device-modern-render", "device-modern-render", "fallback-sfx", "fallback-mfx", "fallback-gfx"}, {}},
        {"a modern single slot with two vendor classes is skipped with a note", [](ScriptedPlatform& p) {
             // Unlike the legacy GFX slot with two classes, only the EFX rung drops out here. The
             // remaining rungs keep their fallback reasons, so sfx-single is not promoted to
             // device-modern-render when it becomes first.
             p.setSlot(kSlotEFX, {kVendorA, kVendorB});
         },
         {"sfx-single", "mfx-single", "gfx-single"}, {"fallback-sfx", "fallback-mfx", "fallback-gfx"},
         {"EFX: single slot contains multiple vendor CLSIDs"}},
    };
    for (const LadderCase& row : cases) {
        SCOPED_TRACE(row.name);
        // A fresh platform for each row keeps slots, build and direction set by one row from
        // leaking into the next.
        ScriptedPlatform platform;
        row.machine(platform);
        const EndpointClassification classification = classifyEndpoint(platform.inspect());
        EXPECT_EQ(ids(classification), row.ids);
        EXPECT_EQ(reasons(classification), row.reasons);
        EXPECT_EQ(classification.notes, row.notes);
    }
}

TEST(CandidateLadder, CandidateRecordsCarryStageClassAndChild) {
    ScriptedPlatform platform;
    platform.direction = EndpointDirection::Capture;
    platform.setSlot(kSlotLFX, {kVendorA});
    // The candidate is copied out of the classification, and at() throws on a ladder that is too
    // short, which fails the test instead of reading past the end.
    const EndpointCandidate lfx = classifyEndpoint(platform.inspect()).candidates.at(0);
    // The legacy LFX slot is filed under the SFX stage, so stage alone cannot tell the two apart.
    // The stage text still has to read LFX.
    EXPECT_EQ(lfx.stage, ProcessingStage::SFX);
    EXPECT_EQ(lfx.classIndex, 2);
    EXPECT_EQ(lfx.childClassId, kVendorA);
    EXPECT_EQ(candidateStageText(lfx), "LFX");

    // Back to a default render endpoint, dropping the capture direction and the LFX class. MFX is
    // then the third rung, index 2.
    platform = ScriptedPlatform{};
    const EndpointCandidate mfx = classifyEndpoint(platform.inspect()).candidates.at(2);
    EXPECT_EQ(mfx.id, "mfx-single");
    EXPECT_EQ(mfx.classIndex, 1);
    EXPECT_EQ(candidateStageText(mfx), "MFX");
}

TEST(CandidateLadder, RememberedPlacementOnlyForTheSameDriverAndBuild) {
    ScriptedPlatform platform;
    const EndpointInspection inspection = platform.inspect();
    // Slot, build and driver all match, so MFX moves from third place to the front while EFX, SFX
    // and GFX keep their relative order.
    const RememberedPlacement same{kSlotMFX, platform.windowsBuild, platform.driverIdentity};
    EXPECT_EQ(ids(classifyEndpointWithPlacement(inspection, same)),
              (std::vector<std::string>{"mfx-single", "efx-single", "sfx-single", "gfx-single"}));
    EXPECT_EQ(classifyEndpointWithPlacement(inspection, same).candidates[0].selectionReason, "remembered-verified");

    // Each row spoils one condition. A build of 0 is not a wildcard, and a slot without a
    // candidate does not add one.
    const std::vector<RememberedPlacement> ignored = {
        {kSlotMFX, platform.windowsBuild, "driver-2"},
        {kSlotMFX, 0, platform.driverIdentity},
        {kSlotMFX, 22000, platform.driverIdentity},
        {kSlotCEFX, platform.windowsBuild, platform.driverIdentity},  // no candidate on that slot
        {kSlotEFX, platform.windowsBuild, platform.driverIdentity},   // already first: keeps its reason
    };
    for (const RememberedPlacement& remembered : ignored) {
        const EndpointClassification classification = classifyEndpointWithPlacement(inspection, remembered);
        // The reasons matter for the EFX row: its order would be the same either way, and only a
        // changed reason would show that the placement had been applied.
        EXPECT_EQ(reasons(classification), reasons(classifyEndpoint(inspection)));
        EXPECT_EQ(ids(classification), ids(classifyEndpoint(inspection)));
    }
}

// ---- The mutation plan ------------------------------------------------------------------------

std::vector<std::uint8_t> utf16z(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    // Widens each character to a little-endian UTF-16 unit by adding a zero byte, which is right
    // for ASCII only. "X1" becomes 58 00 31 00 00 00.
    for (char c : text) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c), 0});
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

TEST(MutationPlan, EncodesSingleAndCompositeValues) {
    const EncodedSlotValue single = encodeSlotValue(false, {"X1"});
    EXPECT_TRUE(single.valid);
    EXPECT_EQ(single.type, kRegSz);
    EXPECT_EQ(single.bytes, utf16z("X1"));

    // A REG_MULTI_SZ value ends each string with a null and the list with one more: X and Y give
    // 58 00 00 00 59 00 00 00 00 00, ten bytes.
    const EncodedSlotValue list = encodeSlotValue(true, {"X", "Y"});
    std::vector<std::uint8_t> expected = utf16z("X");
    const auto y = utf16z("Y");
    expected.insert(expected.end(), y.begin(), y.end());
    expected.insert(expected.end(), {0, 0});
    EXPECT_EQ(list.type, kRegMultiSz);
    EXPECT_EQ(list.bytes, expected);

    EXPECT_FALSE(encodeSlotValue(false, {"X", "Y"}).valid);
    EXPECT_FALSE(encodeSlotValue(true, {}).valid);
    // An empty string inside the list would read as the list's end and hide whatever follows it.
    EXPECT_FALSE(encodeSlotValue(true, {"X", ""}).valid);
    // The two bytes after K are one non-ASCII character in UTF-8. Such text is refused, not
    // converted.
    EXPECT_FALSE(encodeSlotValue(false, {"K\xc3\xb6"}).valid);
}

TEST(MutationPlan, RefusesCandidatesTheSlotNoLongerFits) {
    ScriptedPlatform before;
    before.setSlot(kSlotEFX, {kVendorA});
    before.setSlot(kSlotCEFX, {kVendorA, kVendorB});
    const EndpointClassification ladder = classifyEndpoint(before.inspect());
    const EndpointCandidate composite = ladder.candidates.at(0);
    const EndpointCandidate child = ladder.candidates.at(1);
    // The refusals below mean something only if these are the intended candidates, so a different
    // ladder stops the test here.
    ASSERT_EQ(composite.id, "efx-composite");
    ASSERT_EQ(child.id, "efx-single-child");
    // Baseline: both plans are valid while the slots are unchanged, so the later refusals come
    // from the changes made to them.
    EXPECT_TRUE(planCandidateMutation(before.inspect(), composite, kOwnClasses).valid);
    EXPECT_TRUE(planCandidateMutation(before.inspect(), child, kOwnClasses).valid);

    ScriptedPlatform after = before;
    after.setSlot(kSlotEFX, {kVendorB});               // another vendor class now
    after.setSlot(kSlotCEFX, {kVendorB, kVendorA});    // same classes, other order
    EXPECT_FALSE(planCandidateMutation(after.inspect(), child, kOwnClasses).valid);
    EXPECT_FALSE(planCandidateMutation(after.inspect(), composite, kOwnClasses).valid);
    // The wrapped class A is still present, but the slot now holds a second class as well, and the
    // plan is refused.
    after.setSlot(kSlotEFX, {kVendorA, kVendorB});
    EXPECT_FALSE(planCandidateMutation(after.inspect(), child, kOwnClasses).valid);

    // The candidate still comes from the EFX slot, but its stage now says MFX; a record that
    // contradicts itself is refused even on an unchanged machine.
    EndpointCandidate wrongStage = child;
    wrongStage.stage = ProcessingStage::MFX;
    EXPECT_FALSE(planCandidateMutation(before.inspect(), wrongStage, kOwnClasses).valid);
    EXPECT_FALSE(planCandidateMutation(before.inspect(), child, {"", "", ""}).valid);
}

TEST(MutationPlan, OursMovesToTheEndOfACompositeListOnce) {
    ScriptedPlatform platform;
    // Our class already sits between the two vendor classes. The plan must take it out and append
    // it, giving A, B, ours, without listing it twice or reordering the vendors.
    platform.setSlot(kSlotCEFX, {kVendorA, kOwnClasses[0], kVendorB});
    const EndpointInspection inspection = platform.inspect();
    const EndpointCandidate composite = classifyEndpoint(inspection).candidates.at(0);
    const EndpointMutationPlan plan = planCandidateMutation(inspection, composite, kOwnClasses);
    ASSERT_TRUE(plan.valid);
    ASSERT_EQ(plan.mutations.size(), 1u);
    EXPECT_EQ(plan.mutations[0].desiredClassIds, (std::vector<std::string>{kVendorA, kVendorB, kOwnClasses[0]}));
    // The plan also carries the slot's raw bytes as they were found, not a re-encoded form of the
    // class list.
    EXPECT_EQ(plan.mutations[0].currentBytes, platform.machine.values.at(EndpointValueKind::CEFX).data);
}

TEST(MutationPlan, StillAppliedOnlyByteForByte) {
    ScriptedPlatform platform;
    const EndpointCandidate efx = classifyEndpoint(platform.inspect()).candidates.at(0);
    const EndpointMutationPlan plan = planCandidateMutation(platform.inspect(), efx, kOwnClasses);
    // Making a plan writes nothing: the slot is still empty, so the plan does not count as applied
    // until the class is put there by hand.
    EXPECT_FALSE(planStillApplied(platform.inspect(), plan));
    platform.setSlot(kSlotEFX, {kOwnClasses[0]});
    EXPECT_TRUE(planStillApplied(platform.inspect(), plan));

    platform.machine.values[EndpointValueKind::EFX] = slotValue({kOwnClasses[0]}, true);  // same text, REG_MULTI_SZ
    EXPECT_FALSE(planStillApplied(platform.inspect(), plan));
    // Restores the matching slot first, so the refusal below can only come from the DisableSysFx
    // value.
    platform.setSlot(kSlotEFX, {kOwnClasses[0]});
    platform.machine.values[EndpointValueKind::DisableSysFx] = dwordRegistryValue(1);
    EXPECT_FALSE(planStillApplied(platform.inspect(), plan));
}

}  // namespace
