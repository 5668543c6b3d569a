// APPLY on the System EQ page: the endpoint task runs the configurator through the elevation
// stand-in on its own thread, the page follows its progress, says the outcome, logs it, and a
// verified attach is followed by the publication of the selected preset, which is heard through
// a private PipeWire when one can start here.
#include <imgui.h>
#include <nlohmann/json.hpp>

#include <thread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "audio_backend/backend_factory.hpp"
#include "audio_backend/backend_write_policy.hpp"
#include "audio_backend/endpoint_apply_log.hpp"
#include "audio_backend/endpoint_state.hpp"
#include "audio_backend/windows_apo_backend.hpp"
#include "backend_sandbox.hpp"
#include "headless_ui_context.hpp"
#include "page_fit.hpp"
#include "without_role_fonts.hpp"
#include "platform/audio_endpoints.hpp"
#include "platform/audio_engine.hpp"
#include "platform/audio_pipewire.hpp"
#include "platform/audio_pipewire_graph.hpp"
#include "private_pipewire.hpp"
#include "storage/json_files.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/test_signal.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"
#include "tabs/system_eq/tiles/effect_rules.hpp"
#include "tabs/system_eq/views/page_views.hpp"

namespace zemb {
namespace {

using json = nlohmann::json;
using test::peak;
using test::presetNamed;

// A backend whose elevated copy of "the program" is the scripted configurator.
class ScriptedBackend : public WindowsAPOBackend {
protected:
    std::filesystem::path selfExecutablePath() override { return SCRIPTED_CONFIGURATOR; }
    bool isProcessElevated() override { return false; }
};

class SystemEqApply : public test::BackendSandboxTest {
protected:
    void SetUp() override {
        BackendSandboxTest::SetUp();
        savedTemp_ = platform::environmentVariable("TMPDIR");
        std::filesystem::create_directories(temporary_->path() / "tmp");
        platform::setEnvironmentVariable("TMPDIR", (temporary_->path() / "tmp").string());
        std::filesystem::copy_file(SCRIPTED_CONFIGURATOR, binFolder() / "TallomirEndpointConfigurator.exe",
                                   std::filesystem::copy_options::overwrite_existing);
        setSecurity(binFolder() / "TallomirEndpointConfigurator.exe", test::kTrustedSddl);
        scriptVerifiedAttach(renderId());
        section = temporary_->path() / "System EQ";
        fixture = std::make_unique<test::SystemEqTabFixture>(section);
        test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3), peak(4000, -2)})});
    }
    void TearDown() override {
        platform::setEnvironmentVariable("TMPDIR", savedTemp_);
        BackendSandboxTest::TearDown();
    }

    // The configurator verifies its attach to `id`, leaving the state file of a verified attach;
    // slots, registration and runtime file are there as an attach leaves them.
    void scriptVerifiedAttach(const std::string& id) {
        const auto scriptPath = configuratorScriptPath();
        const json state = {
            {"endpointId", id}, {"verifiedApoLoaded", true}, {"processingTransactionVerified", true}, {"runtimeVersion", 50}};
        writeFile(scriptPath,
                  json{{"log", (temporary_->path() / "runs.jsonl").string()},
                       {"results", {{id, {{"outcome", "verified"}, {"exitCode", 0}}}}},
                       {"writeFiles", {{tallomir::windows::endpointStateFilePath(id).string(), state.dump()}}}}
                      .dump());
        placeSlot(id, false, 15, kEndpointClassId);
        registerClass(kEndpointClassId, expectedLibrary());
        createRuntimeFile(id);
    }
    void elevationAnswers(const std::string& decision) {
        writeFile(root() / "elevation" / "policy.json", json{{"decision", decision}}.dump());
    }
    void runUntilTheTaskEnds(SystemEQTab& tab) {
        while (tab.outputEndpoint().endpointTaskBusy()) {
            tab.waitForTasks();
            fixture->time += 0.05;
            tab.updateRuntime();
        }
    }
    std::uint32_t bandCount() const { return bandCount(renderId()); }
    std::uint32_t bandCount(const std::string& id) const {
        std::ifstream in(tallomir::windows::runtimeControlFilePath(id), std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        std::uint32_t count = 0;
        if (bytes.size() >= 24) std::memcpy(&count, bytes.data() + 20, 4);
        return count;
    }

    std::filesystem::path section;
    std::unique_ptr<test::SystemEqTabFixture> fixture;
    std::optional<std::string> savedTemp_;
};

