/*
 * Checks that the session list of an endpoint follows the streams this process opens, stops and
 * releases on it, and what the list reports once the endpoint is disabled or the engine is gone.
 * The fixture starts the engine before each test, openRenderStream supplies the streams, and
 * statesOf reduces the list to states. These are compared as vectors, so their order counts too.
 */
#include "platform/audio_sessions.hpp"

#include "audio_sandbox.hpp"

#include <unistd.h>

namespace {

using namespace platform;

class AudioSessionsTest : public AudioSandboxTest {
protected:
    void SetUp() override {
        AudioSandboxTest::SetUp();
        startEngine();
    }
    // Works only while the endpoint can be listed, as it expects S_OK. Every stream is opened by
    // the test itself, hence its own process id.
    std::vector<AudioSessionState> statesOf(const std::string& id) const {
        std::vector<AudioSessionInfo> sessions;
        EXPECT_EQ(enumerateAudioSessions(endpoint(id), sessions), S_OK);
        std::vector<AudioSessionState> states;
        for (const auto& session : sessions) {
            EXPECT_EQ(session.processId, static_cast<std::uint32_t>(::getpid()));
            EXPECT_EQ(session.displayName, "");
            states.push_back(session.state);
        }
        return states;
    }
};

TEST_F(AudioSessionsTest, EachOpenStreamIsASessionOfItsEndpointWithItsState) {
    AudioStreamEvent firstEvent, secondEvent, otherEvent;
    auto first = openRenderStream(renderId(), firstEvent);
    auto second = openRenderStream(renderId(), secondEvent);
    auto other = openRenderStream(secondRenderId(), otherEvent);
    ASSERT_TRUE(first && second && other);
    ASSERT_EQ(second->stop(), S_OK);

    // The steps build on each other: each change starts from the streams the step before left, so
    // they cannot be reordered.
    struct Step {
        const char* name;
        std::function<void()> change;
        std::vector<AudioSessionState> render, secondRender, capture;
    };
    const std::vector<Step> steps{
        {"opened", [] {}, {AudioSessionStateActive, AudioSessionStateInactive}, {AudioSessionStateActive}, {}},
        {"started and stopped",
         [&] {
             ASSERT_EQ(first->stop(), S_OK);
             ASSERT_EQ(second->start(), S_OK);
         },
         {AudioSessionStateInactive, AudioSessionStateActive},
         {AudioSessionStateActive},
         {}},
        {"released", [&] { first.reset(); }, {AudioSessionStateActive}, {AudioSessionStateActive}, {}},
        {"all released",
         [&] {
             second.reset();
             other.reset();
         },
         {},
         {},
         {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // A failed ASSERT inside the change leaves only that lambda; the comparisons below still
        // run.
        step.change();
        EXPECT_EQ(statesOf(renderId()), step.render);
        EXPECT_EQ(statesOf(secondRenderId()), step.secondRender);
        EXPECT_EQ(statesOf(captureId()), step.capture);
    }
}

TEST_F(AudioSessionsTest, AStreamEndedByADisabledEndpointIsExpiredOnceTheEndpointReturns) {
    AudioStreamEvent event;
    auto client = openRenderStream(renderId(), event);
    ASSERT_TRUE(client);
    ASSERT_TRUE(setAudioEndpointState(renderId(), DEVICE_STATE_DISABLED));
    ASSERT_TRUE(event.wait(20'000));  // the engine signals the stream when it ends it
    std::vector<AudioSessionInfo> sessions;
    // Called directly because statesOf would count this error as a failure.
    EXPECT_EQ(enumerateAudioSessions(endpoint(renderId()), sessions), AUDCLNT_E_DEVICE_INVALIDATED);

    ASSERT_TRUE(setAudioEndpointState(renderId(), DEVICE_STATE_ACTIVE));
    // The client is still held, so its session stays listed as expired; a released stream would
    // vanish from the list.
    EXPECT_EQ(statesOf(renderId()), std::vector{AudioSessionStateExpired});

    engine_.reset();
    EXPECT_EQ(enumerateAudioSessions(endpoint(renderId()), sessions), AUDCLNT_E_SERVICE_NOT_RUNNING);
    EXPECT_TRUE(sessions.empty());
}

}  // namespace
