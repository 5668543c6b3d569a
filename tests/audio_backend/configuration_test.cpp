/*
 * Runs the backend's configure, batch and detach calls against a scripted configurator in a
 * sandbox machine, and the configurator runner against an in-memory platform. A sandbox test
 * prepares an endpoint's registry values and files, writes a script that fixes what the next run
 * answers, calls the backend, then compares the status and the logged argument lists. Script, log
 * and elevation answers are files, so a script has to be written before the call it is meant for.
 * The runner tests put a queue of progress texts in place of processes, files and waiting.
 */
#include "audio_backend/configurator_location.hpp"
#include "audio_backend/configurator_runner.hpp"
#include "audio_backend/endpoint_readiness.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include "backend_sandbox.hpp"
#include "platform/process.hpp"
#include "tallomir/windows/endpoint_plan_store.hpp"
#include "tallomir/windows/load_report.hpp"
#include "tallomir/windows/processing_modes.hpp"

#include <string_view>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace zemb {
namespace {

namespace tw = tallomir::windows;
using nlohmann::json;

// The value name is this prefix followed by the number of the effect slot, so the modes of slot 5
// stand in the value ending in ",5".
constexpr const char* kModePrefix = "{d3993a3f-99c2-4402-b5ec-a92a0367664b},";
// An inspection has to find this list in full: with the last of the five dropped, modesComplete
// turns false.
const std::vector<std::string> kAllCaptureModes = {
    "{C18E2F7E-933D-4965-B7D1-1EEF228D2AF3}", "{98951333-B9CD-48B1-A0A3-FF40682D73F7}",
    "{FC1CFC9B-B9D6-4CFA-B5E0-4BB2166878B2}", "{4780004E-7133-41D8-8C74-660DADD2C0EE}",
    "{28941CBA-3BE6-4A78-9A76-30FD91559B64}"};

// A backend whose elevated copy of "the program" is the scripted configurator.
class ScriptedBackend : public WindowsAPOBackend {
public:
    using WindowsAPOBackend::WindowsAPOBackend;
    bool elevated = false;

protected:
    // The backend relaunches the path it gets here, so without this override it would start the
    // test executable instead of the scripted configurator.
    std::filesystem::path selfExecutablePath() override { return SCRIPTED_CONFIGURATOR; }
    bool isProcessElevated() override { return elevated; }
};

// Adds a runnable configurator, a private temporary folder and a process posing as the audio
// engine to the sandbox. All of it lives in folders the base class creates and removes, so it is
// set up after the base and taken down before it.
class ConfigurationTest : public test::BackendSandboxTest {
protected:
    void SetUp() override {
        BackendSandboxTest::SetUp();
        savedTemp_ = platform::environmentVariable("TMPDIR");
        // The folder has to exist before TMPDIR names it. Temporary files of a run then land where
        // leftoverTemporaryFiles() looks, and those of other programs are not counted.
        std::filesystem::create_directories(temporaryFolder());
        platform::setEnvironmentVariable("TMPDIR", temporaryFolder().string());
        // The base has already put a short text under this name, and copy_file fails on an
        // existing target unless it is told to overwrite.
        std::filesystem::copy_file(SCRIPTED_CONFIGURATOR, binFolder() / "TallomirEndpointConfigurator.exe",
                                   std::filesystem::copy_options::overwrite_existing);
        // Set again after the copy, so that the replaced file has the same rights the base gave
        // the earlier one.
        setSecurity(binFolder() / "TallomirEndpointConfigurator.exe", test::kTrustedSddl);
        scriptPath_ = configuratorScriptPath();
        // Even an empty script names the log, so the runs of a test that scripts nothing are
        // recorded too.
        script({});
    }
    void TearDown() override {
        // The engine runs from an image inside the temporary folder, so it has to end before the
        // base removes that folder. The pointer is null in a test that needed no engine.
        if (engine_) {
            engine_->kill();
            engine_.reset();
        }
        platform::setEnvironmentVariable("TMPDIR", savedTemp_);
        BackendSandboxTest::TearDown();
    }

    std::filesystem::path temporaryFolder() const { return temporary_->path() / "tmp"; }
    std::filesystem::path logPath() const { return temporary_->path() / "arguments.jsonl"; }

