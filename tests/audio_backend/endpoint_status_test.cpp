/*
 * Checks how facts about an audio endpoint become the status sentences, active flags, diagnosis
 * and reports the user sees. The first half feeds hand-made state and evidence records to the text
 * functions, with no endpoint involved. The second half sets up a sandbox machine with slots,
 * class registrations, state files and runtime files, and reads it back through
 * `readEndpointState` and the backend. Most sandbox tests attach an endpoint in good order first
 * and then spoil one thing, so the change in the result can be laid to that one thing.
 */
#include "audio_backend/component_identity.hpp"
#include "audio_backend/endpoint_diagnosis.hpp"
#include "audio_backend/endpoint_listing.hpp"
#include "audio_backend/status_texts.hpp"
#include "audio_backend/configurator_location.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include "backend_sandbox.hpp"
#include "platform/audio_endpoints.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zemb {
namespace {

// ---- Status sentences and the diagnostic report over fixture states --------------------------

// An output endpoint with everything in order: verified, current, one modern slot.
EndpointState activeOutput() {
    // Fields that are not set keep their defaults, so the problem flags, such as those for a
    // damaged runtime file or a missing virtual sink, start out false. Rows that change one field
    // from here show the effect of that field alone.
    EndpointState s;
    s.stateRecorded = true;
    s.apoLibraryPresent = true;
    s.classInSlot = true;
    s.verifiedApoLoaded = true;
    s.loadLocked = true;
    s.processedAudio = true;
    s.transactionsVerified = true;
    s.systemEffectsEnabled = true;
    s.runtimeFilePresent = true;
    s.slotCount = 1;
    s.modernSlotCount = 1;
    s.slotList = "CEFX";
    return s;
}

// `installed` reaches only the sentence, not the active flag. The "not installed" row therefore
// expects the missing-package sentence together with an active state.
struct OutputRow {
    const char* name;
    std::function<void(EndpointState&)> change;
    bool installed;
    const char* sentence;
    bool active;
};

TEST(StatusTexts, OutputSentencesByFixtureState) {
    // Rows that change several fields fix which fact wins when more than one applies, so
    // reordering the checks in the text function shows up here. With the virtual sink missing and
    // the effects off, for example, the effects are named.
    const OutputRow rows[] = {
        {"not installed", [](EndpointState&) {}, false, "Native Tallomir APO package is not installed", true},
        {"library missing", [](EndpointState& s) { s.apoLibraryPresent = false; }, true,
         "Tallomir APO DLL is missing", false},
        {"other build", [](EndpointState& s) { s.registrationMismatch = true; }, true,
         "Tallomir endpoint is registered to a different APO build; Apply must reconfigure selected endpoint", false},
        {"outdated", [](EndpointState& s) { s.runtimeOutdated = true; }, true,
         "Tallomir endpoint runtime is outdated; Apply must reconfigure selected endpoint", false},
        {"not attached", [](EndpointState& s) { s.classInSlot = false; }, true,
         "Tallomir is not attached to this endpoint", false},
        {"two slots",
         [](EndpointState& s) {
             // One slot is the only valid count, so two are refused even though both are modern.
             // The list appears in the sentence as it stands, "CEFX,GFX".
             s.slotCount = 2;
             s.modernSlotCount = 2;
             s.slotList = "CEFX,GFX";
         },
         true, "Tallomir has an invalid APO attachment layout (CEFX,GFX); Apply must reconfigure the endpoint", false},
        {"only LFX",
         [](EndpointState& s) {
             // The slot count stays 1, so this layout is refused for the lack of a modern slot and
             // not for the number of slots.
             s.modernSlotCount = 0;
             s.slotList = "LFX";
         },
         true, "Tallomir has an invalid APO attachment layout (LFX); Apply must reconfigure the endpoint", false},
        {"no runtime file", [](EndpointState& s) { s.runtimeFilePresent = false; }, true,
         "Tallomir CEFX attached; its runtime control file is missing", false},
        {"damaged runtime file", [](EndpointState& s) { s.runtimeFileDamaged = true; }, true,
         "Tallomir CEFX attached; its runtime control file is damaged, so the settings the APO read last are heard "
         "until the file is written again",
         false},
        {"effects off after failure",
         [](EndpointState& s) {
             // With the effects off, the second flag chooses the sentence: set, it blames Windows
             // after a load failure; clear, as in the next row, it says only that the enhancements
             // are disabled.
             s.systemEffectsEnabled = false;
             s.protectedAudioDisabled = true;
         },
         true, "Windows disabled endpoint effects after Tallomir load failure", false},
        {"effects off", [](EndpointState& s) { s.systemEffectsEnabled = false; }, true,
         "Signal enhancements are disabled for the selected endpoint (CEFX)", false},
        {"bypassed without load facts",
         [](EndpointState& s) {
             // All load facts are cleared, yet the endpoint counts as active: once verification is
             // bypassed, their absence is no longer held against it.
             s.verificationBypassed = true;
             s.transactionsVerified = false;
             s.verifiedApoLoaded = false;
             s.loadLocked = false;
             s.processedAudio = false;
         },
         true, "Tallomir CEFX attached without load verification", true},
        {"no state, not verified",
         [](EndpointState& s) {
             // The whole state is reset, so `stateRecorded` is false as well. That separates this
             // row from "verified but no transactions", where a state is recorded and the sentence
             // is that nothing is attached.
             s = {};
             s.apoLibraryPresent = true;
             s.classInSlot = true;
             s.runtimeFilePresent = true;
             s.systemEffectsEnabled = true;
             s.slotCount = 1;
             s.modernSlotCount = 1;
             s.slotList = "CEFX";
         },
         true, "Tallomir CEFX is attached, but Windows has not load-verified the APO", false},
        {"not locked", [](EndpointState& s) { s.loadLocked = false; }, true,
         "Tallomir CEFX loaded but did not enter the active processing graph", true},
        {"nothing processed", [](EndpointState& s) { s.processedAudio = false; }, true,
         "Tallomir CEFX loaded but did not process an audio buffer", true},
        {"nothing processed but auto-configured",
         [](EndpointState& s) {
             // For an automatically configured endpoint a missing processed buffer is not
             // reported, so the row gets the ordinary active sentence. The row before it differs
             // only in this flag.
             s.processedAudio = false;
             s.autoConfigured = true;
         },
         true,
         "Tallomir active on selected endpoint (CEFX); exclusive-mode and ASIO applications bypass shared system "
         "effects",
         true},
        {"passthrough without format", [](EndpointState& s) { s.passthroughOnly = true; }, true,
         "Tallomir CEFX loaded in passthrough format (unsupported)", true},
        {"passthrough Pcm16",
         [](EndpointState& s) {
             // The format is named in the brackets when it is known. The row above leaves it unset
             // and gets "unsupported" instead.
             s.passthroughOnly = true;
             s.sampleFormat = "Pcm16";
         },
         true, "Tallomir CEFX loaded in passthrough format (Pcm16)", true},
        {"active", [](EndpointState&) {}, true,
         "Tallomir active on selected endpoint (CEFX); exclusive-mode and ASIO applications bypass shared system "
         "effects",
         true},
        {"verified but no transactions", [](EndpointState& s) { s.transactionsVerified = false; }, true,
         "Tallomir is not attached to this endpoint", false},
        {"virtual sink missing", [](EndpointState& s) { s.virtualNodeMissing = true; }, true,
         "Tallomir CEFX attached; its virtual sink is missing", false},
        {"virtual sink not linked", [](EndpointState& s) { s.virtualNodeUnlinked = true; }, true,
         "Tallomir CEFX attached; its virtual sink is not linked to the device", false},
        {"a stream linked to no sink", [](EndpointState& s) { s.streamUnlinked = true; }, true,
         "Tallomir CEFX attached; a playing stream is not connected to the EQ", false},
        {"the engine stopped for good",
         [](EndpointState& s) {
             // Both flags are set, and the stopped service is named rather than the missing sink.
             s.virtualNodeMissing = true;
             s.audioServiceStopped = true;
         },
         true, "Tallomir CEFX attached; the audio service stopped", false},
        {"virtual sink missing, effects off",
         [](EndpointState& s) {
             s.virtualNodeMissing = true;
             s.systemEffectsEnabled = false;
         },
         true, "Signal enhancements are disabled for the selected endpoint (CEFX)", false},
    };
    for (const OutputRow& row : rows) {
        // Each row works on a fresh copy, so changes do not pile up and the rows can be reordered.
        EndpointState state = activeOutput();
        row.change(state);
        EXPECT_EQ(outputStatusText(row.installed, state), row.sentence) << row.name;
        EXPECT_EQ(outputActiveFromState(state), row.active) << row.name;
    }
}

TEST(StatusTexts, InputSentencesActivityAndCaptureDiagnosis) {
    // Unlike the output table, this one state is carried through the checks. Each step first puts
    // back what the step before it changed, so the order of the lines matters.
    EndpointState s = activeOutput();
    s.slotList = "SFX";
    s.captureModesComplete = true;
    EXPECT_EQ(inputStatusText(true, s), "Tallomir active on selected input endpoint (SFX)");
    EXPECT_TRUE(inputActiveFromState(s));
    EXPECT_FALSE(inputAwaitingAudioFromState(s));
    s.processedAudio = false;
    EXPECT_EQ(inputStatusText(true, s), "Tallomir attached (SFX); it has not processed a capture buffer yet");
    // Inputs are stricter than outputs here: an output that has processed nothing still counts as
    // active, while an input does not and is reported as awaiting audio instead.
    EXPECT_FALSE(inputActiveFromState(s));
    EXPECT_TRUE(inputAwaitingAudioFromState(s));
    EXPECT_EQ(inputStatusText(false, s), "Native Tallomir APO package is not installed");
    // Processed but not heard: the virtual source is gone or not linked.
    s.processedAudio = true;
    s.virtualNodeMissing = true;
    EXPECT_EQ(inputStatusText(true, s), "Tallomir attached (SFX); its virtual source is missing");
    EXPECT_FALSE(inputActiveFromState(s));
    // The missing-source flag is still set from the step above, so this also shows that the
    // stopped service takes precedence.
    s.audioServiceStopped = true;
    EXPECT_EQ(inputStatusText(true, s), "Tallomir attached (SFX); the audio service stopped");
    EXPECT_FALSE(inputActiveFromState(s));
    s.audioServiceStopped = false;
    s.virtualNodeMissing = false;
    s.virtualNodeUnlinked = true;
    EXPECT_EQ(inputStatusText(true, s), "Tallomir attached (SFX); its virtual source is not linked to the device");
    EXPECT_FALSE(inputActiveFromState(s));
    s.virtualNodeUnlinked = false;
    s.captureModesComplete = false;
    EXPECT_EQ(inputStatusText(true, s), "Tallomir is not attached to this input endpoint");
    // An input with incomplete capture modes counts as not attached, so it is not waiting for
    // audio either, and the page has no reason to ask for a test recording.
    EXPECT_FALSE(inputAwaitingAudioFromState(s));

    struct DiagnosisRow {
        const char* name;
        std::function<void(EndpointState&)> change;
        const char* text;
    };
    // These rows start from an empty state, not from the one in good order, and set only what
    // leads to their text. The first row, with nothing set, gives the text for a blocked registry
    // write.
    const DiagnosisRow rows[] = {
        {"nothing", [](EndpointState&) {},
         "Administrator registry write was blocked for every capture slot; Tallomir could not attach to this input "
         "endpoint."},
        {"processed, not passthrough",
         [](EndpointState& d) {
             // Normal processing is no problem to diagnose, so this state falls through to the
             // same general text as the empty one.
             d.verifiedApoLoaded = d.loadLocked = d.processedAudio = true;
         },
         "Administrator registry write was blocked for every capture slot; Tallomir could not attach to this input "
         "endpoint."},
        {"passthrough",
         [](EndpointState& d) {
             // `sampleFormat` is left unset, which is why the sentence ends with "unsupported" as
             // the format's name.
             d.processedAudio = d.passthroughOnly = true;
             d.slotList = "SFX";
         },
         "Processed on SFX but only in passthrough (unsupported sample format: unsupported)."},
        {"zero buffers", [](EndpointState& d) { d.loadLocked = true; },
         "Loaded on the capture slot but processed zero capture buffers."},
        {"never in graph", [](EndpointState& d) { d.verifiedApoLoaded = true; },
         "Loaded on the capture slot but never entered the active capture processing graph."},
        {"exclusive and effects off",
         [](EndpointState& d) {
             // `systemEffectsEnabled` keeps its default of false, and both property flags are set.
             // The disabled enhancements are named first, ahead of exclusive mode.
             d.classInSlot = true;
             d.propertyValue3Set = d.propertyValue4Set = true;
             d.slotList = "MFX";
         },
         "Signal enhancements are disabled on MFX, so Windows will not load the APO."},
        {"exclusive",
         [](EndpointState& d) {
             // With the effects on, `propertyValue4Set` alone is enough for the exclusive-mode
             // text. Without it, the next row arrives at the "never loaded" text.
             d.classInSlot = d.systemEffectsEnabled = true;
             d.propertyValue4Set = true;
             d.slotList = "MFX";
         },
         "Attached to MFX, but exclusive mode is enabled on this input and must be unchecked before Tallomir can "
         "load."},
        {"never loaded",
         [](EndpointState& d) {
             d.classInSlot = d.systemEffectsEnabled = true;
             d.slotList = "LFX";
         },
         "Attached to LFX, but Windows never loaded TallomirAPO into the capture graph (APOProcess never ran). This "
         "capture endpoint/driver does not run third-party software APOs."},
    };
    for (const DiagnosisRow& row : rows) {
        EndpointState d;
        row.change(d);
        EXPECT_EQ(captureDiagnosisText(d), row.text) << row.name;
    }
}

// ---- Provenance ------------------------------------------------------------------------------

TEST(Provenance, CasesOfTheDecision) {
    // The starting point is an attached class, a bundled library that is present and a
    // registration that has been looked at. There is no load report yet and nothing is said about
    // the registered DLL; the rows add these.
    ProvenanceEvidence base;
    base.classInSlot = true;
    base.buildVersion = "W.1.3";
    base.expectedPath = "/bin/TallomirAPO.dll";
    base.expectedPresent = true;
    base.registrationInspected = true;

    struct Row {
        const char* name;
        std::function<void(ProvenanceEvidence&)> change;
        // In these rows 0 goes with an unavailable APO, 1 with this build, 2 with a different
        // build and 3 with one that could not be identified.
        int provenance;
        const char* summary;
        const char* lastLine;
    };
    const Row rows[] = {
        {"not attached", [](ProvenanceEvidence& e) { e.classInSlot = false; }, 0, "APO unavailable",
         "bundled: /bin/TallomirAPO.dll"},
        {"this build loaded",
         [](ProvenanceEvidence& e) {
             e.loadReportMatches = e.loadedByAudioEngine = e.loadedIdentityKnown = true;
             e.loadedVersion = "W.1.3";
             e.loadedPath = "/bin/TallomirAPO.dll";
             e.registeredIsExpected = e.registeredPresent = true;
             e.registeredPath = "/bin/TallomirAPO.dll";
         },
         1, "APO W.1.3", "bundled: /bin/TallomirAPO.dll"},
        {"loaded this build, registry names an older one",
         [](ProvenanceEvidence& e) {
             // The loaded copy has the right version and path, but `registeredIsExpected` stays
             // false. The result is 2 and not 1, because the registration decides what the next
             // load brings.
             e.loadReportMatches = e.loadedByAudioEngine = e.loadedIdentityKnown = true;
             e.loadedVersion = "W.1.3";
             e.loadedPath = "/bin/TallomirAPO.dll";
             e.registeredPresent = true;
             e.registeredVersion = "W.1.2";
             e.registeredPath = "/old/TallomirAPO.dll";
         },
         2, "Different APO build - Apply to update | loaded W.1.3; bundled W.1.3",
         "The loaded APO is this build's, but the registration names a different DLL, which is what loads next. "
         "Apply/Reconfigure registers this build's APO."},
        {"idle after a verified attach",
         [](ProvenanceEvidence& e) {
             // `loadedByAudioEngine` stays false, so nothing is loaded at the moment. The earlier
             // report and a registration that names the bundled DLL are together enough for 1.
             e.loadReportMatches = e.loadedIdentityKnown = true;
             e.loadedVersion = "W.1.3";
             e.loadedPath = "/bin/TallomirAPO.dll";
             e.registeredIsExpected = e.registeredPresent = true;
         },
         1, "APO W.1.3",
         "No instance is loaded right now: audiodg exits when the endpoint goes idle, and Apply restarts it. The "
         "registered DLL is the bundled one, so this is what loads next."},
        {"idle, expected library deleted",
         [](ProvenanceEvidence& e) {
             // The registered version reads the same as the bundled one, but with the bundled file
             // gone equal version text is not enough, and the result is 3.
             e.loadReportMatches = e.loadedIdentityKnown = true;
             e.loadedVersion = "W.1.3";
             e.loadedPath = "/bin/TallomirAPO.dll";
             e.registeredPresent = true;
             e.registeredVersion = "W.1.3";
             e.expectedPresent = false;
         },
         3, "Error - loaded APO version unknown | bundled W.1.3",
         "The loaded APO could not be identified. Apply/Reconfigure is required before this component can be "
         "trusted."},
        {"registered another version, no version in the report",
         [](ProvenanceEvidence& e) {
             // The report matches but carries no version, so the summary says "loaded version
             // unknown". The registered W.0.9 against the bundled W.1.3 is what makes this a
             // different build.
             e.loadReportMatches = true;
             e.registeredPresent = true;
             e.registeredVersion = "W.0.9";
         },
         2, "Different APO build - Apply to update | loaded version unknown; bundled W.1.3",
         "The registered APO DLL is another Tallomir version. Apply/Reconfigure is required."},
    };
    for (const Row& row : rows) {
        ProvenanceEvidence evidence = base;
        row.change(evidence);
        const EndpointDiagnosis d = describeProvenance(evidence);
        EXPECT_EQ(d.provenance, row.provenance) << row.name;
        EXPECT_EQ(d.summary, row.summary) << row.name;
        // Takes the text after the last line break. Without a line break `rfind` gives `npos`,
        // adding 1 wraps to 0, and the whole text is compared.
        EXPECT_EQ(d.details.substr(d.details.rfind('\n') + 1), row.lastLine) << row.name;
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for the prefix.
        EXPECT_EQ(d.details.rfind("loaded: ", 0), 0u) << row.name;
    }
}

// ---- Lists -----------------------------------------------------------------------------------

TEST(EndpointLists, DefaultFirstThenByNameEqualNamesInEnumerationOrder) {
    // The default, 4, comes first although its name sorts last. "Head" goes before "Headphones",
    // and the two "Speakers" keep their order, 1 before 3, which gives 45213.
    std::vector<AudioEndpointEntry> entries = {
        {"1", "Speakers", "Active", 1, false}, {"2", "Headphones", "Active", 1, false},
        {"3", "Speakers", "Active", 1, false}, {"4", "Zebra", "Active", 1, true},
        {"5", "Head", "Active", 1, false},
    };
    sortEndpointEntries(entries);
    std::string order;
    for (const auto& entry : entries) order += entry.id;
    EXPECT_EQ(order, "45213");
    // With several state bits set, the active bit wins over the other one.
    EXPECT_EQ(endpointStateText(0x1 | 0x2), "Active");
    EXPECT_EQ(endpointStateText(0x4), "Not present");
    EXPECT_EQ(endpointStateText(0x8), "Unplugged");
    EXPECT_EQ(endpointStateText(0), "Unknown");
}

// ---- Against the sandbox machine -------------------------------------------------------------

class EndpointStateTest : public test::BackendSandboxTest {};

TEST_F(EndpointStateTest, ListsComeFromTheMachineWithItsDefaultFirst) {
    WindowsAPOBackend backend;
    // The second endpoint is made the default, so the expected order cannot come from enumeration
    // alone.
    ASSERT_TRUE(platform::setDefaultAudioEndpoint(secondRenderId(), platform::eConsole));
    const auto outputs = backend.listOutputEndpoints();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].id, secondRenderId());
    EXPECT_TRUE(outputs[0].isDefault);
    EXPECT_EQ(outputs[1].name, "Speakers (Sandbox 1)");
    EXPECT_EQ(outputs[1].stateText, "Active");
    EXPECT_EQ(backend.listInputEndpoints().size(), 2u);
}

