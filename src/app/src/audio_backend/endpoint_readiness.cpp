/*
 * Collects the facts that show whether an endpoint already runs this build's object, and judges
 * them together. inspectEndpoint first finds the placement that holds one of the component's
 * classes, because that placement's class decides which load report and registration are read
 * afterwards. It then fills in the remaining facts from the load report, the runtime control file
 * and the recorded endpoint state. If an early step fails it returns with the remaining facts at
 * false, and isAlreadyActive turns such a result into a no.
 */
#include "audio_backend/endpoint_readiness.hpp"
#include "audio_backend/component_identity.hpp"
#include "audio_backend/endpoint_state.hpp"
#include "audio_backend/publication_blocks.hpp"

#include "platform/registry.hpp"
#include "tallomir/windows/endpoint_autoconfig/candidate_ladder.hpp"
#include "tallomir/windows/endpoint_effect_inspection.hpp"
#include "tallomir/windows/endpoint_plan_store.hpp"
#include "tallomir/windows/load_report.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace zemb {

namespace tw = tallomir::windows;

namespace {

using Kind = tw::EffectSlotKind;

// Registry text may hold a class id in either letter case. The sizes are compared first because
// std::equal is given no end for b and would read past a shorter one.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The numbers are those of EndpointCandidate::objectClass; a value other than 1 or 2 gives the
// endpoint class.
const char* classIdOf(std::uint8_t objectClass) {
    return objectClass == 1 ? kModeClassId : objectClass == 2 ? kStreamClassId : kEndpointClassId;
}

// The placements the configurator tries for an endpoint, in its order: its own ladder, so that
// both programs judge a placement the same way.
std::vector<EndpointCandidate> buildEndpointCandidates(const tw::EndpointEffectInspection& snapshot) {
    std::vector<EndpointCandidate> candidates;
    for (const tw::EndpointCandidate& offered : tw::classifyEndpoint(snapshot).candidates) {
        EndpointCandidate candidate;
        candidate.id = offered.id;
        candidate.family = static_cast<std::uint8_t>(offered.stage);
        candidate.composite = offered.composite;
        candidate.slotKind = offered.slot;
        candidate.objectClass = offered.classIndex;
        candidate.childClassId = offered.childClassId;
        candidate.vendorClassIds = offered.vendorClassIds;
        candidate.sourceLabel = offered.selectionReason;
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

bool slotListsClass(const tw::EndpointEffectInspection& snapshot, Kind kind, std::string_view classId) {
    // A slot that the snapshot does not contain counts as not listing the class.
    const tw::EffectSlotState* slot = tw::findEffectSlot(snapshot, kind);
    if (!slot) return false;
    return std::any_of(slot->entries.begin(), slot->entries.end(),
                       [&](const std::string& entry) { return equalsIgnoringAsciiCase(entry, classId); });
}

bool isPlainFile(const std::filesystem::path& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

}  // namespace

// Each fact starts out false, so an inspection that inspectEndpoint ended early fails at
// slotHoldsClass. A render endpoint passes with processCalls at 0, a capture endpoint does not.
bool isAlreadyActive(const EndpointInspection& i) {
    return i.slotHoldsClass && i.classOccursOnce && i.planConsistent && i.systemEffectsEnabled && i.buildMatches &&
           i.loadReportMatches && i.loadedByAudioEngine && i.runtimeFileCurrent && i.processingActive &&
           i.modesComplete && i.stateReady && (i.direction != EndpointDirection::Capture || i.processCalls > 0);
}

EndpointInspection inspectEndpoint(const std::string& endpointId, EndpointDirection direction) {
    EndpointInspection inspection;
    inspection.direction = direction;
    const std::array<std::string, 3> classIds = {kEndpointClassId, kModeClassId, kStreamClassId};
    const tw::EndpointInspectionResult effects = tw::inspectEndpointEffects(endpointId, direction, classIds, false);
    if (!effects.inspection) return inspection;
    const tw::EndpointEffectInspection& snapshot = *effects.inspection;
    inspection.systemEffectsEnabled = snapshot.systemEffectsEnabled;

    const std::vector<EndpointCandidate> candidates = buildEndpointCandidates(snapshot);
    const tw::EndpointPlanRead plan = tw::readEndpointPlan(endpointId);
    // Without a plan that was read successfully the inspection ends here, and slotHoldsClass stays
    // false even if a slot does list the class.
    if (plan.status != tw::PlanStoreStatus::Done) return inspection;

    // The first candidate in ladder order whose slot lists its own class wins. A class sitting in
    // a slot the ladder does not offer is not found, and the endpoint counts as not configured.
    // The pointer refers into candidates, which must stay unchanged while it is used.
    const EndpointCandidate* carrier = nullptr;
    for (const EndpointCandidate& candidate : candidates) {
        if (slotListsClass(snapshot, static_cast<Kind>(candidate.slotKind), classIdOf(candidate.objectClass))) {
            carrier = &candidate;
            break;
        }
    }
    if (!carrier) return inspection;
    inspection.candidate = *carrier;
    const bool hostsChild = plan.record.hostsChild != 0;
    // The plan, not the ladder, tells whether a child is hosted now. The suffix is added once:
    // "sfx-single" becomes "sfx-single-child", and an id that already has it stays as it is.
    if (hostsChild && inspection.candidate.id.find("-child") == std::string::npos) inspection.candidate.id += "-child";
    // The child's class id is stored as bytes, and all zero bytes mean that none is named. A plan
    // that hosts a child without naming it is inconsistent.
    const bool childNamed = std::any_of(plan.record.childClassId.begin(), plan.record.childClassId.end(),
                                        [](std::uint8_t b) { return b != 0; });
    inspection.planConsistent = !hostsChild || childNamed;
    const std::string classId = classIdOf(carrier->objectClass);
    inspection.slotHoldsClass = true;

    // Counts the component's three classes over all slots, so the mode class in one slot and the
    // stream class in another give 2 and fail, as does one class listed twice.
    std::size_t occurrences = 0;
    for (const tw::EffectSlotState& slot : snapshot.slots) {
        for (const std::string& entry : slot.entries) {
            for (const std::string& own : classIds) occurrences += equalsIgnoringAsciiCase(entry, own) ? 1 : 0;
        }
    }
    inspection.classOccursOnce = occurrences == 1;

    // The single and the composite slot of a stage share one number. Slot kinds outside these
    // three pairs keep 0, for which there is no mode list to check, so modesComplete holds.
    int modeNumber = 0;
    switch (static_cast<Kind>(carrier->slotKind)) {
        case Kind::SFX:
        case Kind::CSFX: modeNumber = 5; break;
        case Kind::MFX:
        case Kind::CMFX: modeNumber = 6; break;
        case Kind::EFX:
        case Kind::CEFX: modeNumber = 7; break;
        default: break;
    }
    inspection.modesComplete = modeNumber == 0 || processingModesComplete(snapshot.fxPropertiesKeyPath, modeNumber,
                                                                          direction == EndpointDirection::Capture);

    const std::string report = readWholeFileOrEmpty(tw::loadReportPath(endpointId, classId));
    const std::uint64_t pid = leadingDecimal(tw::loadReportValue(report, "pid").value_or(""));
    inspection.loadReportMatches = tw::loadReportMatches(report, endpointId, classId);
    // The pid is checked against the running process because the report on its own does not show
    // that the instance still exists.
    inspection.loadedByAudioEngine = inspection.loadReportMatches && isAudioEngineProcess(pid);
    const std::string version(tw::loadReportValue(report, "componentVersion").value_or(""));
    const std::string modulePath(tw::loadReportValue(report, "modulePath").value_or(""));
    const std::filesystem::path expected = expectedApoLibraryPath();
    const std::string registered = classInprocServerPath(classId);
    // Both the DLL registered for the next load and the one loaded now must match the bundled
    // library. The registered version is read from the file, the loaded one from the report. An
    // empty path fails isPlainFile before any comparison.
    inspection.buildMatches = inspection.loadedByAudioEngine && !version.empty() && !modulePath.empty() &&
                              isPlainFile(expected) && isPlainFile(registered) && isPlainFile(modulePath) &&
                              registrationMatches(registered, expected, componentVersionOf(registered)) &&
                              registrationMatches(modulePath, expected, version);

    // The first four bytes are the tag and the next four the format version, so a shorter file
    // counts as not current. memcpy avoids an unaligned read; on a little-endian machine the bytes
    // 32 00 00 00 give 50.
    const std::string header = readFileHead(tw::runtimeControlFilePath(endpointId), 8);
    if (header.size() == 8 && std::memcmp(header.data(), "TREQ", 4) == 0) {
        std::uint32_t formatVersion = 0;
        std::memcpy(&formatVersion, header.data() + 4, 4);
        inspection.runtimeFileCurrent = formatVersion == 50;
    }

    // The object must have finished initializing, mapped the runtime file and locked a sample
    // format; one that only passes audio through does not count as processing.
    const LoadMarkers markers = parseLoadReportMarkers(report);
    inspection.processingActive = markers.initialized && markers.runtimeMapped && markers.locked &&
                                  !markers.passthroughOnly && !markers.sampleFormat.empty();
    // The count is dropped unless the engine still runs the instance, so calls recorded by an
    // ended process cannot make a capture endpoint look active.
    inspection.processCalls = inspection.loadedByAudioEngine ? markers.processCalls : 0;

    // A second reading through the recorded state, which must agree with the facts above. The last
    // condition depends on direction: complete capture modes for an input, verified transactions
    // for an output.
    const EndpointState state = readEndpointState(endpointId, direction == EndpointDirection::Capture);
    inspection.stateReady = state.stateRecorded && state.apoLibraryPresent && state.runtimeFilePresent &&
                            state.classInSlot && !state.registrationMismatch && !state.runtimeOutdated &&
                            state.systemEffectsEnabled && state.verifiedApoLoaded && !state.passthroughOnly &&
                            (direction == EndpointDirection::Capture ? state.captureModesComplete
                                                                     : state.transactionsVerified);
    return inspection;
}

}  // namespace zemb