TEST_F(SystemEqApply, AnAcceptedApplyIsStatedLoggedAndFollowedByThePublication) {
    auto tab = fixture->make(std::make_shared<ScriptedBackend>());
    ASSERT_FALSE(tab->outputEndpoint().outputActive());
    ASSERT_TRUE(tab->outputEndpoint().startApply());
    // Until the configurator reports its first step the page and the Apply tile say it is preparing.
    EXPECT_EQ(tab->statusText.text(), "Preparing Tallomir");
    EXPECT_EQ(tab->outputEndpoint().applyProgressText().text(), "Preparing Tallomir");
    EXPECT_EQ(tab->outputEndpoint().endpointTaskLabel(), "auto endpoint sequence");
    EXPECT_FALSE(tab->outputEndpoint().startApply());  // one task at a time
    runUntilTheTaskEnds(*tab);
    EXPECT_TRUE(tab->outputEndpoint().endpointTaskSucceeded()) << tab->statusText.text();
    EXPECT_TRUE(tab->outputEndpoint().outputActive());
    EXPECT_EQ(tab->outputEndpoint().applyStatusText().text(), tab->statusText.text());
    // The outcome names what was tried, here and in the apply log.
    EXPECT_NE(tab->statusText.text().find(" (tried "), std::string::npos) << tab->statusText.text();
    EXPECT_TRUE(std::filesystem::exists(endpointApplyLogPath()));
    // The next frames publish the selected preset to the endpoint.
    fixture->time += 0.05;
    tab->updateRuntime();
    tab->waitForTasks();
    tab->publisher().pollRuntimePublish();
    EXPECT_EQ(bandCount(), 2u);
}

TEST_F(SystemEqApply, TheConvolutionIsAnnouncedAgainAfterAnApply) {
    auto tab = fixture->make(std::make_shared<ScriptedBackend>());
    tab->library().config().convolution.enabled = true;
    tab->library().config().convolution.sourcePath = pathToUtf8(temporary_->path() / "small room.wav");
    const auto applyAndPublish = [&] {
        EXPECT_TRUE(tab->outputEndpoint().startApply());
        runUntilTheTaskEnds(*tab);
        EXPECT_TRUE(tab->outputEndpoint().endpointTaskSucceeded()) << tab->statusText.text();
        fixture->time += 0.05;
        tab->updateRuntime();
        const std::string announced = tab->statusText.text();
        tab->waitForTasks();
        tab->publisher().pollRuntimePublish();
        return announced;
    };
    EXPECT_EQ(applyAndPublish(), "Preparing convolution asset: small room.wav");
    // The object attached again starts without the response: the page says it prepares it again.
    EXPECT_EQ(applyAndPublish(), "Preparing convolution asset: small room.wav");
}

TEST_F(SystemEqApply, ADeclinedElevationSaysCancelledAndChangesNothing) {
    elevationAnswers("decline");
    auto tab = fixture->make(std::make_shared<ScriptedBackend>());
    ASSERT_TRUE(tab->outputEndpoint().startApply());
    runUntilTheTaskEnds(*tab);
    EXPECT_FALSE(tab->outputEndpoint().endpointTaskSucceeded());
    EXPECT_NE(tab->statusText.text().find("declined"), std::string::npos) << tab->statusText.text();
    EXPECT_FALSE(tab->outputEndpoint().outputActive());
    EXPECT_FALSE(std::filesystem::exists(tallomir::windows::endpointStateFilePath(renderId())));
    EXPECT_EQ(tab->publisher().publicationsStarted(), 0u);
}

TEST_F(SystemEqApply, AnOutputUnpluggedSinceItWasListedIsNotConfiguredAndThePageSaysSo) {
    auto tab = fixture->make(std::make_shared<ScriptedBackend>());
    ASSERT_EQ(tab->outputEndpoint().endpointId(), renderId());
    // The headphones are pulled out before the page has seen the change.
    ASSERT_TRUE(platform::setAudioEndpointState(renderId(), platform::DEVICE_STATE_UNPLUGGED));
    ASSERT_TRUE(tab->outputEndpoint().startApply());  // the outputs are listed again on the task, not in the frame
    runUntilTheTaskEnds(*tab);
    EXPECT_FALSE(tab->outputEndpoint().endpointTaskFinished());  // no attach was tried, so none failed
    EXPECT_NE(tab->statusText.text().find("no longer connected; nothing was changed"), std::string::npos)
        << tab->statusText.text();
    EXPECT_FALSE(std::filesystem::exists(temporary_->path() / "runs.jsonl"));  // no configurator ran
    EXPECT_FALSE(std::filesystem::exists(tallomir::windows::endpointStateFilePath(renderId())));
    // The page stands on the output still there and remembers the missing one.
    EXPECT_EQ(tab->outputEndpoint().endpointId(), secondRenderId());
    EXPECT_TRUE(tab->outputEndpoint().savedEndpointMissing());
    EXPECT_EQ(tab->outputEndpoint().savedEndpoint().id, renderId());
}