    // Replaces the whole script and adds the log path, so callers give just the answers. An empty
    // argument arrives as a null document, which nlohmann::json turns into an object at the first
    // keyed write. The log is not cleared here: runs logged under an earlier script still count.
    void script(json document) {
        document["log"] = logPath().string();
        writeFile(scriptPath_, document.dump());
    }
    // The decision holds until it is written again, so a test that goes on after "decline" has to
    // write "accept" first. A test that never calls this gets its runs accepted.
    void elevationAnswers(const std::string& decision) {
        writeFile(root() / "elevation" / "policy.json", json{{"decision", decision}}.dump());
    }
    // Gives one argument list per logged line. Before the first run there is no log, the stream
    // fails to open and the result is empty, so a count of 0 needs no special case.
    std::vector<json> loggedRuns() {
        std::vector<json> runs;
        std::ifstream in(logPath());
        for (std::string line; std::getline(in, line);) runs.push_back(json::parse(line));
        return runs;
    }
    std::size_t leftoverTemporaryFiles() {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(temporaryFolder())) {
            const std::string name = entry.path().filename().string();
            // rfind with position 0 can match at the start of the name alone, which makes this a
            // prefix test; files with other names are ignored.
            count += name.rfind("eq", 0) == 0 ? 1 : 0;
        }
        return count;
    }

    // The state file the configurator leaves after a verified attach; with the slot, the
    // registration and the runtime file prepared, the endpoint then reads active.
    json verifiedStateFile(const std::string& id) {
        return {{"endpointId", id}, {"verifiedApoLoaded", true}, {"processingTransactionVerified", true},
                {"runtimeVersion", 50}};
    }

    // A process whose image is named "audiodg.exe", standing for the audio engine that loaded
    // the object.
    platform::ProcessId audioEngine() {
        // One engine serves the whole test: later calls return the same pid, so two endpoints can
        // report the same process. The check also keeps copy_file from running twice, which would
        // throw because the image exists.
        if (!engine_) {
            const auto image = temporary_->path() / "engine" / "audiodg.exe";
            std::filesystem::create_directories(image.parent_path());
            std::filesystem::copy_file("/bin/sleep", image);
            platform::SpawnOptions options;
            options.program = image;
            // The argument of sleep is in seconds, so the process stays alive for ten minutes
            // unless TearDown ends it earlier.
            options.arguments = {"600"};
            auto child = platform::spawnProcess(options);
            // ASSERT_TRUE returns without a value and so cannot be used in a function that returns
            // a pid.
            EXPECT_TRUE(child);
            engine_ = std::make_unique<platform::ChildProcess>(std::move(*child));
        }
        return engine_->pid();
    }

    // Everything of a capture endpoint that already runs this build's object in SFX.
    void makeCaptureAlreadyActive(const std::string& id) {
        // The slot and the mode value below share the number 5; that number is what ties the list
        // of modes to this class.
        placeSlot(id, true, 5, kStreamClassId);
        auto modes = platform::registryMultiStringBytes(kAllCaptureModes);
        setFxValue(id, true, std::string(kModePrefix) + "5", platform::REG_MULTI_SZ, modes);
        registerClass(kStreamClassId, expectedLibrary());
        writeStateFile(id, verifiedStateFile(id));
        createRuntimeFile(id);
        // The inspection takes its candidate from the plan: without one the candidate id is empty
        // and the endpoint does not count as already active.
        ASSERT_EQ(tw::writeEndpointPlan(id, tw::makeEndpointPlan(id, 1, std::nullopt)), tw::PlanStoreStatus::Done);
        writeFile(tw::loadReportPath(id, kStreamClassId),
                  "endpointId=" + id + "\r\nclsid=" + kStreamClassId +
                      "\r\ncomponentVersion=W.1.3\r\nmodulePath=" + expectedLibrary().string() +
                      "\r\npid=" + std::to_string(audioEngine()) +
                      "\r\ninitialized=1\r\nruntimeMapped=1\r\nlocked=1\r\nsampleFormat=Float32\r\n"
                      "passthroughOnly=0\r\nprocessCalls=5\r\n");
    }

    std::filesystem::path scriptPath_;
    // Empty if TMPDIR was not set before the test.
    std::optional<std::string> savedTemp_;
    // Null until audioEngine() is first called.
    std::unique_ptr<platform::ChildProcess> engine_;
};