TEST_F(EndpointStateTest, AVerifiedAttachReadsActiveAndItsFactsStayConsistent) {
    WindowsAPOBackend backend;
    attachVerified(renderId());
    const EndpointState state = readEndpointState(renderId(), false);
    EXPECT_TRUE(state.stateRecorded);
    EXPECT_TRUE(state.classInSlot);
    EXPECT_TRUE(state.leadSlotUsed);
    EXPECT_EQ(state.slotList, "CEFX");
    EXPECT_EQ(state.classId, kEndpointClassId);
    EXPECT_FALSE(state.registrationMismatch);
    EXPECT_TRUE(state.runtimeFilePresent);
    EXPECT_FALSE(state.runtimeOutdated);
    EXPECT_TRUE(state.systemEffectsEnabled);
    // The backend takes only the endpoint's id here and gathers the state itself, so this ties the
    // single facts above to the answer the page shows.
    EXPECT_TRUE(backend.isOutputActive(renderId()));
    EXPECT_TRUE(backend.isApoAttached(renderId(), EndpointDirection::Render));
    // The attachment is looked up for the direction asked about: a render endpoint does not read
    // as attached when asked about as a capture endpoint.
    EXPECT_FALSE(backend.isApoAttached(renderId(), EndpointDirection::Capture));

    // A second slot makes the layout invalid.
    placeSlot(renderId(), false, 2, kEndpointClassId);
    // The same class now sits in two slots, and both are listed in slot order. That is the invalid
    // layout of the sentence table, so the endpoint stops being active although its files are
    // untouched.
    EXPECT_EQ(readEndpointState(renderId(), false).slotList, "CEFX,GFX");
    EXPECT_FALSE(backend.isOutputActive(renderId()));
}

