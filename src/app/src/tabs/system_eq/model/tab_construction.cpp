/*
 * Builds the tab, loads its saved state and writes the layout back. The constructor first creates
 * the role objects, many of which hold a reference to the tab, then derives the file paths, then
 * reads config, layout and profiles in that order. Layout values pass through a SystemEqLayout
 * between layout.json and the roles that own them. Loading profiles ends in selectProfile, which
 * saves the layout and requests a publish, so damaged files must be set aside before it and the
 * request withdrawn after it.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "autoeq/curve_math.hpp"
#include "logging/logger.hpp"
#include "storage/json_files.hpp"
#include "storage/response_reference.hpp"
#include "storage/section_folders.hpp"
#include "system_eq_presets/legacy_conversion.hpp"
#include "tabs/system_eq/autoeq/autoeq_runs.hpp"
#include "tabs/system_eq/endpoint/endpoint_reports.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "tabs/system_eq/model/correction_pairs.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/model/text_exports.hpp"
#include "tabs/system_eq/runtime/test_signal.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/summary/pipeline_summary.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/tiles/convolution_files.hpp"
#include "tabs/system_eq/tiles/resonance_analysis.hpp"
#include "tabs/system_eq/undo/undo_steps.hpp"
#include "tabs/system_eq/views/graph_panel_state.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"
#include "tabs/system_eq/state/layout_document.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/model/preset_list.hpp"
#include "tabs/system_eq/model/profile_measurements.hpp"
#include "tabs/system_eq/model/profile_editing.hpp"
#include "tabs/system_eq/model/correction_list.hpp"

namespace zemb {

namespace {

// A saved document that could not be read is kept aside (a folder standing at its path is not
// ours to move) and said in one line: where it went, and that the object keeps what it runs until
// System EQ is changed.
void keepUnreadDocumentAside(const std::filesystem::path& path) {
    // The error_code overload keeps the check from throwing; an error counts as not being a
    // regular file. An empty path then stands for both cases, nothing to move and a failed move.
    std::error_code error;
    const std::filesystem::path keptAs =
        std::filesystem::is_regular_file(path, error) ? keepCorruptDocumentAside(path) : std::filesystem::path();
    const std::string kept = keptAs.empty() ? " (it could not be kept aside)"
                                            : " (kept aside as " + keptAs.filename().string() + ")";
    logging::write(LogLevel::Warn, "system-eq",
                   "Could not read the saved " + path.filename().string() + kept +
                       "; Tallomir keeps its current state until System EQ is changed.");
}

}  // namespace

// Uses a default Environment, so the section folder and the device watcher take the fallbacks
// chosen in the main constructor.
SystemEQTab::SystemEQTab(std::shared_ptr<AudioBackend> backendIn, std::function<void(const std::string&)> endpointChanged)
    : SystemEQTab(std::move(backendIn), std::move(endpointChanged), Environment{}) {}

// The backend may be null, and calls made on it here are guarded. Roles are created before any
// file is read, because loadLayout and loadProfiles write straight into them.
SystemEQTab::SystemEQTab(std::shared_ptr<AudioBackend> backendIn,
                         std::function<void(const std::string&)> endpointChanged, Environment environment)
    : backend(std::move(backendIn)),
      outputEndpointChanged(std::move(endpointChanged)),
      sectionFolder_(std::move(environment.sectionFolder)),
      frameHooks(std::move(environment.clock), std::move(environment.requestFrameAfter), std::move(environment.wake)) {
    libraryRole = std::make_unique<system_eq::ProfileLibrary>();
    hooksRole = std::make_unique<system_eq::ApplicationHooks>();
    // UndoSteps reaches the tab only through these callbacks, for the time, for reading and
    // applying both kinds of state and for asking for a frame. They capture this, so the tab must
    // not move or end before them.
    undoStepsRole = std::make_unique<system_eq::UndoSteps>(system_eq::UndoSteps::Document{
        [this] { return now(); }, [this] { return currentEqUndoState(); },
        [this] { return currentProcessingUndoState(); }, [this](const EqUndoState& state) { applyEqUndoState(state); },
        [this](const ProcessingUndoState& state) { applyProcessingUndoState(state); },
        [this](double seconds) { requestFrameAfterSeconds(seconds); }});
    endpointReportsRole = std::make_unique<system_eq::EndpointReports>(backend, frameHooks.clock(), frameHooks.waker());
    autoEQRole = std::make_unique<system_eq::AutoEQRuns>(*this, frameHooks.waker());
    pageViewsRole = std::make_unique<system_eq::PageViews>();
    pageViewsRole->interfaceScale = environment.interfaceScale;
    fileImportsRole = std::make_unique<system_eq::FileImports>(*this, frameHooks.waker());
    pipelineSummaryRole = std::make_unique<system_eq::PipelineSummaries>(*this);
    correctionPairsRole = std::make_unique<system_eq::ChannelCorrectionPairs>(*this);
    editMarksRole = std::make_unique<system_eq::EditMarks>(*this);
    curvesRole = std::make_unique<system_eq::GraphCurves>(*this);
    presetListRole = std::make_unique<system_eq::PresetList>(*this);
    profileMeasurementsRole = std::make_unique<system_eq::ProfileMeasurements>(*this);
    profileEditingRole = std::make_unique<system_eq::ProfileEditing>(*this);
    correctionListRole = std::make_unique<system_eq::CorrectionList>(*this);
    textExportsRole =
        std::make_unique<system_eq::TextExports>([this](const std::string& text) { statusText.set(text); },
                                                 [this](int kind, const std::string& text) { reportImportFeedback(kind, text); });
    resonanceRole = std::make_unique<system_eq::ResonanceAnalysis>(backend, frameHooks.waker());
    // The panel is looked up at each call, because it may not exist yet; a default viewport stands
    // in until it does.
    testSignalRole = std::make_unique<system_eq::TestSignal>(
        [this] { return pageViewsRole->graphPanel ? pageViewsRole->graphPanel->view.viewport : GraphViewport{}; });
    system_eq::OutputEndpoint::WatcherFactory makeWatcher = std::move(environment.makeWatcher);
    // An injected factory wins; the system's device watcher is used only when none was given.
    if (!makeWatcher) makeWatcher = [](std::function<void()> onChange) {
        return audioio::makeDeviceWatcher(std::move(onChange));
    };
    outputEndpointRole = std::make_unique<system_eq::OutputEndpoint>(*this, frameHooks.waker(), std::move(makeWatcher));
    publisherRole = std::make_unique<system_eq::RuntimePublisher>(*this, frameHooks.waker());
    // Must be settled before the paths below, which are all built from this folder.
    if (sectionFolder_.empty())
        sectionFolder_ = storage::sectionPath(storage::currentLocations(), storage::StorageSection::SystemEQ);
    statusText.set("Tallomir offline");

    const std::filesystem::path general = sectionFolder_ / "General";
    const std::filesystem::path responses = sectionFolder_ / "Convolution responses";
    layoutPath_ = general / "layout.json";
    library().profileStore() = std::make_unique<SystemEqProfileBridge>(sectionFolder_);
    library().configPath() = general / "config.json";
    // Created later than the other roles because it needs the responses folder, known only now.
    convolutionFilesRole = std::make_unique<system_eq::ConvolutionFiles>(*this, frameHooks.waker(), responses);

    const bool configReadOk = openSystemEqConfig(library().configPath(), general / "starting_convolution.json",
                                                 responses, library().config());
    // A damaged document is kept aside for the user and the defaults are used; the object keeps
    // what it runs until the first change.
    if (!configReadOk) keepUnreadDocumentAside(library().configPath());

    // Runs before loadProfiles, so converted profiles appear in the list in this same session.
    const LegacyConversionSummary legacy = convertLegacyProfile(sectionFolder_ / "Legacy Profiles", sectionFolder_);
    if (legacy.convertedProfiles > 0)
        statusText.set("Converted " + std::to_string(legacy.convertedProfiles) + " profile(s) to the new preset folders.");

    // The layout comes first: it restores the selected profile id that loadProfiles searches for.
    // The other way round, the first profile would be selected and saveLayout would write over the
    // stored choice.
    loadLayout();
    loadProfiles();
    if (backend) backend->setRuntimeTransition(publisherRole->runtimeSmoothingEnabled(), publisherRole->runtimeSmoothingMs());
    // Follows loadLayout, which hands over the saved endpoint.
    outputEndpointRole->refreshOutputEndpoints();

    // Selecting a profile in loadProfiles has set the publish request. It is withdrawn here if
    // config or layout could not be read, so that defaults do not replace what is running. A
    // merely missing layout does not count as a failed read.
    if (!configReadOk || !layoutReadOk_) publisherRole->setPublishPending(false);
    if (backend && !backend->canPublishRuntime()) statusText.set("Tallomir is read-only for this run");

    testSignalRole->startPlayer();
}

// An exception leaving a destructor would end the process, hence the catch. Both writes happen in
// the body, while the role objects still exist.
SystemEQTab::~SystemEQTab() {
    try {
        editMarksRole->saveActiveProfile(false);
        saveLayout();
    } catch (const std::exception&) {
        // Shutting down: a failed last write cannot be offered again.
    }
}

// Blocks until publication, endpoint reports and output endpoint work have finished, one after the
// other. It makes no call to the AutoEQ runs or file imports.
void SystemEQTab::waitForTasks() {
    publisherRole->waitForPublication();
    endpointReportsRole->waitForTasks();
    outputEndpointRole->waitForTasks();
}

void SystemEQTab::wakeUi() const { frameHooks.wake(); }

void SystemEQTab::requestFrameAfterSeconds(double seconds) const { frameHooks.requestFrameAfter(seconds); }

void SystemEQTab::loadLayout() {
    layoutReadOk_ = true;
    // The values are positional, so their order must match the fields of SystemEqLayout, here and
    // in saveLayout. The two empty ones are the endpoint's id and name, which saveLayout fills
    // from the saved endpoint.
    SystemEqLayout layout{pageViewsRole->sidebarW,
                          pageViewsRole->profileColW,
                          pageViewsRole->correctionH,
                          pageViewsRole->bottomH,
                          {},
                          {},
                          library().selectedProfileId(),
                          library().eqEnabled(),
                          library().correctionEnabled(),
                          library().presetSort(),
                          testSignalRole->filterSlope()};
    const JsonDocumentRead read = readJsonDocument(layoutPath_);
    // Three outcomes count as a failed read: text that does not parse, a file that will not open,
    // and valid JSON that applyLayoutDocument rejects. A missing file is normal and leaves
    // layoutReadOk_ true.
    if (read.status == JsonReadStatus::Unreadable || read.status == JsonReadStatus::CannotOpen ||
        (read.status == JsonReadStatus::Ok &&
         !applyLayoutDocument(read.value, pageViewsRole->interfaceScale, layout))) {
        // Kept aside before the selection writes a current one over it (another version's too).
        layoutReadOk_ = false;
        keepUnreadDocumentAside(layoutPath_);
        // An empty document goes through the same function as a missing file does, so both cases
        // fill in the layout by the same rules.
        applyLayoutDocument(nlohmann::json::object(), pageViewsRole->interfaceScale, layout);
    } else if (read.status == JsonReadStatus::Missing) {
        applyLayoutDocument(nlohmann::json::object(), pageViewsRole->interfaceScale, layout);
    }
    // Values reach the roles only here, once the document has been accepted or replaced by the
    // empty one.
    pageViewsRole->sidebarW = layout.sidebarW;
    pageViewsRole->profileColW = layout.profileColW;
    pageViewsRole->correctionH = layout.correctionH;
    pageViewsRole->bottomH = layout.bottomH;
    outputEndpointRole->restoreSavedEndpoint({layout.selectedDeviceId, layout.selectedDeviceName});
    library().selectedProfileId() = layout.selectedProfileId;
    library().eqEnabled() = layout.eqEnabled;
    library().correctionEnabled() = layout.correctionEnabled;
    library().presetSort() = layout.presetSort;
    testSignalRole->setFilterSlope(layout.noiseFilterSlope);
}

void SystemEQTab::saveLayout() {
    const tallomir::windows::EndpointSelection& savedEndpoint = outputEndpointRole->savedEndpoint();
    const SystemEqLayout layout{pageViewsRole->sidebarW,
                                pageViewsRole->profileColW,
                                pageViewsRole->correctionH,
                                pageViewsRole->bottomH,
                                savedEndpoint.id,
                                savedEndpoint.name,
                                library().selectedProfileId(),
                                library().eqEnabled(),
                                library().correctionEnabled(),
                                library().presetSort(),
                                testSignalRole->filterSlope()};
    // A folder that cannot be made is logged, not raised: this also runs in the destructor.
    std::error_code made;
    // The error code is tested rather than the return value, because create_directories also
    // returns false when the folder already exists.
    std::filesystem::create_directories(layoutPath_.parent_path(), made);
    if (made) {
        logging::write(LogLevel::Warn, "system-eq", "Could not write layout.json: create_directories: " + made.message());
        return;
    }
    // A file that cannot be written is skipped; the layout in memory stays. The file is the JSON
    // text alone, without a final newline.
    std::string text, error;
    try {
        text = formatJsonDocument(layoutDocument(layout, pageViewsRole->interfaceScale));
    } catch (const std::exception&) {
        return;  // a device name that is not valid UTF-8: the file keeps the last layout written
    }
    // Relies on formatJsonDocument ending its text with one newline. If that changed, this would
    // cut off the closing brace instead.
    text.pop_back();
    writeTextFile(layoutPath_, text, error);
}

// Takes the ratio between new and old scale, not the new scale itself. A factor of 1.25 turns a
// scale of 1.0 into 1.25 and a sidebar of 201 into 251, rounded from 251.25. Zero, negative,
// infinite and NaN factors are ignored, as they would spoil the sizes for good.
void SystemEQTab::rescaleLayout(float factor) {
    if (!std::isfinite(factor) || factor <= 0.0f || factor == 1.0f) return;
    system_eq::PageViews& views = *pageViewsRole;
    // The page draws and the layout file is normalised at the scale now in force.
    views.interfaceScale *= factor;
    for (float* size : {&views.sidebarW, &views.profileColW, &views.correctionH, &views.bottomH})
        *size = std::round(factor * *size);
}

// Replaces the whole list from the store, so indexes and pointers from before the call are no
// longer valid. Profiles are matched across the reload by id, because their positions can change.
void SystemEQTab::loadProfiles() {
    // The ids are collected before the list is replaced; comparing them with the new list shows
    // which profiles are gone.
    std::vector<std::string> before;
    for (const Profile& profile : library().profiles()) before.push_back(profile.id);
    library().profiles() = library().profileStore() ? library().profileStore()->loadAll() : std::vector<Profile>{};
    // Temporary targets live as long as their profile: one gone from the folder takes its targets
    // and what the graph keeps of them along.
    for (const std::string& id : before) {
        if (std::any_of(library().profiles().begin(), library().profiles().end(),
                        [&id](const Profile& profile) { return profile.id == id; }))
            continue;
        library().temporaryTargets().removeAll(id);
        if (pageViewsRole->graphPanel)
            std::erase_if(pageViewsRole->graphPanel->targetStates,
                          [&id](const auto& drawn) { return drawn.second.profileId == id; });
    }
    if (library().profileStore()) loadNotices_ = library().profileStore()->takeRefusedPresetNotes();
    // Names compare byte by byte, so "Zeta" comes before "alpha". Equal names keep the order in
    // which the store returned them. A profile created later stays at the end until the next load.
    std::stable_sort(library().profiles().begin(), library().profiles().end(),
                     [](const Profile& a, const Profile& b) { return a.name < b.name; });
    // Old marks and baselines are dropped and taken afresh from the loaded content, which is what
    // discardPresetChanges will restore.
    editMarksRole->forgetAll();
    for (const Profile& profile : library().profiles()) editMarksRole->rememberSavedPresets(profile);
    // The old index pointed into the replaced list. It is cleared before selectProfile, whose save
    // step would otherwise act on whatever profile now sits there.
    library().selectedProfile() = -1;
    // With no profiles, nothing is selected and the layout is not written, so the stored profile
    // id stays as it is.
    if (library().profiles().empty()) return;
    // Index 0 is the fallback: if the remembered id is no longer found, the first profile by name
    // is selected.
    std::int32_t index = 0;
    for (std::size_t i = 0; i < library().profiles().size(); ++i) {
        if (library().profiles()[i].id == library().selectedProfileId()) {
            index = static_cast<std::int32_t>(i);
            break;
        }
    }
    selectProfile(index, true);
}

}  // namespace zemb