// Takes one endpoint through three answers of the elevation step. The accepted run leaves it
// verified, so the two later calls also show that a refusal or a failed start is reported as such
// and not covered up by the good state from before.
TEST_F(ConfigurationTest, ApplyAcceptedDeclinedAndFailingToStart) {
    ScriptedBackend backend;
    // Slots, registration and runtime file as an attach leaves them; the configurator's state
    // file comes with the run.
    placeSlot(renderId(), false, 15, kEndpointClassId);
    registerClass(kEndpointClassId, expectedLibrary());
    createRuntimeFile(renderId());
    // Nested pairs become JSON objects: "results" maps an endpoint id to its answer, and
    // "writeFiles" maps a path to the text that the run puts there.
    script({{"results", {{renderId(), {{"outcome", "verified"}, {"exitCode", 0}}}}},
            {"writeFiles", {{tw::endpointStateFilePath(renderId()).string(), verifiedStateFile(renderId()).dump()}}}});
    std::vector<tw::EndpointAutoConfigPhase> phases;
    const EndpointAutoConfigStatus accepted = backend.autoConfigureOutputWithProgress(
        renderId(), [&](const EndpointAutoConfigProgress& progress) { phases.push_back(progress.phase); });
    EXPECT_EQ(accepted.outcome, EndpointAutoConfigOutcome::Verified) << accepted.message;
    EXPECT_TRUE(autoConfigSucceeded(accepted));
    EXPECT_EQ(accepted.committedCandidateId, "efx-composite");
    // Has to stop the test on failure, since the two lines below index into the list.
    ASSERT_EQ(phases.size(), 2u);
    EXPECT_EQ(phases[0], tw::EndpointAutoConfigPhase::Inspecting);
    EXPECT_EQ(phases[1], tw::EndpointAutoConfigPhase::Applying);
    ASSERT_EQ(loggedRuns().size(), 1u);
    EXPECT_EQ(loggedRuns()[0][0], "--auto-configure");
    EXPECT_EQ(leftoverTemporaryFiles(), 0u);

    elevationAnswers("decline");
    const EndpointAutoConfigStatus declined = backend.autoConfigureOutput(renderId());
    EXPECT_EQ(declined.outcome, EndpointAutoConfigOutcome::Cancelled);
    EXPECT_EQ(declined.message, "Administrator approval was declined.");
    EXPECT_EQ(leftoverTemporaryFiles(), 0u);

    elevationAnswers("fail:1155");
    const EndpointAutoConfigStatus failing = backend.autoConfigureOutput(renderId());
    EXPECT_EQ(failing.outcome, EndpointAutoConfigOutcome::InvalidResponse);
    EXPECT_EQ(failing.message, "Windows could not start the endpoint configurator (error 1155).");
    // Still the one run of the accepted call: neither the declined nor the failed start reached
    // the configurator.
    EXPECT_EQ(loggedRuns().size(), 1u);
    EXPECT_EQ(leftoverTemporaryFiles(), 0u);
}

// Shows when the configurator's outcome counts and when the endpoint's own state does. The
// endpoint reads active from the start, yet the two outcomes in the table come back unchanged,
// while failed-restored gives way to the state and becomes Verified.
TEST_F(ConfigurationTest, ARecoveryOrAConcurrentChangeIsNeverShownAsVerified) {
    WindowsAPOBackend backend;
    attachVerified(renderId());
    ASSERT_TRUE(backend.isOutputActive(renderId()));
    const std::pair<const char*, int> rows[] = {{"recovery-required", 4}, {"concurrent-change", 51}};
    for (const auto& [outcome, code] : rows) {
        script({{"results", {{renderId(), {{"outcome", outcome}, {"exitCode", code}}}}}});
        const EndpointAutoConfigStatus status = backend.autoConfigureOutput(renderId());
        EXPECT_EQ(tw::autoConfigOutcomeName(status.outcome), outcome);
        EXPECT_FALSE(autoConfigSucceeded(status));
    }
    // A failed-restored run on an endpoint that reads active is the endpoint's truth.
    script({{"results", {{renderId(), {{"outcome", "failed-restored"}, {"exitCode", 1}}}}}});
    const EndpointAutoConfigStatus restored = backend.autoConfigureOutput(renderId());
    EXPECT_EQ(restored.outcome, EndpointAutoConfigOutcome::Verified);
    // Compares the beginning alone; what the summary says after the mode is left open.
    EXPECT_EQ(restored.summary.rfind("Tallomir active on selected endpoint (CEFX)", 0), 0u);
}