// A microphone reads as attached once the class is in its slot, and at every later step of an attach.
TEST_F(EndpointStateTest, AMicrophoneReadsAttachedFromTheStepThatPlacesItsSlot) {
    WindowsAPOBackend backend;
    installConfigurator(true);
    const std::string id = captureId();
    // Writes the state file of a verified attach. Only the number of process calls varies, so the
    // last two steps differ in whether audio has passed through.
    const auto verifiedAfter = [&](int processCalls) {
        writeStateFile(id, {{"endpointId", id},
                            {"verifiedApoLoaded", true},
                            {"processingTransactionVerified", true},
                            {"runtimeVersion", 50},
                            {"loadMarkerLocked", true},
                            {"loadMarkerProcessCalls", processCalls}});
    };
    // The steps build on one another in the same sandbox and must run in this order: the slot and
    // the class come first, then the state and runtime files, then the processed buffers.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"nothing attached", [] {}},
        {"slot placed",
         [&] {
             placeSlot(id, true, 7, kEndpointClassId);
             registerClass(kEndpointClassId, expectedLibrary());
         }},
        {"verified, no buffer yet",
         [&] {
             // Zero process calls means that the microphone has been attached but not used yet,
             // which must not read as detached.
             verifiedAfter(0);
             createRuntimeFile(id);
         }},
        {"processing", [&] { verifiedAfter(12); }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step();
        // Only the step with nothing in place expects false. From the slot onward the answer has
        // to stay true, or the page would flicker between attached and not attached during an
        // attach.
        EXPECT_EQ(backend.isApoAttached(id, EndpointDirection::Capture), std::string(name) != "nothing attached");
    }
}