// The shown page with an Apply that the configurator fails, driven as the user does: frames of the
// page as the program draws them, and a click on the APPLY tile's button.
class SystemEqFailedApply : public SystemEqApply {
protected:
    static constexpr float kWidth = 1280, kHeight = 720;

    void SetUp() override {
        SystemEqApply::SetUp();
        writeFile(configuratorScriptPath(),
                  json{{"results", {{renderId(), {{"outcome", "failed-restored"}, {"exitCode", 1},
                                                   {"summary", "endpoint-loads-no-effects"}}}}}}
                      .dump());
    }
    // Nothing attached to the output, so that nothing about an object already there speaks first.
    void detachTheObject() {
        auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine, fxPropertiesKeyPath(renderId(), false),
                                             platform::KEY_SET_VALUE);
        ASSERT_TRUE(key);
        ASSERT_TRUE(platform::deleteRegistryValue(*key, std::string(test::kSlotPrefix) + "15"));
    }
    // One frame of the shown page as the program draws it: the tab is stepped just before it is drawn.
    void frame(ImVec2 pointer = ImVec2(-1, -1), bool down = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(kWidth, kHeight);
        io.DeltaTime = 1.0f / 30.0f;
        io.MousePos = pointer;
        io.MouseDown[ImGuiMouseButton_Left] = down;
        fixture->time += io.DeltaTime;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        tab->setActive(true);
        tab->updateRuntime();
        tab->render(kWidth, kHeight);
        ImGui::End();
        ImGui::Render();
    }
    // The page opened, Apply clicked, and frames until its task has ended.
    void applyUntilItFails(std::shared_ptr<AudioBackend> backend = std::make_shared<ScriptedBackend>()) {
        tab = fixture->make(std::move(backend));
        for (int i = 0; i < 3; ++i) frame();
        const system_eq::TileRect button = tab->pageViews().applyButtonRect;
        ASSERT_TRUE(button.valid);
        const ImVec2 centre((button.x0 + button.x1) / 2, (button.y0 + button.y1) / 2);
        frame(centre);
        frame(centre, true);
        frame(centre);
        ASSERT_TRUE(tab->outputEndpoint().endpointTaskBusy());
        while (tab->outputEndpoint().endpointTaskBusy()) {
            tab->waitForTasks();
            frame();
        }
        ASSERT_FALSE(tab->outputEndpoint().endpointTaskSucceeded());
    }
    // The APPLY tile's status lines as drawn, top to bottom (spaces draw no glyph): the lines below
    // its button that begin left of it (the sample rate stands under the button).
    std::vector<std::string> applyTileLines() const {
        const system_eq::TileRect button = tab->pageViews().applyButtonRect;
        std::vector<std::string> lines;
        for (const test::DrawnLine& line : test::checkPageFit(kWidth, kHeight).runs())
            if (line.top > button.y1 && line.left < button.x0) lines.push_back(line.text);
        return lines;
    }
    // Whether a line as drawn is `text`, or `text` cut short with "...".
    static bool shows(const std::string& drawn, const std::string& text) {
        std::string wanted;
        for (const char c : text)
            if (c != ' ') wanted += c;
        const std::string cut = drawn.ends_with("...") ? drawn.substr(0, drawn.size() - 3) : drawn;
        return !cut.empty() && wanted.rfind(cut, 0) == 0;
    }

    HeadlessUiContext ui;
    test::WithoutRoleFonts plainFonts;
    std::unique_ptr<SystemEQTab> tab;
};

// An Apply that ends in failure stays on the page as the user sees it: in the frame it ends and in
// the frames after, while the edits wait for an output that runs no object, the APPLY tile says
// what failed.
TEST_F(SystemEqFailedApply, AFailedApplyStaysOnThePage) {
    ASSERT_NO_FATAL_FAILURE(detachTheObject());
    ASSERT_NO_FATAL_FAILURE(applyUntilItFails());
    EXPECT_TRUE(tab->publisher().publishPending());  // the edits wait for the object
    const std::string failure = tab->outputEndpoint().applyStatusText().text();
    EXPECT_NE(failure.find("driver doesn't run Windows audio effects"), std::string::npos) << failure;
    for (int i = 0; i < 5; ++i) {
        const std::vector<std::string> lines = applyTileLines();
        ASSERT_FALSE(lines.empty()) << "frame " << i << " after the failure";
        EXPECT_TRUE(shows(lines[0], "Not configured - " + failure)) << lines[0] << "\n" << failure;
        frame();
    }
}