// Of the twenty ids two are skipped as active, which leaves eighteen. One run takes sixteen, so
// the last two, at indexes 18 and 19, are turned away with a message of their own.
TEST_F(ConfigurationTest, ACaptureBatchOfTwentyWithTwoAlreadyActive) {
    WindowsAPOBackend backend;
    const std::string activeA = captureId();
    const std::string activeB = sandbox_->endpoints()[3].id;
    makeCaptureAlreadyActive(activeA);
    makeCaptureAlreadyActive(activeB);
    ASSERT_TRUE(isAlreadyActive(inspectEndpoint(activeA, EndpointDirection::Capture)));

    std::vector<std::string> ids;
    json results = json::object();
    for (int i = 0; i < 20; ++i) {
        // The active ids sit in the middle of the list, so a result that moved skipped endpoints
        // to the front or the end would fail the endpointId comparison below.
        if (i == 3) {
            ids.push_back(activeA);
        } else if (i == 11) {
            ids.push_back(activeB);
        } else {
            // Pads the number to two digits, so 7 gives a last group of 000000000007 and each id
            // has the full length of a GUID.
            const std::string guid = "{0.0.1.00000000}.{5b1a3c00-0000-4000-8000-0000000000" +
                                     std::string(i < 10 ? "0" : "") + std::to_string(i) + "}";
            ids.push_back(guid);
            results[guid] = {{"outcome", "failed-restored"}, {"exitCode", 1}};
        }
    }
    script({{"results", results}});
    const auto statuses = backend.autoConfigureEndpoints(ids, EndpointDirection::Capture, {});
    ASSERT_EQ(statuses.size(), 20u);
    EXPECT_EQ(statuses[3].outcome, EndpointAutoConfigOutcome::AlreadyActive);
    EXPECT_EQ(statuses[11].outcome, EndpointAutoConfigOutcome::AlreadyActive);
    EXPECT_EQ(statuses[3].committedCandidateId, "sfx-single");
    int batched = 0;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(statuses[static_cast<std::size_t>(i)].endpointId, ids[static_cast<std::size_t>(i)]);
        if (i == 3 || i == 11) continue;
        if (i >= 18) {
            EXPECT_EQ(statuses[static_cast<std::size_t>(i)].message,
                      "Too many endpoints for one run; Apply this one on its own.");
        } else {
            EXPECT_EQ(statuses[static_cast<std::size_t>(i)].outcome, EndpointAutoConfigOutcome::FailedRestored)
                << statuses[static_cast<std::size_t>(i)].message;
            ++batched;
        }
    }
    EXPECT_EQ(batched, 16);
    const auto runs = loggedRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][0], "--auto-configure-batch");
    // The same sixteen seen from the configurator's side: the skipped ids and the two surplus ones
    // were not handed over.
    EXPECT_EQ(std::count(runs[0].begin(), runs[0].end(), json("--endpoint")), 16);

    // A configurator that stops early leaves the rest with a clear message.
    script({{"results", results}, {"stopAfter", 2}});
    // None of these three is active, so all go into the run; the first two get their scripted
    // result, and index 2 is left without one.
    const auto early = backend.autoConfigureEndpoints({ids[0], ids[1], ids[2]}, EndpointDirection::Capture, {});
    EXPECT_EQ(early[2].message, "The endpoint configurator stopped before this endpoint.");
    EXPECT_EQ(early[1].outcome, EndpointAutoConfigOutcome::FailedRestored);
}

// A keep-alive stream that writes down when it opens and closes, and how many configurator runs
// had happened by then.
struct KeepAliveEvents {
    // Lets a stream record from a different thread than the one that reads the events.
    std::mutex mutex;
    std::vector<std::string> events;
    // Has to be set before the first stream opens, because add() calls it and an empty
    // std::function throws.
    std::function<std::size_t()> runsSoFar;
    // The runs are counted at the moment of the event, so "close after 0" means the stream closed
    // before a first run was logged. The callback runs with the lock held and must not call add()
    // or taken(), since a thread cannot lock a std::mutex twice.
    void add(const std::string& what) {
        std::lock_guard lock(mutex);
        events.push_back(what + " after " + std::to_string(runsSoFar()));
    }
    // Hands the events over and leaves the list empty, so a comparison sees just what happened
    // since the previous call. Tests also call it to discard events they do not care about.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
};

// Succeeds at each open and service call without touching a device. It keeps a reference to the
// events, which therefore have to outlive it.
class RecordingNeutralStream final : public IRetainedNeutralStreamPlatform {
public:
    explicit RecordingNeutralStream(KeepAliveEvents& events) : events_(events) {}
    bool open(std::string_view endpointId) override {
        events_.add("open " + std::string(endpointId));
        return true;
    }
    bool service() override { return true; }
    void close() override { events_.add("close"); }

private:
    KeepAliveEvents& events_;
};

