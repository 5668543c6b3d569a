// The audio-service restart against the service manager stand-in with short pending times.
#include "tallomir/windows/endpoint_platform/audio_service_restart.hpp"

#include "configurator_fixtures.hpp"
#include "tallomir/windows/auto_config_result.hpp"
#include "platform/audio_endpoints.hpp"
#include "platform/process.hpp"
#include "platform/process_facts.hpp"
#include "platform/services.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace tallomir::windows;
using nlohmann::json;

namespace {

// Runs the audio engine restart in two ways: through the Win32 activation platform on services
// installed from JSON descriptions, and through a scripted platform whose call log shows the order
// of the steps. The first way uses the endpoint registered in SetUp and the short limits from
// fast(), then reads the service states back to see what the run left behind. The elevation token
// is an environment variable, so services can be installed under one token and restarted under
// another. One further test looks only at how running engine processes are listed.
json service(const char* name, const char* state, json dependencies = json::array(), int busyStops = 0) {
    return {{"name", name},          {"state", state},          {"dependencies", std::move(dependencies)},
            {"stopPendingMs", 30}, {"startPendingMs", 30}, {"busyStops", busyStops}};
}

class AudioServiceRestartTest : public zemb::test::ConfiguratorRootTest {
protected:
    // The id the platform gave the endpoint added in SetUp; the table uses it wherever the
    // endpoint is meant to come back.
    std::string endpointId;
    void SetUp() override {
        // Overriding SetUp replaces the base version, so it has to be called here, before the
        // endpoint is added.
        ConfiguratorRootTest::SetUp();
        auto endpoint = platform::addAudioEndpoint({"{11111111-2222-3333-4444-555555555555}", platform::eRender, "Speakers"});
        ASSERT_TRUE(endpoint);
        endpointId = endpoint->id();
    }
    // A failed query gives 0, which is no service state, so a service that is not there cannot
    // pass for a running or a stopped one.
    static std::uint32_t state(const char* name) {
        auto status = platform::queryServiceStatus(name);
        return status ? status->currentState : 0;
    }
};

// Limits for the waits, kept short because the row with an unknown endpoint has to run until one
// expires. A service takes 30 ms to stop or start, well within the larger limits.
ActivationTimings fast() { return {2000, 2000, 300, 5}; }

}  // namespace