// Another writer shortened the runtime file or overwrote it with noise: the page says the APO keeps
// what it read last instead of "active".
TEST_F(EndpointStateTest, ADamagedRuntimeFileReadsAsDamagedNotActive) {
    WindowsAPOBackend backend;
    for (const std::string& bytes : {std::string(), std::string(4096, '\x5a')}) {
        // Attaches again in each round, so the second kind of damage starts from a good runtime
        // file. The check below confirms it, and the later false can then only come from the
        // overwritten bytes.
        attachVerified(renderId());
        ASSERT_TRUE(backend.isOutputActive(renderId()));
        writeFile(tallomir::windows::runtimeControlFilePath(renderId()), bytes);
        EXPECT_TRUE(readEndpointState(renderId(), false).runtimeFileDamaged) << bytes.size();
        EXPECT_FALSE(backend.isOutputActive(renderId()));
        EXPECT_EQ(backend.describeOutputStatus(renderId()),
                  "Tallomir CEFX attached; its runtime control file is damaged, so the settings the APO read last "
                  "are heard until the file is written again");
    }
}

TEST_F(EndpointStateTest, StateFilesOfAnotherEndpointAndOtherBuildsAreNotTrusted) {
    WindowsAPOBackend backend;
    attachVerified(renderId());
    // A state file naming another endpoint (or the same id in other letter case) is absent.
    std::string upper = renderId();
    // `toupper` is defined only for values of an unsigned char or EOF, so a negative `char` has to
    // be converted first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The id inside the file is compared letter for letter. Apart from its case it is the right
    // one, and the file is still ignored as a whole, its verified flag included.
    writeStateFile(renderId(), {{"endpointId", upper}, {"verifiedApoLoaded", true}});
    EXPECT_FALSE(readEndpointState(renderId(), false).stateRecorded);
    writeStateFile(renderId(), {{"endpointId", secondRenderId()}, {"verifiedApoLoaded", true}});
    EXPECT_FALSE(readEndpointState(renderId(), false).stateRecorded);
    EXPECT_FALSE(backend.isOutputActive(renderId()));

    // The class registered to another library that is not this build's.
    attachVerified(renderId());
    writeFile(dataFolder() / "old" / "TallomirAPO.dll", "an older library");
    // The library exists and is registered properly; only its content differs from this build's.
    // The mismatch is therefore not a case of a missing file.
    registerClass(kEndpointClassId, dataFolder() / "old" / "TallomirAPO.dll");
    EXPECT_TRUE(readEndpointState(renderId(), false).registrationMismatch);
    EXPECT_EQ(backend.describeOutputStatus(renderId()),
              "Tallomir endpoint is registered to a different APO build; Apply must reconfigure selected endpoint");
    // A byte-identical copy is this build's.
    writeFile(dataFolder() / "old" / "TallomirAPO.dll", "library of this build");
    // The registration still names the path in the old folder. Only the bytes at that path have
    // changed, so the decision rests on content and not on location.
    EXPECT_FALSE(readEndpointState(renderId(), false).registrationMismatch);
}