TEST_F(ConfigurationTest, TheKeepAliveStepsAsideForApplyAndStopsForADetach) {
    KeepAliveEvents events;
    events.runsSoFar = [&] { return loggedRuns().size(); };
    auto owned = std::make_unique<PreparedAudioWake>(
        [&] { return std::make_unique<RecordingNeutralStream>(events); }, 1);
    // Taken before the pointer moves into the backend. The object itself stays in place, so the
    // reference is good for as long as the backend keeps it. The events are declared ahead of the
    // backend and thus destroyed after it, when a stream may still record its close.
    PreparedAudioWake& wake = *owned;
    ScriptedBackend backend(std::move(owned));
    // A failed ASSERT_TRUE leaves just the lambda: the failure is recorded, but the test goes on.
    auto keepAwake = [&](const std::string& id) { ASSERT_TRUE(wake.ensureRunning(id)); };
    placeSlot(renderId(), false, 15, kEndpointClassId);
    registerClass(kEndpointClassId, expectedLibrary());
    createRuntimeFile(renderId());
    // No state file comes with this run, and the returned status is not compared; the order of the
    // events is what matters here.
    script({{"results", {{renderId(), {{"outcome", "verified"}, {"exitCode", 0}}}}}});

    // Apply on the output it serves: closed before the configurator runs, open again after.
    keepAwake(renderId());
    backend.autoConfigureOutput(renderId());
    EXPECT_EQ(events.taken(), (std::vector<std::string>{"open " + renderId() + " after 0", "close after 0",
                                                        "open " + renderId() + " after 1"}));
    EXPECT_EQ(backend.keptAwakeEndpoint(), renderId());

    // A declined prompt runs nothing and still gives the stream back.
    elevationAnswers("decline");
    backend.autoConfigureOutput(renderId());
    EXPECT_EQ(events.taken(), (std::vector<std::string>{"close after 1", "open " + renderId() + " after 1"}));
    // Without this the policy file would go on declining the runs below.
    elevationAnswers("accept");

    // Apply on another output, or on an input, leaves it alone.
    keepAwake("{0.0.0.00000000}.{other}");
    // Drops the events of the switch to the other output, so the empty list below speaks for the
    // two Apply calls alone.
    events.taken();
    backend.autoConfigureOutput(renderId());
    backend.autoConfigureEndpoint(captureId(), EndpointDirection::Capture, {});
    EXPECT_TRUE(events.taken().empty());
    EXPECT_EQ(backend.keptAwakeEndpoint(), "{0.0.0.00000000}.{other}");

    // Detaching another endpoint leaves it running; detaching the served output stops it for good.
    backend.detachEndpoint(renderId(), EndpointDirection::Render);
    EXPECT_EQ(backend.keptAwakeEndpoint(), "{0.0.0.00000000}.{other}");
    keepAwake(renderId());
    events.taken();
    backend.detachEndpoint(captureId(), EndpointDirection::Capture);
    EXPECT_EQ(backend.keptAwakeEndpoint(), renderId());
    backend.detachEndpoint(renderId(), EndpointDirection::Render);
    // One event is the close by itself; a stream given back as after Apply would make it two.
    EXPECT_EQ(events.taken().size(), 1u);
    EXPECT_EQ(backend.keptAwakeEndpoint(), "");
}

TEST_F(ConfigurationTest, AnAlreadyActiveEndpointIsSkippedWithoutAPrompt) {
    WindowsAPOBackend backend;
    makeCaptureAlreadyActive(captureId());
    // With this answer in force a prompt would end in Cancelled, so the AlreadyActive below
    // already shows that none was raised. The absent request log confirms it.
    elevationAnswers("decline");
    std::vector<tw::EndpointAutoConfigPhase> phases;
    const EndpointAutoConfigStatus status = backend.autoConfigureEndpoint(
        captureId(), EndpointDirection::Capture,
        [&](const EndpointAutoConfigProgress& progress) { phases.push_back(progress.phase); });
    EXPECT_EQ(status.outcome, EndpointAutoConfigOutcome::AlreadyActive);
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_EQ(status.summary, "already-active");
    EXPECT_EQ(phases, (std::vector{tw::EndpointAutoConfigPhase::Inspecting, tw::EndpointAutoConfigPhase::Active}));
    EXPECT_FALSE(std::filesystem::exists(root() / "elevation" / "requests.jsonl"));

    // No processing call yet: a capture endpoint is not already active.
    const auto report = tw::loadReportPath(captureId(), kStreamClassId);
    std::ifstream in(report);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Both texts are 14 characters long, so the call count is the one thing that changes in the
    // report.
    text.replace(text.find("processCalls=5"), 14, "processCalls=0");
    writeFile(report, text);
    EXPECT_FALSE(isAlreadyActive(inspectEndpoint(captureId(), EndpointDirection::Capture)));
}