// An object of a build the page cannot identify on the output: its diagnosis keeps the first line,
// and a failed Apply is still said, on the line below it, in the frame it ends and after.
TEST_F(SystemEqFailedApply, AFailedApplyIsSaidBelowTheDiagnosisOfAnUnknownObject) {
    ASSERT_NO_FATAL_FAILURE(applyUntilItFails());
    const std::string diagnosis = tab->outputEndpoint().endpointDiagnosis().summary;
    ASSERT_EQ(diagnosis.rfind("Error - loaded APO version unknown", 0), 0u) << diagnosis;
    const std::string failure = tab->outputEndpoint().applyStatusText().text();
    EXPECT_NE(failure.find("driver doesn't run Windows audio effects"), std::string::npos) << failure;
    for (int i = 0; i < 5; ++i) {
        const std::vector<std::string> lines = applyTileLines();
        ASSERT_EQ(lines.size(), 2u) << "frame " << i << " after the failure";
        EXPECT_TRUE(shows(lines[0], diagnosis)) << lines[0];
        EXPECT_TRUE(shows(lines[1], "Not configured - " + failure)) << lines[1] << "\n" << failure;
        frame();
    }
}

// In a run that only reads, APPLY still asks the machine: the backend refuses without running the
// configurator, and the refusal is the task's outcome, said on the page and kept in the apply log.
TEST_F(SystemEqFailedApply, AnApplyInARunThatOnlyReadsIsRefusedSaidAndLogged) {
    ASSERT_NO_FATAL_FAILURE(detachTheObject());
    const std::filesystem::path runs = temporary_->path() / "runs.jsonl";
    writeFile(configuratorScriptPath(), json{{"log", runs.string()}}.dump());
    setBackendWritePolicy({false, "storage redirected by ZEMBROLINE_DOCUMENTS_DIRECTORY"});
    std::error_code absent;
    const std::uintmax_t logged = std::filesystem::file_size(endpointApplyLogPath(), absent);
    ASSERT_NO_FATAL_FAILURE(applyUntilItFails(wrapForWritePolicy(std::make_unique<ScriptedBackend>())));
    EXPECT_TRUE(tab->outputEndpoint().endpointTaskFinished());
    const std::string refusal = readOnlyRefusalMessage();
    EXPECT_NE(tab->statusText.text().find(refusal), std::string::npos) << tab->statusText.text();
    EXPECT_EQ(tab->outputEndpoint().applyStatusText().text(), tab->statusText.text());
    EXPECT_FALSE(std::filesystem::exists(runs));  // no configurator ran
    std::ifstream applyLog(endpointApplyLogPath());
    applyLog.seekg(absent ? 0 : std::streamoff(logged));  // this task's entry only
    const std::string applied(std::istreambuf_iterator<char>(applyLog), {});
    EXPECT_NE(applied.find("auto endpoint sequence"), std::string::npos) << applied;
    EXPECT_NE(applied.find(refusal), std::string::npos) << applied;
}

// "Remove APO" runs the configurator's detach through the elevation stand-in; declined, the page
// says the removal failed and the endpoint stays as it was; accepted, the page says the endpoint's
// status, no longer configured, and the removal is logged.
TEST_F(SystemEqApply, RemoveApoDetachesTheEndpointAndThePageSaysSo) {
    // The registry as a detach leaves it: the class still registered, the endpoint's slot empty.
    {
        auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine, fxPropertiesKeyPath(renderId(), false),
                                             platform::KEY_SET_VALUE);
        ASSERT_TRUE(key);
        ASSERT_TRUE(platform::deleteRegistryValue(*key, std::string(test::kSlotPrefix) + "15"));
    }
    const auto hive = root() / "registry" / "HKLM.json";
    std::ifstream in(hive, std::ios::binary);
    const std::string detached(std::istreambuf_iterator<char>(in), {});
    attachVerified(renderId());
    const auto runs = temporary_->path() / "runs.jsonl";
    writeFile(configuratorScriptPath(),
              json{{"log", runs.string()}, {"output", "Detached."}, {"exitCode", 0}, {"writeFiles", {{hive.string(), detached}}}}
                  .dump());
    auto tab = fixture->make(std::make_shared<ScriptedBackend>());
    ASSERT_TRUE(tab->outputEndpoint().outputActive()) << tab->outputEndpoint().backendStatusText().text();
    ASSERT_EQ(tab->outputEndpoint().outputStatusLine(tab->outputEndpoint().backendStatusText().text()).rfind("Active", 0), 0u);

    // While the measurement suite holds the endpoint APPLY is refused; Remove APO still starts.
    tab->publisher().setEndpointHeldByMeasurement(true);
    EXPECT_FALSE(tab->outputEndpoint().startApply());
    EXPECT_EQ(tab->statusText.text(), "The measurement suite is using this endpoint");
    elevationAnswers("decline");
    ASSERT_TRUE(tab->outputEndpoint().detachFromDevice());
    EXPECT_EQ(tab->statusText.text(), "Removing APO...");
    EXPECT_FALSE(tab->outputEndpoint().detachFromDevice());
    EXPECT_EQ(tab->statusText.text(), "Endpoint configuration already running");
    runUntilTheTaskEnds(*tab);
    EXPECT_FALSE(tab->outputEndpoint().endpointTaskSucceeded());
    EXPECT_EQ(tab->statusText.text(), "Remove APO failed - Administrator approval was declined.");
    EXPECT_TRUE(tab->outputEndpoint().outputActive());
    EXPECT_FALSE(std::filesystem::exists(runs));  // nothing ran
    tab->publisher().setEndpointHeldByMeasurement(false);

    elevationAnswers("accept");
    ASSERT_TRUE(tab->outputEndpoint().detachFromDevice());
    EXPECT_FALSE(tab->outputEndpoint().startApply());
    EXPECT_EQ(tab->statusText.text(), "Endpoint configuration already running");
    runUntilTheTaskEnds(*tab);
    EXPECT_TRUE(tab->outputEndpoint().endpointTaskSucceeded()) << tab->statusText.text();
    // The page then says what the endpoint is now, not the configurator's own words.
    EXPECT_EQ(tab->outputEndpoint().applyStatusText().text(), tab->outputEndpoint().backendStatusText().text());
    EXPECT_EQ(tab->statusText.text().find("Detached"), std::string::npos) << tab->statusText.text();
    EXPECT_FALSE(tab->outputEndpoint().outputActive());
    EXPECT_EQ(tab->outputEndpoint().outputStatusLine(tab->outputEndpoint().backendStatusText().text()).rfind("Not configured", 0), 0u)
        << tab->outputEndpoint().outputStatusLine(tab->outputEndpoint().backendStatusText().text());
    std::ifstream logged(runs);
    std::string line;
    ASSERT_TRUE(std::getline(logged, line));
    const json args = json::parse(line);
    EXPECT_EQ(args[0], "--tallomir-detach");
    EXPECT_EQ(args[1], renderId());
    std::ifstream applyLog(endpointApplyLogPath());
    const std::string applied(std::istreambuf_iterator<char>(applyLog), {});
    EXPECT_NE(applied.find("remove APO"), std::string::npos) << applied;
}