TEST_F(AudioServiceRestartTest, RestartTable) {
    struct Case {
        const char* name;
        json services;
        bool fullRestart;
        // When false, the restart is given an id that no endpoint has, so the wait for its return
        // must time out.
        bool knownEndpoint;
        const char* token;
        ActivationFailure failure;
        std::uint32_t midiAfter;  // 0: no such service
    };
    // The braces become a one-element JSON array, the form the dependencies field has in each
    // service.
    const json dependent = service("TallomirDependent", "running", {"Audiosrv"});
    // Two rows fail at a step one might not expect. Without Audiosrv it is the start that is
    // rejected, not the stop, while a user token already fails at the stop. An audio service that
    // was stopped beforehand is no failure: the run succeeds and leaves it running.
    const Case cases[] = {
        {"plain", json::array({service("Audiosrv", "running", {"AudioEndpointBuilder"}),
                               service("AudioEndpointBuilder", "running")}),
         false, true, "admin-elevated", ActivationFailure::Ok, 0},
        {"busy three times",
         json::array({service("Audiosrv", "running", {"AudioEndpointBuilder"}, 3),
                      service("AudioEndpointBuilder", "running")}),
         false, true, "admin-elevated", ActivationFailure::Ok, 0},
        {"not active", json::array({service("Audiosrv", "stopped", {"AudioEndpointBuilder"}),
                                    service("AudioEndpointBuilder", "running")}),
         false, true, "admin-elevated", ActivationFailure::Ok, 0},
        {"with a running dependent", json::array({service("Audiosrv", "running", {"AudioEndpointBuilder"}),
                                                  service("AudioEndpointBuilder", "running"), dependent}),
         false, true, "admin-elevated", ActivationFailure::Ok, 0},
        {"full, midisrv absent", json::array({service("Audiosrv", "running", {"AudioEndpointBuilder"}),
                                              service("AudioEndpointBuilder", "running")}),
         true, true, "admin-elevated", ActivationFailure::Ok, 0},
        {"full, midisrv stopped stays stopped",
         json::array({service("Audiosrv", "running", {"AudioEndpointBuilder"}),
                      service("AudioEndpointBuilder", "running"), service("midisrv", "stopped")}),
         true, true, "admin-elevated", ActivationFailure::Ok, platform::SERVICE_STOPPED},
        {"full, midisrv running comes back",
         json::array({service("Audiosrv", "running", {"AudioEndpointBuilder"}),
                      service("AudioEndpointBuilder", "running"), service("midisrv", "running")}),
         true, true, "admin-elevated", ActivationFailure::Ok, platform::SERVICE_RUNNING},
        {"endpoint not back in time", json::array({service("Audiosrv", "running", {"AudioEndpointBuilder"}),
                                                   service("AudioEndpointBuilder", "running")}),
         false, false, "admin-elevated", ActivationFailure::EndpointTimeout, 0},
        {"not elevated", json::array({service("Audiosrv", "running", {"AudioEndpointBuilder"}),
                                      service("AudioEndpointBuilder", "running")}),
         false, true, "user", ActivationFailure::ServiceStopRejected, 0},
        {"no audio service", json::array({service("AudioEndpointBuilder", "running")}), false, true,
         "admin-elevated", ActivationFailure::ServiceStartRejected, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Services are installed under the elevated token, whatever the previous row left behind;
        // the "user" row is followed by another one. The row's own token takes effect just for the
        // restart.
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        ASSERT_TRUE(platform::installServices(c.services));
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", c.token);
        int released = 0;
        Win32EndpointActivationPlatform activation([&] { ++released; });
        const auto id = c.knownEndpoint ? endpointId : std::string("{0.0.0.00000000}.{00000000-0000-0000-0000-000000000009}");
        const auto result = restartAudioEngine(activation, id, {}, fast(), c.fullRestart);
        // By name, so that a failure says which step ended the run.
        EXPECT_EQ(activationFailureName(static_cast<std::uint8_t>(result.failure)),
                  activationFailureName(static_cast<std::uint8_t>(c.failure)));
        EXPECT_EQ(result.succeeded, c.failure == ActivationFailure::Ok);
        // One release in each row, the rejected stop included, so the resources are let go before
        // the outcome of the stop is known.
        EXPECT_EQ(released, 1);
        if (result.succeeded) {
            EXPECT_TRUE(result.processesBeforeStop.succeeded);
            EXPECT_GT(result.servicesStoppedAt, 0u);
        } else {
            // A failed run reports no stop time, and that includes the row where only the
            // endpoint's return timed out.
            EXPECT_EQ(result.servicesStoppedAt, 0u);
        }
        // Leaves out the row without Audiosrv, whose state could not be running, and the row whose
        // token may not control services.
        if (c.services.size() > 1 && std::string(c.token) != "user") {
            // Whatever happened, the services are left running.
            EXPECT_EQ(state("Audiosrv"), platform::SERVICE_RUNNING);
            EXPECT_EQ(state("AudioEndpointBuilder"), platform::SERVICE_RUNNING);
        }
        // The midisrv rows also have three services, so the name decides. The size must be tested
        // first: indexing a constant JSON array beyond its end is undefined.
        if (c.services.size() == 3 && c.services[2]["name"] == "TallomirDependent") {
            EXPECT_EQ(state("TallomirDependent"), platform::SERVICE_RUNNING);
        }
        // 0 skips the check for rows without midisrv. SERVICE_STOPPED is not 0, so the row where
        // the service must stay stopped is still checked.
        if (c.midiAfter) {
            EXPECT_EQ(state("midisrv"), c.midiAfter);
        }
    }
}

TEST_F(AudioServiceRestartTest, RefusesBeforeTouchingAnything) {
    ASSERT_TRUE(platform::installServices(json::array({service("Audiosrv", "running")})));
    int released = 0;
    Win32EndpointActivationPlatform activation([&] { ++released; });
    auto zeroPoll = fast();
    // An interval of 0 would let a wait loop poll without any time passing between its looks.
    zeroPoll.pollMs = 0;
    EXPECT_EQ(restartAudioEngine(activation, "", {}, fast(), false).failure, ActivationFailure::PlatformFailure);
    EXPECT_EQ(restartAudioEngine(activation, endpointId, {}, zeroPoll, false).failure,
              ActivationFailure::PlatformFailure);
    // The callback asks for cancellation from its first call, so the run must end before its first
    // step.
    EXPECT_EQ(restartAudioEngine(activation, endpointId, [] { return true; }, fast(), false).failure,
              ActivationFailure::Cancelled);
    // No release after three refusals: the arguments and the cancellation are looked at before the
    // endpoint's resources are given up.
    EXPECT_EQ(released, 0);
    EXPECT_EQ(state("Audiosrv"), platform::SERVICE_RUNNING);
}

// Engines of other sessions come and go: one that ends between the listing and the reading of
// its creation time is left out instead of making the whole list unusable.
TEST_F(AudioServiceRestartTest, AnEngineThatEndsWhileListedIsLeftOut) {
    const auto program = path("audiodg.exe");
    // A copy of sleep under the engine's file name is listed as an engine and stays alive until
    // the test ends it, for up to 60 seconds.
    std::filesystem::copy_file("/usr/bin/sleep", program);
    auto engine = platform::spawnProcess({.program = program, .arguments = {"60"}});
    ASSERT_TRUE(engine);
    const auto pid = engine->pid();
    // Compares the process id alone, since the creation time can no longer be read once the
    // process has ended.
    auto listed = [&](const AudioProcessSnapshot& snapshot) {
        return std::ranges::any_of(snapshot.processes, [&](const AudioProcess& p) { return p.processId == pid; });
    };
    Win32EndpointActivationPlatform activation;
    const auto running = activation.audioEngineProcesses();
    EXPECT_TRUE(running.succeeded);
    // An engine is identified by id and creation time together, because the system can give an old
    // id to a new process.
    EXPECT_TRUE(std::ranges::find(running.processes, AudioProcess{pid, *platform::processCreationTime(pid)}) !=
                running.processes.end());

    activation.setBeforeReadingEngineProcess([&](std::uint32_t listedPid) {
        // The hook can run for other engines on the machine and again for this one, so it acts
        // once and for this id only.
        if (listedPid != pid || engine->exitStatus()) return;
        ASSERT_TRUE(engine->kill());
        // Waiting here makes sure the process is gone before the listing goes on to read its
        // creation time.
        ASSERT_TRUE(engine->waitForExit());
    });
    const auto afterItEnded = activation.audioEngineProcesses();
    EXPECT_TRUE(engine->exitStatus()) << "the engine was listed and ended before it was read";
    EXPECT_TRUE(afterItEnded.succeeded);
    EXPECT_FALSE(listed(afterItEnded));
    if (!engine->exitStatus()) (void)engine->kill();
}

// A plain stop that fails brings the services back and is tried once more as a full restart.
TEST(AudioServiceRestartOrder, FailedPlainStopEscalatesToAFullRestart) {
    // Time moves only when the restart sleeps, so its waits cost no real time. The plain stop
    // fails and leaves the state at Running, while the full stop and both starts succeed.
    struct Scripted : IEndpointActivationPlatform {
        std::vector<std::string> calls;
        AudioServicesState current = AudioServicesState::Running;
        std::uint64_t now = 0;
        std::uint64_t monotonicMilliseconds() override { return now; }
        void sleepMilliseconds(std::uint32_t ms) override { now += ms; }
        void releaseEndpointResources() override { calls.push_back("release"); }
        ServiceControlResult stopAudioServices(bool full) override {
            calls.push_back(full ? "stop full" : "stop");
            if (!full) return ServiceControlResult::Failed;
            current = AudioServicesState::Stopped;
            return ServiceControlResult::Changed;
        }
        AudioServicesState audioServicesState() override { return current; }
        ServiceControlResult startAudioServices(bool full) override {
            calls.push_back(full ? "start full" : "start");
            current = AudioServicesState::Running;
            return ServiceControlResult::Changed;
        }
        bool endpointPresent(std::string_view) override { return true; }
        AudioProcessSnapshot audioEngineProcesses() override { return {true, {{7, 100}}}; }
        std::uint64_t systemTimeFileTime() override { return 1234; }
    } scripted;
    // The last argument asks for a plain restart, so the full one in the log is the function's own
    // decision.
    const auto result = restartAudioEngine(scripted, "id", {}, fast(), false);
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.servicesStoppedAt, 1234u);
    EXPECT_EQ(result.processesBeforeStop.processes, (std::vector<AudioProcess>{{7, 100}}));
    // The resources are released once for both attempts. The plain start is called although the
    // state still reads Running, since a failed stop may have taken down part of the services.
    EXPECT_EQ(scripted.calls, (std::vector<std::string>{"release", "stop", "start", "stop full", "start full"}));
}
