/*
 * Works out which build of the processing object an endpoint uses and puts the answer into words.
 * gatherProvenanceEvidence collects the facts from the DLL files, the endpoint's registration and
 * the load report into a plain struct. describeProvenance turns that struct into a code, a summary
 * and details, and looks at nothing else, so every fact it needs must be gathered first.
 * diagnoseEndpoint chains the two for one endpoint.
 */
#include "audio_backend/endpoint_diagnosis.hpp"
#include "audio_backend/component_identity.hpp"
#include "audio_backend/endpoint_state.hpp"
#include "audio_backend/publication_blocks.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include "platform/files.hpp"
#include "tallomir/windows/load_report.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

namespace zemb {

namespace tw = tallomir::windows;

namespace {

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool isRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

// Equal paths settle it at once; otherwise a copy in another folder still counts as the same build
// when the two module files are equivalent.
bool sameBuildFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    return samePath(a, b) || moduleFilesEquivalentCached(a, b);
}

std::string orUnknown(const std::string& text, const char* fallback) { return text.empty() ? fallback : text; }

}  // namespace

ProvenanceEvidence gatherProvenanceEvidence(const std::string& endpointId) {
    ProvenanceEvidence evidence;
    evidence.buildVersion = componentVersionText();
    const std::filesystem::path expected = expectedApoLibraryPath();
    evidence.expectedPath = expected.string();
    evidence.expectedPresent = isRegularFile(expected);
    // Without an endpoint only the bundled side is filled in. classInSlot stays false, so
    // describeProvenance answers "APO unavailable".
    if (endpointId.empty()) return evidence;

    const EndpointState state = readEndpointState(endpointId, false);
    evidence.classInSlot = state.classInSlot;
    evidence.registeredPath = state.registeredPath;
    evidence.registeredPresent = isRegularFile(state.registeredPath);
    // Both files must exist before they are compared, so two missing files never pass as the same
    // build.
    evidence.registeredIsExpected =
        evidence.registeredPresent && evidence.expectedPresent && sameBuildFile(state.registeredPath, expected);
    if (evidence.registeredPresent) evidence.registeredVersion = componentVersionOf(state.registeredPath);
    // Set even when the registered file is absent. It lets describeProvenance accept a match by
    // version as well as by file.
    evidence.registrationInspected = true;

    if (!state.classId.empty()) {
        // The report belongs to one endpoint and class, so it is looked up only when the state
        // names a class. If it reads as empty text, the values below fall back to empty strings
        // and the loaded identity stays unknown.
        const std::string report = readWholeFileOrEmpty(tw::loadReportPath(endpointId, state.classId));
        const std::uint64_t pid = leadingDecimal(tw::loadReportValue(report, "pid").value_or(""));
        evidence.loadReportMatches = tw::loadReportMatches(report, endpointId, state.classId);
        // A matching report alone does not prove a running instance: its pid must also belong to a
        // live audiodg.exe.
        evidence.loadedByAudioEngine = evidence.loadReportMatches && isAudioEngineProcess(pid);
        evidence.loadedVersion = std::string(tw::loadReportValue(report, "componentVersion").value_or(""));
        evidence.loadedPath = std::string(tw::loadReportValue(report, "modulePath").value_or(""));
        // Version and path are both needed. Whether the report matches this endpoint is a separate
        // fact, which describeProvenance tests before it reports a loaded build as current.
        evidence.loadedIdentityKnown = !evidence.loadedVersion.empty() && !evidence.loadedPath.empty();
        if (evidence.loadedIdentityKnown) {
            evidence.loadedIsExpected = isRegularFile(evidence.loadedPath) && evidence.expectedPresent &&
                                        sameBuildFile(evidence.loadedPath, expected);
        }
    }
    return evidence;
}

// The codes are 0 for no class in the slot, 1 for this build, 2 for a different build and 3 for
// unidentified. The branches run from the strongest evidence to the weakest, so their order
// matters.
EndpointDiagnosis describeProvenance(const ProvenanceEvidence& e) {
    EndpointDiagnosis d;
    d.buildVersion = e.buildVersion;
    d.loadedVersion = e.loadedVersion;
    d.expectedPath = e.expectedPath;
    d.registeredPath = e.registeredPath;
    d.loadedPath = e.loadedPath;
    d.details = "loaded: " + orUnknown(e.loadedPath, "unknown") + "\nregistered: " +
                orUnknown(e.registeredPath, "unknown") + "\nbundled: " + orUnknown(e.expectedPath, "unknown");
    if (!e.classInSlot) {
        d.provenance = 0;
        d.summary = "APO unavailable";
        return d;
    }
    const std::string build = orUnknown(e.buildVersion, "unknown");
    const std::string loaded = orUnknown(e.loadedVersion, "version unknown");
    // A registered DLL outside the expected path still counts when its version equals the build's.
    // An empty version never matches, so two unknown versions are not taken as equal.
    const bool registrationIsBuild = e.registeredIsExpected || (e.registrationInspected && !e.registeredVersion.empty() &&
                                                                e.registeredVersion == e.buildVersion);
    const bool loadedIsBuild = e.loadedIsExpected ||
                               (e.registrationInspected && !e.loadedVersion.empty() && e.loadedVersion == e.buildVersion);
    const std::string differentSummary = "Different APO build - Apply to update | loaded " + loaded + "; bundled " + build;
    if (e.loadedByAudioEngine && e.loadedIdentityKnown && registrationIsBuild && loadedIsBuild) {
        d.provenance = 1;
        d.summary = "APO " + e.loadedVersion;
    } else if (e.loadedByAudioEngine && e.loadedIdentityKnown) {
        // Reached when the loaded DLL, the registered one or both differ from this build; the
        // details say which case it is.
        d.provenance = 2;
        d.summary = differentSummary;
        d.details += loadedIsBuild ? "\nThe loaded APO is this build's, but the registration names a different DLL, which "
                                     "is what loads next. Apply/Reconfigure registers this build's APO."
                                   : "\nThe loaded APO is another Tallomir version. Apply/Reconfigure loads the bundled APO.";
    } else if (e.loadReportMatches && e.loadedIdentityKnown && e.expectedPresent && e.registeredPresent &&
               registrationIsBuild) {
        // The report identifies an instance that is no longer running, so the registration
        // decides. The version in the report may differ from the build, because it is not what
        // loads next.
        d.provenance = 1;
        d.summary = "APO " + build;
        d.details += "\nNo instance is loaded right now: audiodg exits when the endpoint goes idle, and Apply restarts "
                     "it. The registered DLL is the bundled one, so this is what loads next.";
    } else if (e.expectedPresent && e.registeredPresent && !registrationIsBuild) {
        // Both files must exist here; a registration that names a missing DLL falls through to the
        // last branch.
        d.provenance = 2;
        d.summary = differentSummary;
        d.details += "\nThe registered APO DLL is another Tallomir version. Apply/Reconfigure is required.";
    } else {
        // Also the result when the registration is this build's but no matching load report
        // exists.
        d.provenance = 3;
        d.summary = "Error - loaded APO version unknown | bundled " + build;
        d.details += "\nThe loaded APO could not be identified. Apply/Reconfigure is required before this component can "
                     "be trusted.";
    }
    return d;
}

EndpointDiagnosis WindowsAPOBackend::diagnoseEndpoint(const std::string& endpointId) {
    return describeProvenance(gatherProvenanceEvidence(endpointId));
}

}  // namespace zemb