// A task with no endpoint to describe says only whether it completed; one that throws is a
// failure whose text reaches the endpoint-apply log. Progress and outcome share one log tag.
TEST_F(SystemEqApply, ATaskWithoutAnEndpointSaysCompletedOrFailedAndAThrowIsLogged) {
    auto tab = fixture->make(std::make_shared<ScriptedBackend>());
    EXPECT_EQ(tab->outputEndpoint().applyProgressText().tag(), "SystemEQ apply");
    EXPECT_EQ(tab->outputEndpoint().applyStatusText().tag(), "SystemEQ apply");
    tab->outputEndpoint().setEndpointId({});
    ASSERT_TRUE(tab->outputEndpoint().launchEndpointTask([] {
        EndpointConfigResult result;
        result.succeeded = true;
        result.exitCode = 0;
        return result;
    }));
    runUntilTheTaskEnds(*tab);
    EXPECT_TRUE(tab->outputEndpoint().endpointTaskSucceeded());
    EXPECT_EQ(tab->statusText.text(), "Endpoint task completed");
    EXPECT_EQ(tab->outputEndpoint().applyStatusText().text(), "Endpoint task completed");

    ASSERT_TRUE(tab->outputEndpoint().launchEndpointTask([]() -> EndpointConfigResult { throw std::runtime_error("no pipe"); }));
    runUntilTheTaskEnds(*tab);
    EXPECT_FALSE(tab->outputEndpoint().endpointTaskSucceeded());
    EXPECT_EQ(tab->statusText.text(), "Endpoint task failed");
    std::ifstream applyLog(endpointApplyLogPath());
    const std::string applied(std::istreambuf_iterator<char>(applyLog), {});
    EXPECT_NE(applied.find("Endpoint task failed safely: no pipe"), std::string::npos) << applied;
}

#ifdef TALLOMIR_APO_LIBRARY