TEST_F(EndpointStateTest, LoadReportsOfAnotherEndpointOrClassAreIgnored) {
    attachVerified(renderId());
    // This state file carries no lock or process-call facts, so what is read below about locking
    // and processing must come from the load report.
    writeStateFile(renderId(), {{"endpointId", renderId()}, {"verifiedApoLoaded", true}});
    const auto report = [](const std::string& id, const std::string& clsid) {
        // The report is made of key and value lines ending in CR LF. The id and the class are
        // inside it, so a file at the right path can still be about something else.
        return "endpointId=" + id + "\r\nclsid=" + clsid + "\r\nlocked=1\r\nprocessCalls=12\r\nprocessCallsTotal=99\r\n";
    };
    // The path stays the same for all three reports. The first two are found but name another
    // endpoint or another class, and only the third, where both match, is used.
    const auto path = tallomir::windows::loadReportPath(renderId(), kEndpointClassId);
    writeFile(path, report(secondRenderId(), kEndpointClassId));
    EXPECT_FALSE(readEndpointState(renderId(), false).loadLocked);
    writeFile(path, report(renderId(), kModeClassId));
    EXPECT_FALSE(readEndpointState(renderId(), false).processedAudio);
    writeFile(path, report(renderId(), kEndpointClassId));
    const EndpointState state = readEndpointState(renderId(), false);
    EXPECT_TRUE(state.loadLocked);
    EXPECT_TRUE(state.processedAudio);
}