TEST_F(ConfigurationTest, ReadinessFactsOfAnAttachedCaptureEndpoint) {
    // One change to an attached endpoint, and the facts an inspection must then show. The name
    // identifies the row in a failure message.
    struct Row {
        const char* name;
        std::function<void(const std::string&)> change;
        std::function<bool(const EndpointInspection&)> fact;
    };
    const auto replaceInReport = [this](const std::string& id, const std::string& from,
                                    const std::string& to) {
        const auto path = tw::loadReportPath(id, kStreamClassId);
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // If the text is not in the report, find returns npos and replace throws
        // std::out_of_range, so a row cannot pass on an unchanged report.
        text.replace(text.find(from), from.size(), to);
        writeFile(path, text);
    };
    const Row rows[] = {
        {"two slots",
         [this](const std::string& id) { placeSlot(id, true, 13, kStreamClassId); },
         [](const EndpointInspection& i) { return !i.classOccursOnce; }},
        {"format version 51",
         [](const std::string& id) {
             const auto path = tw::runtimeControlFilePath(id);
             // Opening for reading as well as writing keeps the content; writing alone would
             // truncate the file. The version is then overwritten in place, as the four bytes at
             // offset 4.
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             const std::uint32_t version = 51;
             file.seekp(4);
             file.write(reinterpret_cast<const char*>(&version), 4);
         },
         [](const EndpointInspection& i) {
             return !i.runtimeFileCurrent && i.stateReady;  // the state still reads current
         }},
        {"another program's report",
         [&](const std::string& id) {
             replaceInReport(id, "pid=" + std::to_string(audioEngine()),
                             "pid=" + std::to_string(platform::currentProcessId()));
         },
         [](const EndpointInspection& i) {
             // The report still names this endpoint and class and therefore matches. Its pid now
             // belongs to the test process, which is no audio engine, so the five calls it states
             // are read as 0.
             return i.loadReportMatches && !i.loadedByAudioEngine && i.processCalls == 0 && !i.buildMatches;
         }},
        {"another class's report",
         [&](const std::string& id) {
             replaceInReport(id, std::string("clsid=") + kStreamClassId, std::string("clsid=") + kModeClassId);
         },
         [](const EndpointInspection& i) { return !i.loadReportMatches && !i.loadedByAudioEngine; }},
        {"no plan",
         [](const std::string& id) {
             // Takes away the plan alone: no candidate can be named any more, while
             // systemEffectsEnabled stays true.
             std::filesystem::remove(*tw::endpointPlanPath(id, tw::machineDataDirectory() / "endpoint-plans",
                                                           tw::kPlanExtension));
         },
         [](const EndpointInspection& i) { return i.candidate.id.empty() && i.systemEffectsEnabled; }},
        {"four of five modes",
         [this](const std::string& id) {
             // Works on a copy, so the shared list stays whole for the rows and tests that follow.
             auto modes = kAllCaptureModes;
             modes.pop_back();
             setFxValue(id, true, std::string(kModePrefix) + "5", platform::REG_MULTI_SZ,
                          platform::registryMultiStringBytes(modes));
         },
         [](const EndpointInspection& i) { return !i.modesComplete; }},
    };
    for (const Row& row : rows) {
        // Each row starts again from a fresh attach.
        std::filesystem::remove(tw::runtimeControlFilePath(captureId()));
        // makeCaptureAlreadyActive() writes slot 5 and does not touch slot 13, so the value of the
        // first row would otherwise keep classOccursOnce false in the later ones. On the first
        // pass there may be no such key or value, so neither the opening nor the deletion is
        // required to succeed.
        if (auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine,
                                                 fxPropertiesKeyPath(captureId(), true), platform::KEY_SET_VALUE)) {
            platform::deleteRegistryValue(*key, std::string(test::kSlotPrefix) + "13");
        }
        makeCaptureAlreadyActive(captureId());
        // Asserted for each row, so that the loss of the active state further down can be put down
        // to that row's change.
        ASSERT_TRUE(isAlreadyActive(inspectEndpoint(captureId(), EndpointDirection::Capture))) << row.name;
        row.change(captureId());
        const EndpointInspection inspection = inspectEndpoint(captureId(), EndpointDirection::Capture);
        EXPECT_TRUE(row.fact(inspection)) << row.name;
        EXPECT_FALSE(isAlreadyActive(inspection)) << row.name;
    }
}

TEST_F(ConfigurationTest, WindowlessApplyThroughTheElevationStandIn) {
    ScriptedBackend backend;
    script({{"output", "Configured SFX."}, {"exitCode", 0}});
    const EndpointConfigResult accepted = backend.configureOutputSlots(renderId(), "SFX,EFX", false);
    EXPECT_EQ(accepted.exitCode, 0);
    EXPECT_FALSE(accepted.succeeded);  // the endpoint does not read active
    EXPECT_EQ(accepted.message.rfind("Configured SFX.\n\nBackend status: ", 0), 0u) << accepted.message;
    auto runs = loggedRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][0], "--tallomir-configure");
    EXPECT_EQ(runs[0][1], renderId());
    EXPECT_EQ(runs[0][2], "SFX,EFX");
    // The false passed as the last argument of the call arrives as "0".
    EXPECT_EQ(runs[0][4], "0");
    EXPECT_EQ(leftoverTemporaryFiles(), 0u);

    script({{"output", "Diagnosis: Exclusive mode is on\r\nmore lines"}, {"exitCode", 1}});
    const EndpointConfigResult input = backend.configureInputSlots(captureId(), "SFX", true);
    // Takes what follows "Diagnosis: " up to the end of that line; the carriage return and "more
    // lines" are left out.
    EXPECT_EQ(input.secondaryText, "Exclusive mode is on");

    elevationAnswers("decline");
    const EndpointConfigResult declined = backend.detachEndpoint(renderId(), EndpointDirection::Render);
    EXPECT_EQ(declined.message, "Administrator approval was declined.");
    EXPECT_EQ(declined.exitCode, -1);
    const EndpointConfigResult declinedInput = backend.configureInputSlots(captureId(), "SFX", true);
    EXPECT_EQ(declinedInput.secondaryText, "Administrator approval was declined.");
    EXPECT_EQ(leftoverTemporaryFiles(), 0u);

    // Already elevated: the configurator itself runs, its output captured.
    backend.elevated = true;
    script({{"output", "Detached."}, {"exitCode", 0}});
    const EndpointConfigResult detached = backend.detachEndpoint(captureId(), EndpointDirection::Capture);
    EXPECT_TRUE(detached.succeeded);
    EXPECT_EQ(detached.message.rfind("Detached.\nExit code: 0\nBackend status: ", 0), 0u) << detached.message;
    runs = loggedRuns();
    // A flat list of two strings becomes a JSON array; nlohmann::json makes an object only if
    // every element is itself a pair that starts with a string. Comparing the whole list also
    // rules out further arguments.
    EXPECT_EQ(runs.back(), json({"--detach-capture", captureId()}));
}