// VIBROLAN on an output whose engine runs this build's object: the status reads what the object
// reports in the runtime file. Once the object plays the published effect it says "Processing",
// and it keeps saying so at every look while the object goes on processing.
TEST_F(SystemEqApply, TheBassEffectSaysProcessingWhileTheObjectRunsIt) {
    std::filesystem::copy_file(TALLOMIR_APO_LIBRARY, expectedLibrary(), std::filesystem::copy_options::overwrite_existing);
    platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    auto engine = platform::AudioEngine::start({.realTimeClock = true});
    platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "system");
    ASSERT_TRUE(engine) << engine.status().message;
    ASSERT_TRUE((*engine)->openEndpoint(platform::AudioEndpoint::find(renderId()).value()));

    auto tab = fixture->make(std::make_shared<ScriptedBackend>());
    ASSERT_TRUE(tab->outputEndpoint().startApply());
    runUntilTheTaskEnds(*tab);
    ASSERT_TRUE(tab->outputEndpoint().endpointTaskSucceeded()) << tab->statusText.text();
    VibrolanSettings& settings = tab->library().config().vibrolan;
    settings.enabled = 1;
    tab->editMarks().markSettingsEdited();

    // A frame of the page as the tile draws its status: four a second while the effect is on. The
    // frames are spaced in real time, since processing counts as recent for one second of the clock.
    const auto frame = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        fixture->time += 0.25;
        tab->updateRuntime();
        tab->waitForTasks();
        tab->publisher().pollRuntimePublish();
        const system_eq::VibrolanStatusInput input{tab->outputEndpoint().endpointFormat(),
                                                   tab->outputEndpoint().outputActive(),
                                                   tab->publisher().publishPending()};
        ProcessingTelemetry telemetry;
        if (system_eq::vibrolanStatusNeedsTelemetry(settings, input))
            telemetry = tab->backend->queryProcessingTelemetry(renderId());
        return system_eq::vibrolanStatus(settings, input, telemetry).lines[0];
    };
    std::string seen;
    for (int frames = 0; frames < 40 && seen != "Processing"; ++frames) seen = frame();
    ASSERT_EQ(seen, "Processing");
    for (int frames = 0; frames < 8; ++frames) EXPECT_EQ(frame(), "Processing") << "frame " << frames;
}

// APPLY heard for real: a private PipeWire whose null sink is the output, the engine running this
// build's processing object in the output's virtual sink, a sine played into that sink and the
// null sink's monitor recorded.
class SystemEqApplyThroughPipeWire : public SystemEqApply {
protected:
    // The daemon starts before the sandbox moves the temporary folder, whose longer paths would
    // not fit its socket's name.
    void SetUp() override {
        pipewire_->start();
        SystemEqApply::SetUp();
    }
    void TearDown() override {
        engine_.reset();
        pipewire_.reset();
        SystemEqApply::TearDown();
    }

    // The null sink's endpoint (`output`) attached by the page's APPLY with a raised 1 kHz band,
    // this build's object running in the engine's chain behind the endpoint's virtual sink.
    std::unique_ptr<SystemEQTab> appliedOnTheNullSink(std::string& output) {
        auto ids = platform::registerPipeWireEndpoints();
        EXPECT_TRUE(ids) << ids.status().message;
        for (const auto& id : ids ? *ids : std::vector<std::string>{})
            if (platform::pipeWireNodeOf(platform::AudioEndpoint::find(id).value()) == "zemb-test-null") output = id;
        EXPECT_FALSE(output.empty());
        if (output.empty()) return nullptr;
        // The object the configurator attaches is this build's.
        std::filesystem::copy_file(TALLOMIR_APO_LIBRARY, expectedLibrary(),
                                   std::filesystem::copy_options::overwrite_existing);
        scriptVerifiedAttach(output);
        test::writeProfile(section, "Phones", {presetNamed("Raised", {peak(1000, 6, 1.41f)})});

        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        auto engine = platform::AudioEngine::start();
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "system");
        EXPECT_TRUE(engine) << engine.status().message;
        if (!engine) return nullptr;
        engine_ = std::move(*engine);
        EXPECT_TRUE(engine_->openEndpoint(platform::AudioEndpoint::find(output).value()));