TEST_F(EndpointStateTest, DisableSysFxIsReadByTheOneSharedRule) {
    attachVerified(renderId());
    const std::string name = "{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},5";
    struct Row {
        std::uint32_t type;
        std::vector<std::uint8_t> bytes;
        bool enabled;
        bool present;
    };
    // Only a DWORD counts, and any value but 0 turns the effects off: both 1 and 2 do. The text
    // "1" has the wrong type, so it reads as if the value were absent and the effects stay on.
    const Row rows[] = {
        {platform::REG_DWORD, {0, 0, 0, 0}, true, true},
        {platform::REG_DWORD, {1, 0, 0, 0}, false, true},
        {platform::REG_DWORD, {2, 0, 0, 0}, false, true},
        {platform::REG_SZ, platform::registryStringBytes("1"), true, false},
    };
    for (const Row& row : rows) {
        setFxValue(renderId(), false, name, row.type, row.bytes);
        const EndpointState state = readEndpointState(renderId(), false);
        EXPECT_EQ(state.systemEffectsEnabled, row.enabled);
        EXPECT_EQ(state.disableSysFxPresent, row.present);
    }
}

TEST_F(EndpointStateTest, DiagnosticReportOfAVerifiedEndpoint) {
    WindowsAPOBackend backend;
    attachVerified(renderId());
    const std::string report = backend.diagnosticReport(renderId());
    // The whole report is printed on failure, since the message would otherwise not show which
    // part moved or changed.
    EXPECT_EQ(report.rfind("## Backend diagnostic\nGenerated text config: ", 0), 0u) << report;
    EXPECT_NE(report.find("Backend status: Tallomir active on selected endpoint (CEFX)"), std::string::npos);
    EXPECT_NE(report.find("## APO component provenance\n"), std::string::npos);
    EXPECT_NE(report.find("## Runtime snapshot\nmagic=0x51455254 version=50 sequence=0\n"), std::string::npos)
        << report;
    // The attach writes a runtime file but no text config, so the report has to mention the
    // missing text without calling the endpoint inactive.
    EXPECT_NE(report.find("(generated text config missing; native runtime may be active)\n"), std::string::npos);
    // A file shorter than the base tier.
    std::filesystem::resize_file(tallomir::windows::runtimeControlFilePath(renderId()), 13503);
    // The short file costs only the snapshot part. The report is still made, with a note in the
    // place where the snapshot's values stood.
    EXPECT_NE(backend.diagnosticReport(renderId()).find("(could not read runtime snapshot prefix)"),
              std::string::npos);
}