TEST_F(ConfigurationTest, HostileEndpointIdsReachTheConfiguratorUnchanged) {
    ScriptedBackend backend;
    backend.elevated = true;
    // Each id is awkward on a command line in its own way: quotes and a space inside, a final
    // backslash that could escape a closing quote, and UTF-8 bytes beyond ASCII.
    const std::string ids[] = {"{0.0.0.00000000}.{say \"hi\"}", "C:\\ends\\in\\", "{Kopfh\xC3\xB6rer (USB)}"};
    for (const std::string& id : ids) {
        backend.detachEndpoint(id, EndpointDirection::Render);
        EXPECT_EQ(loggedRuns().back(), json({"--detach-render", id}));
    }
}

// ---- The runner on a scripted platform ---------------------------------------------------------

class FakeProcessPlatform : public IWindowsEndpointConfiguratorProcessPlatform {
public:
    std::deque<std::string> progressTexts;  // one per pass; the process ends after the last
    // Stays empty in the tests below, which look at progress, errors and cleanup.
    std::string resultText;
    int cleanups = 0;

    std::optional<EndpointConfiguratorOperationFiles> createOperationFiles() override {
        // The id is fixed so that tests can write progress that belongs to this operation. The two
        // paths are just keys for readTextFile() and are not opened.
        return EndpointConfiguratorOperationFiles{"0123456789abcdef0123456789abcdef", "/r", "/p"};
    }
    ElevatedLaunchResult launchElevated(const std::filesystem::path&, const std::vector<std::string>&) override {
        ElevatedLaunchResult launch;
        launch.launched = true;
        // Never started, but pollExit() takes a process by reference, so the runner needs an
        // object to pass.
        launch.process = std::make_unique<platform::ChildProcess>();
        return launch;
    }
    void restoreForeground() override {}
    bool pollExit(platform::ChildProcess&, std::int32_t& exitCode) override {
        // Drops the text of the pass that is over. With three texts the first two polls return
        // false and the third reports exit code 0. The check for an empty queue is needed because
        // pop_front on an empty deque is undefined.
        if (!progressTexts.empty()) progressTexts.pop_front();
        if (!progressTexts.empty()) return false;
        exitCode = 0;
        return true;
    }
    std::string readTextFile(const std::filesystem::path& path) override {
        if (path == "/r") return resultText;
        // Once the queue is used up, progress reads as an empty file.
        return progressTexts.empty() ? std::string() : progressTexts.front();
    }
    void sleepMilliseconds(std::uint32_t) override {}
    void cleanup(const EndpointConfiguratorOperationFiles&, ElevatedLaunchResult&) override { ++cleanups; }
};

// Uses the library's own serializer, so the texts have the format the runner parses.
std::string progressText(const std::string& operation, const std::string& endpoint, tw::EndpointAutoConfigPhase phase) {
    EndpointAutoConfigProgress progress;
    progress.operationId = operation;
    progress.endpointId = endpoint;
    progress.phase = phase;
    return tw::autoConfigProgressToJson(progress);
}