        auto tab = fixture->make(std::make_shared<ScriptedBackend>());
        tab->outputEndpoint().selectOutputEndpoint(output);
        EXPECT_EQ(tab->outputEndpoint().endpointId(), output);
        EXPECT_TRUE(tab->outputEndpoint().startApply());
        runUntilTheTaskEnds(*tab);
        EXPECT_TRUE(tab->outputEndpoint().endpointTaskSucceeded()) << tab->statusText.text();
        publishUntil(*tab, output, 1u);
        return tab;
    }

    // Frames until the endpoint's published block holds `bands` bands.
    void publishUntil(SystemEQTab& tab, const std::string& id, std::uint32_t bands) {
        for (int frame = 0; frame < 20 && bandCount(id) != bands; ++frame) {
            fixture->time += 0.05;
            tab.updateRuntime();
            tab.waitForTasks();
            tab.publisher().pollRuntimePublish();
        }
        ASSERT_EQ(bandCount(id), bands) << tab.statusText.text();
    }

    // The level in dB against `amplitude` of a 1 kHz sine played through the virtual sink: the
    // loudest sample of the middle half of what sounded in the null sink, so that a transition
    // still running when the sine starts is not measured.
    double levelThrough(const std::string& virtualSink, float amplitude) {
        pipewire_->startRecorderAndPlayer(amplitude, 1);
        if (HasFatalFailure()) return 0.0;
        for (const std::string c : {"FL", "FR"}) {
            EXPECT_TRUE(pipewire_->link("zemb-test-null:monitor_" + c, "zemb-test-recorder:input_" + c));
        }
        EXPECT_TRUE(pipewire_->linkPlayer(virtualSink, "playback_"));
        std::vector<float> samples;
        pipewire_->recorded(samples);
        const auto sounding = [](float x) { return std::abs(x) > 1e-3f; };
        const auto first = std::find_if(samples.begin(), samples.end(), sounding);
        const auto last = std::find_if(samples.rbegin(), samples.rend(), sounding).base();
        if (first >= last) {
            ADD_FAILURE() << "nothing reached the null sink";
            return 0.0;
        }
        const auto quarter = (last - first) / 4;
        float loudest = 0.0f;
        for (auto it = first + quarter; it < last - quarter; ++it) loudest = std::max(loudest, std::abs(*it));
        return 20.0 * std::log10(loudest / amplitude);
    }

    // The level in dB against full scale of what the device's monitor took while the page's
    // noise played, until the device had heard `seconds` of it: the RMS of the middle half of
    // what sounded, so that the player's fades are not measured.
    double noiseLevelAtTheDevice(SystemEQTab& tab, double seconds) {
        pipewire_->startDeviceRecorder("zemb-test-null");
        if (HasFatalFailure()) return 0.0;
        // NOISE → Play, as the tile's button does it.
        tab.testSignal().setPlaying(!tab.testSignal().playing());
        if (tab.testSignal().kind() < 0) tab.testSignal().setKind(1);
        tab.testSignal().updateNoiseSignal();
        // The sound plays in real time, from whenever the player and the engine have started.
        const auto sounding = [](float x) { return std::abs(x) > 1e-4f; };
        EXPECT_TRUE(PrivatePipeWire::retry(
            [&] {
                std::vector<float> sofar;
                pipewire_->recordedSoFar(&sofar, std::numeric_limits<std::size_t>::max());
                return sofar.end() - std::find_if(sofar.begin(), sofar.end(), sounding) >= 2 * 48000 * seconds;
            },
            std::chrono::seconds(60)));
        tab.testSignal().setPlaying(!tab.testSignal().playing());  // Stop
        tab.testSignal().updateNoiseSignal();
        std::vector<float> samples;
        pipewire_->stopRecorder(samples);
        const auto first = std::find_if(samples.begin(), samples.end(), sounding);
        const auto last = std::find_if(samples.rbegin(), samples.rend(), sounding).base();
        if (last - first < 9600) {
            ADD_FAILURE() << "the noise did not reach the device";
            return 0.0;
        }
        const auto quarter = (last - first) / 4;
        double power = 0.0;
        for (auto it = first + quarter; it < last - quarter; ++it) power += double(*it) * *it;
        return 10.0 * std::log10(power / double(last - first - 2 * quarter));
    }

    std::unique_ptr<PrivatePipeWire> pipewire_ = std::make_unique<PrivatePipeWire>();
    std::unique_ptr<platform::AudioEngine> engine_;
};

TEST_F(SystemEqApplyThroughPipeWire, AnAppliedPresetIsHeardAndTheEqSwitchGivesTheSignalBack) {
    if (IsSkipped() || HasFatalFailure()) return;
    std::string output;
    auto tab = appliedOnTheNullSink(output);
    ASSERT_TRUE(tab && !HasFatalFailure());
    const std::string virtualSink = platform::pipeWireVirtualSinkName(platform::AudioEndpoint::find(output).value());
    const float amplitude = 0.25f;
    EXPECT_NEAR(levelThrough(virtualSink, amplitude), 6.0, 0.3);
    if (HasFatalFailure()) return;

    tab->setEqEnabled(false);
    publishUntil(*tab, output, 0u);
    if (HasFatalFailure()) return;
    EXPECT_NEAR(levelThrough(virtualSink, amplitude), 0.0, 0.3);

    // "Active" means heard: while the virtual sink stands before the device the page says
    // Active; with the engine gone the sink is gone, and the page says what is missing.
    ScriptedBackend backend;
    EXPECT_TRUE(backend.isOutputActive(output));
    EXPECT_EQ(tab->outputEndpoint().outputStatusLine(backend.describeOutputStatus(output)), "Active - Tallomir APO (CEFX)");
    engine_.reset();
    const std::string status = backend.describeOutputStatus(output);
    EXPECT_EQ(status, "Tallomir CEFX attached; its virtual sink is missing");
    EXPECT_FALSE(backend.isOutputActive(output));
    EXPECT_EQ(tab->outputEndpoint().outputStatusLine(status), "Not configured - virtual sink missing (CEFX)");
}