TEST_F(EndpointStateTest, TheConfiguratorInBinIsUsedOnlyWithTrustedOwnerAndAccess) {
    WindowsAPOBackend backend;
    const auto inBin = binFolder() / "TallomirEndpointConfigurator.exe";
    EXPECT_EQ(configuratorExecutablePath(), inBin);
    EXPECT_TRUE(backend.isApoPackageInstalled());
    // Users may write the folder: the program folder's copy is taken (there is none next to the
    // test program, so nothing is installed).
    setSecurity(binFolder(), "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;BU)");
    // The owner is still the administrators group. The added entry that gives the users group full
    // access is alone enough to turn the folder down.
    EXPECT_NE(configuratorExecutablePath(), inBin);
    EXPECT_FALSE(backend.isApoPackageInstalled());
    // Put back before the next case, so that the following refusal is due to the file's owner and
    // not to the folder.
    setSecurity(binFolder(), test::kTrustedSddl);
    // A file owned by a user.
    setSecurity(inBin, "O:BUD:P(A;;FA;;;SY)(A;;FA;;;BA)");
    // The access list names only the system and the administrators, but the owner is the users
    // group. An owner can rewrite the access list, so the owner is checked as well.
    EXPECT_NE(configuratorExecutablePath(), inBin);
    setSecurity(inBin, test::kTrustedSddl);
    EXPECT_EQ(configuratorExecutablePath(), inBin);
    // A folder of that name does not count.
    std::filesystem::remove(inBin);
    // A directory now stands where the program was, so a check for mere existence would accept it.
    std::filesystem::create_directories(inBin);
    EXPECT_NE(configuratorExecutablePath(), inBin);
}

