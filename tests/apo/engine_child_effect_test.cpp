// A vendor effect already in the slot (the test gain effect) hosted as the object's child: the
// output carries the child's gain and the equalizer, the child got the engine's record naming its
// own class, and its format answers are the object's.
#include "apo_sandbox.hpp"
#include "apo_test_objects.hpp"
#include "tallomir/windows/apo-runtime/child_apo_host.hpp"
#include "tallomir/windows/endpoint_plan_store.hpp"

#include <cstring>

namespace {

using namespace platform;
using tallomir::windows::ClassId;

ClassId classIdOf(const com::GUID& guid) {
    ClassId id;
    std::memcpy(id.data(), &guid, id.size());
    return id;
}

using ApoChildEngineTest = ApoSandboxTest;

TEST_F(ApoChildEngineTest, TheEndpointPlansChildIsHeardWithTheEqualizerAndAnswersTheFormatQuestions) {
    createRuntimeFile(renderId());
    ASSERT_EQ(tallomir::windows::writeEndpointPlan(
                  renderId(), tallomir::windows::makeEndpointPlan(renderId(), 7, classIdOf(kGainEffectClass))),
              tallomir::windows::PlanStoreStatus::Done);
    const auto block = equalizerBlock({{zemb::EQFilterType::Peaking, 1000.0f, 6.0f, 1.41f, true}}, -3.0f, 0);
    ASSERT_NE(publish(block), 0u);
    placeSlot(renderId(), 7, REG_SZ, {kEndpointEffectText});
    startEngine();
    AudioStreamEvent event;
    auto client = openRenderStream(renderId(), event);
    ASSERT_TRUE(client);
    const auto played = sine(4800, 2, 997.0, 0.5f);
    writeFrames(*client, played.data(), 4800, 8);
    engine_->step(10);

    // The child halves first, then the equalizer runs on what it left.
    std::vector<float> halved(played.size());
    for (std::size_t i = 0; i < played.size(); ++i) halved[i] = played[i] * 0.5f;
    EXPECT_LT(largestDifference(sinkOf(renderId()).samples, offlineRun(block, halved)), 1e-5);
    EXPECT_EQ(witness_->processCalls.load(), 10u);
    EXPECT_EQ(witness_->initializeSize, sizeof(com::APOInitSystemEffects2));
    EXPECT_TRUE(witness_->recordClassMatches);  // the record names the child's class, not ours
    EXPECT_EQ(witness_->locks, 1u);
    EXPECT_EQ(witness_->lockedFrames, 480u);

    // The child refuses the mix format now: the object's format answer is the child's.
    setFault_(gain_effect::Fault::InputFormat);
    client.reset();
    engine_.reset();
    EXPECT_EQ(witness_->unlocks, 1u);
    startEngine();
    auto second = openRenderStream(renderId(), event);
    EXPECT_TRUE(engine_->loadedEffects(renderId()).empty());
    EXPECT_NE(engineLog().find("IsInputFormatSupported " + kEndpointEffectText + " 0x88890008"), std::string::npos)
        << engineLog();
}

// The host's own rules, with the bridge that creates real children.
TEST_F(ApoChildEngineTest, TheHostRefusesItsOwnClassShortRecordsAndProcessingBeforeALock) {
    const ClassId own = classIdOf(tallomir::apo::kEndpointEffectClass);
    const ClassId child = classIdOf(kGainEffectClass);
    tallomir::apo::ChildApoHost host;
    EXPECT_TRUE(host.configure({}, own, 0, nullptr));  // no child
    EXPECT_FALSE(host.configured());
    EXPECT_EQ(host.isInputFormatSupported(nullptr, nullptr, nullptr), S_OK);
    EXPECT_TRUE(host.lockForProcess(0, nullptr, 0, nullptr));

    EXPECT_FALSE(host.configure(own, own, 0, nullptr));
    EXPECT_EQ(host.error(), tallomir::apo::ChildApoHost::OwnClass);
    EXPECT_EQ(host.state(), tallomir::apo::ChildApoHost::Failed);

    platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    std::uint8_t shortRecord[19] = {19};
    EXPECT_FALSE(host.configure(child, own, sizeof shortRecord, shortRecord));
    EXPECT_EQ(host.error(), tallomir::apo::ChildApoHost::InitializeFailed);
    com::APOInitBaseStruct base{40, kGainEffectClass};  // its own size beyond the data
    EXPECT_FALSE(host.configure(child, own, sizeof base, reinterpret_cast<std::uint8_t*>(&base)));
    EXPECT_EQ(host.error(), tallomir::apo::ChildApoHost::InitializeFailed);

    base.cbSize = sizeof base;
    ASSERT_TRUE(host.configure(child, own, sizeof base, reinterpret_cast<std::uint8_t*>(&base)));
    EXPECT_EQ(host.state(), tallomir::apo::ChildApoHost::Initialized);
    host.process(0, nullptr, 0, nullptr);  // before the lock
    EXPECT_EQ(host.error(), tallomir::apo::ChildApoHost::ProcessOutOfState);
    EXPECT_EQ(host.state(), tallomir::apo::ChildApoHost::Failed);
    EXPECT_EQ(host.isOutputFormatSupported(nullptr, nullptr, nullptr), static_cast<HRESULT>(0xFFFFFFFFu));
    host.detach();
    EXPECT_EQ(host.state(), tallomir::apo::ChildApoHost::None);
}

}  // namespace