// "Active" means heard: a player on the default output that the session manager left unlinked
// (it did not find the sink it wanted) is heard nowhere, and the page says so; once the player
// is linked into the EQ the page says Active again.
TEST_F(SystemEqApplyThroughPipeWire, APlayingStreamLinkedToNoSinkIsStatedOnThePage) {
    if (IsSkipped() || HasFatalFailure()) return;
    std::string output;
    auto tab = appliedOnTheNullSink(output);
    ASSERT_TRUE(tab && !HasFatalFailure());
    const std::string virtualSink = platform::pipeWireVirtualSinkName(platform::AudioEndpoint::find(output).value());
    ScriptedBackend backend;
    const auto pageSays = [&](const std::string& line) {
        return PrivatePipeWire::retry(
            [&] { return tab->outputEndpoint().outputStatusLine(backend.describeOutputStatus(output)) == line; });
    };
    // The virtual sink is the default output, as Apply on the default output leaves it.
    ASSERT_TRUE(platform::setPipeWireDefault(platform::kConfiguredDefaultSinkKey, platform::defaultValueFor(virtualSink)));
    levelThrough(virtualSink, 0.25f);  // a player heard through the EQ: the object has processed
    if (HasFatalFailure()) return;
    EXPECT_TRUE(pageSays("Active - Tallomir APO (CEFX)")) << backend.describeOutputStatus(output);

    pipewire_->startPlayerUntilEnded(0.25f);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(pageSays("Not configured - a playing stream is not connected to the EQ (CEFX)"))
        << backend.describeOutputStatus(output);
    EXPECT_EQ(backend.describeOutputStatus(output), "Tallomir CEFX attached; a playing stream is not connected to the EQ");
    EXPECT_FALSE(backend.isOutputActive(output));

    EXPECT_TRUE(pipewire_->linkPlayer(virtualSink, "playback_"));
    EXPECT_TRUE(pageSays("Active - Tallomir APO (CEFX)")) << backend.describeOutputStatus(output);
    EXPECT_TRUE(backend.isOutputActive(output));
    pipewire_->waitForPlayer();
}

// The page's own noise on a PipeWire output: NOISE → Play plays through the tab's player on the
// default output, which the engine mixes into the output's chain, so the device hears it with
// the applied preset; with the EQ off it is heard as played.
TEST_F(SystemEqApplyThroughPipeWire, ThePagesNoiseIsHeardAtTheDeviceWithTheEq) {
    if (IsSkipped() || HasFatalFailure()) return;
    auto ids = platform::registerPipeWireEndpoints();
    ASSERT_TRUE(ids) << ids.status().message;
    std::string output;
    for (const auto& id : *ids)
        if (platform::pipeWireNodeOf(platform::AudioEndpoint::find(id).value()) == "zemb-test-null") output = id;
    ASSERT_FALSE(output.empty());
    for (auto role : {platform::eConsole, platform::eCommunications})
        ASSERT_TRUE(platform::setDefaultAudioEndpoint(output, role));  // the user's output is the device
    std::filesystem::copy_file(TALLOMIR_APO_LIBRARY, expectedLibrary(), std::filesystem::copy_options::overwrite_existing);
    scriptVerifiedAttach(output);
    test::writeProfile(section, "Phones", {presetNamed("Raised", {peak(1000, 6, 1.41f)})});

    platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    auto engine = platform::AudioEngine::start();
    platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "system");
    ASSERT_TRUE(engine) << engine.status().message;
    engine_ = std::move(*engine);
    ASSERT_TRUE(engine_->openEndpoint(platform::AudioEndpoint::find(output).value()));

    auto tab = fixture->make(std::make_shared<ScriptedBackend>());
    ASSERT_TRUE(tab->testSignal().player());
    tab->outputEndpoint().selectOutputEndpoint(output);
    ASSERT_TRUE(tab->outputEndpoint().startApply());
    runUntilTheTaskEnds(*tab);
    ASSERT_TRUE(tab->outputEndpoint().endpointTaskSucceeded()) << tab->statusText.text();
    publishUntil(*tab, output, 1u);
    if (HasFatalFailure()) return;
    // Pink noise in one region around the raised band.
    tab->testSignal().setKind(1);
    tab->testSignal().setVolume(0.5f);
    tab->testSignal().setRegions({{900.0f, 1100.0f}});
    const double withEq = noiseLevelAtTheDevice(*tab, 1.5);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(tab->testSignal().player()->ok()) << tab->testSignal().player()->errorText();

    tab->setEqEnabled(false);
    publishUntil(*tab, output, 0u);
    if (HasFatalFailure()) return;
    const double withoutEq = noiseLevelAtTheDevice(*tab, 1.5);
    EXPECT_GT(withoutEq, -45.0);  // heard at all
    EXPECT_NEAR(withEq - withoutEq, 5.8, 0.6) << withEq << " dB with the EQ, " << withoutEq << " dB without";
}
#endif

}  // namespace
}  // namespace zemb