// The main program finds the deployed library the way the configurator does: a marker with a
// byte-order mark and a line break names the same file as one without them.
TEST_F(EndpointStateTest, TheExpectedLibraryFollowsTheConfiguratorsMarker) {
    // Without a marker the expected library is the one the sandbox set up; the marker written
    // below replaces that choice.
    EXPECT_EQ(expectedApoLibraryPath(), expectedLibrary());
    const auto elsewhere = dataFolder() / "elsewhere" / "TallomirAPO.dll";
    writeFile(elsewhere, "library kept elsewhere");
    // The three leading bytes are the UTF-8 byte-order mark. It and the line break have to be
    // stripped, or the path would name a file that does not exist.
    writeFile(binFolder() / "TallomirAPO.path", "\xEF\xBB\xBF" + elsewhere.string() + "\r\n");
    EXPECT_EQ(expectedApoLibraryPath(), elsewhere);
    writeFile(binFolder() / "TallomirAPO.path", (dataFolder() / "missing.dll").string());
    // A marker that names a missing file gives an empty path. There is no falling back to the
    // library in the bin folder, which would hide the broken marker.
    EXPECT_EQ(expectedApoLibraryPath(), std::filesystem::path());
}

TEST(CommandLineQuoting, WindowsParserRules) {
    // Backslashes matter only in front of a quote. The one at the end of the folder is doubled so
    // that it does not escape the closing quote. In a\"b the backslash is doubled and the quote
    // gets one of its own, three in all. The one in a\b c stays as it is. An empty argument still
    // needs its pair of quotes, or it would vanish from the command line.
    const std::pair<const char*, const char*> rows[] = {
        {"", "\"\""},
        {"C:\\Folder\\", "\"C:\\Folder\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"a\\b c", "\"a\\b c\""},
        {"{0.0.0.00000000}.{Kopfh\xC3\xB6rer}", "\"{0.0.0.00000000}.{Kopfh\xC3\xB6rer}\""},
    };
    for (const auto& [argument, quoted] : rows) EXPECT_EQ(quoteCommandLineArgument(argument), quoted) << argument;
}

}  // namespace
}  // namespace zemb