TEST(ConfiguratorRunner, ProgressOfAnotherOperationIsNeverDeliveredAndRepeatsOnlyAfterAChange) {
    // Has to equal the id that createOperationFiles() returns, or the runner would treat the
    // progress as another operation's.
    const std::string op = "0123456789abcdef0123456789abcdef";
    const std::string a = progressText(op, "{id}", tw::EndpointAutoConfigPhase::Applying);
    const std::string b = progressText(op, "{id}", tw::EndpointAutoConfigPhase::Verifying);
    const std::string foreign = progressText("ffffffffffffffffffffffffffffffff", "{id}", tw::EndpointAutoConfigPhase::Failed);
    const std::string otherEndpoint = progressText(op, "{other}", tw::EndpointAutoConfigPhase::Failed);
    FakeProcessPlatform platform;
    // The first text gives Applying and its repeat gives nothing. The next two are dropped, one
    // for its operation id and one for its endpoint. Then b gives Verifying, and a gives Applying
    // once more because it differs from the last one delivered. Neither the empty text nor "end"
    // is progress.
    platform.progressTexts = {a, a, foreign, otherEndpoint, b, a, "", "end"};
    std::vector<tw::EndpointAutoConfigPhase> seen;
    const auto result = runElevatedAutoConfiguratorWithPlatform(
        platform, "/configurator", "{id}", EndpointDirection::Render,
        [&](const EndpointAutoConfigProgress& progress) { seen.push_back(progress.phase); });
    EXPECT_TRUE(result.launched);
    EXPECT_EQ(seen, (std::vector{tw::EndpointAutoConfigPhase::Applying, tw::EndpointAutoConfigPhase::Verifying,
                                 tw::EndpointAutoConfigPhase::Applying}));
    EXPECT_EQ(platform.cleanups, 1);

    FakeProcessPlatform nothing;
    // An empty configurator path, and below it an empty list of ids, are refused with error 87,
    // and cleanup is not called for either.
    EXPECT_EQ(runElevatedAutoConfiguratorWithPlatform(nothing, "", "{id}", EndpointDirection::Render, {}).errorCode, 87u);
    EXPECT_EQ(runElevatedAutoConfiguratorBatchWithPlatform(nothing, "/c", {}, EndpointDirection::Capture, {}).errorCode,
              87u);
    EXPECT_EQ(nothing.cleanups, 0);
}

// The exception has to reach the caller, and the run still has to be cleaned up exactly once on
// its way out.
TEST(ConfiguratorRunner, TheRunIsCleanedUpWhenTheProgressCallbackThrows) {
    const std::string op = "0123456789abcdef0123456789abcdef";
    FakeProcessPlatform platform;
    // The first poll drops the Applying text, so the callback fires only if the runner reads
    // progress before it polls. The second text keeps the process running past that poll.
    platform.progressTexts = {progressText(op, "{id}", tw::EndpointAutoConfigPhase::Applying), "end"};
    EXPECT_THROW(runElevatedAutoConfiguratorWithPlatform(platform, "/c", "{id}", EndpointDirection::Render,
                                                         [](const EndpointAutoConfigProgress&) {
                                                             throw std::runtime_error("the window went away");
                                                         }),
                 std::runtime_error);
    EXPECT_EQ(platform.cleanups, 1);
}

TEST(ConfiguratorRunner, BatchResultsKeepTheFirstEntryOfEachRequestedEndpoint) {
    const std::string text = R"({"results": [
        {"endpointId": "a", "exitCode": 0, "result": {"x": 1}},
        {"endpointId": "a", "exitCode": 5, "result": {"x": 2}},
        {"endpointId": "stranger", "exitCode": 0, "result": {}},
        {"endpointId": "b", "exitCode": 1.5, "result": {}},
        {"endpointId": "c", "exitCode": "0", "result": {}},
        {"endpointId": "d", "result": "not an object"}]})";
    // The second "a" is ignored and "stranger" was not requested. The exit codes 1.5 and "0" are
    // not integers, so b and c are kept with -1. The result of "d" is no object, so it gives no
    // entry, which leaves a, b and c.
    const auto results = parseBatchResults(text, {"a", "b", "c", "d"});
    ASSERT_EQ(results.size(), 3u);
    // The result is written out again without the spaces of the input.
    EXPECT_EQ(results[0].resultJson, R"({"x":1})");
    EXPECT_EQ(results[0].exitCode, 0);
    EXPECT_EQ(results[1].exitCode, -1);
    EXPECT_EQ(results[2].exitCode, -1);
    // Valid JSON, but an array instead of an object with "results": the answer is an empty list
    // and not an exception.
    EXPECT_TRUE(parseBatchResults("[1,2]", {"a"}).empty());
}

TEST_F(ConfigurationTest, ResultFilesAreReadUpToFourMebibytes) {
    const auto platform = makeProcessPlatform();
    const auto path = temporaryFolder() / "big.json";
    // The limit is inclusive: a file of exactly this size is read whole, and one byte more gives
    // an empty text instead of a shortened one.
    writeFile(path, std::string(kMaxConfiguratorFileBytes, ' '));
    EXPECT_EQ(platform->readTextFile(path).size(), kMaxConfiguratorFileBytes);
    writeFile(path, std::string(kMaxConfiguratorFileBytes + 1, ' '));
    EXPECT_TRUE(platform->readTextFile(path).empty());

    // Through a run: an oversized result is no result.
    WindowsAPOBackend backend;
    // The exit code of 0 does not rescue the run: the oversized file reads as empty, and an empty
    // text holds no JSON.
    script({{"rawResult", std::string(kMaxConfiguratorFileBytes + 1, ' ')}, {"exitCode", 0}});
    const EndpointAutoConfigStatus status = backend.autoConfigureOutput(renderId());
    EXPECT_EQ(status.outcome, EndpointAutoConfigOutcome::InvalidResponse);
    EXPECT_EQ(status.message, "Configurator returned no JSON.");
}

}  // namespace
}  // namespace zemb
