#include "audio_backend/endpoint_readiness.hpp"
#include "audio_backend/component_identity.hpp"
#include "audio_backend/endpoint_state.hpp"
#include "audio_backend/publication_blocks.hpp"

#include "platform/registry.hpp"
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

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view storageLabel(Kind kind) {
    switch (kind) {
        case Kind::LFX: return "lfx-single";
        case Kind::GFX: return "gfx-single";
        case Kind::SFX: return "sfx-single";
        case Kind::MFX: return "mfx-single";
        case Kind::EFX: return "efx-single";
        case Kind::CSFX: return "sfx-composite";
        case Kind::CMFX: return "mfx-composite";
        case Kind::CEFX: return "efx-composite";
    }
    return "unknown";
}

const char* classIdOf(std::uint8_t objectClass) {
    return objectClass == 1 ? kModeClassId : objectClass == 2 ? kStreamClassId : kEndpointClassId;
}

struct FamilyRule {
    const char* name;
    std::uint8_t code;
    Kind single;
    std::optional<Kind> compositeKind;
};

constexpr FamilyRule kEfx{"efx", 0, Kind::EFX, Kind::CEFX};
constexpr FamilyRule kMfx{"mfx", 1, Kind::MFX, Kind::CMFX};
constexpr FamilyRule kSfx{"sfx", 2, Kind::SFX, Kind::CSFX};
constexpr FamilyRule kGfx{"gfx", 3, Kind::GFX, std::nullopt};

bool listed(const std::vector<EndpointCandidate>& candidates, Kind kind) {
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const EndpointCandidate& c) { return c.slotKind == static_cast<std::uint8_t>(kind); });
}

EndpointCandidate makeCandidate(Kind kind, std::uint8_t family, bool composite, const std::string& label) {
    EndpointCandidate candidate;
    candidate.id = std::string(storageLabel(kind));
    candidate.family = family;
    candidate.composite = composite;
    candidate.slotKind = static_cast<std::uint8_t>(kind);
    candidate.objectClass = family == 1 ? 1 : family == 2 ? 2 : 0;
    candidate.sourceLabel = label;
    return candidate;
}

void addSingle(const tw::EndpointEffectInspection& snapshot, Kind kind, std::uint8_t family, const std::string& label,
               std::vector<EndpointCandidate>& candidates) {
    const tw::EffectSlotState* slot = tw::findEffectSlot(snapshot, kind);
    if (!slot) return;
    if (slot->foreignEntries.size() >= 2) return;
    EndpointCandidate candidate = makeCandidate(kind, family, false, label);
    candidate.vendorClassIds = slot->foreignEntries;
    if (slot->foreignEntries.size() == 1) {
        candidate.id += "-child";
        candidate.childClassId = slot->foreignEntries.front();
    }
    candidates.push_back(std::move(candidate));
}

// The placements the configurator tries for an endpoint, in its order.
std::vector<EndpointCandidate> buildEndpointCandidates(const tw::EndpointEffectInspection& snapshot) {
    std::vector<EndpointCandidate> candidates;
    const bool capture = snapshot.direction == tw::EndpointDirection::Capture;
    const auto present = [&](Kind kind) {
        const tw::EffectSlotState* slot = tw::findEffectSlot(snapshot, kind);
        return slot && slot->present;
    };
    const bool legacy = (present(Kind::LFX) || present(Kind::GFX)) &&
                        !(present(Kind::SFX) || present(Kind::MFX) || present(Kind::EFX) || present(Kind::CSFX) ||
                          present(Kind::CMFX) || present(Kind::CEFX));
    if (legacy) {
        if (capture) addSingle(snapshot, Kind::LFX, 2, "device-legacy-capture", candidates);
        else addSingle(snapshot, Kind::GFX, 3, "device-legacy-render", candidates);
        return candidates;
    }
    std::vector<FamilyRule> families;
    std::string firstLabel;
    if (capture) {
        families = {kSfx, kMfx};
        firstLabel = "device-modern-capture";
    } else if (snapshot.isBluetooth) {
        families = {kMfx, kEfx, kSfx, kGfx};
        firstLabel = "device-combined-bluetooth";
    } else {
        families = {kEfx, kSfx, kMfx, kGfx};
        firstLabel = "device-modern-render";
    }
    for (std::size_t i = 0; i < families.size(); ++i) {
        const FamilyRule& family = families[i];
        const std::string label = i == 0 ? firstLabel : "fallback-" + std::string(family.name);
        if (family.compositeKind && snapshot.windowsBuild > 17133 && present(*family.compositeKind) &&
            !listed(candidates, *family.compositeKind)) {
            candidates.push_back(makeCandidate(*family.compositeKind, family.code, true, label));
        }
        if (!listed(candidates, family.single)) addSingle(snapshot, family.single, family.code, label, candidates);
    }
    if (capture && !listed(candidates, Kind::LFX)) {
        addSingle(snapshot, Kind::LFX, 2, "fallback-legacy-capture", candidates);
    }
    return candidates;
}

bool slotListsClass(const tw::EndpointEffectInspection& snapshot, Kind kind, std::string_view classId) {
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
    if (plan.status != tw::PlanStoreStatus::Done) return inspection;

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
    if (hostsChild && inspection.candidate.id.find("-child") == std::string::npos) inspection.candidate.id += "-child";
    const bool childNamed = std::any_of(plan.record.childClassId.begin(), plan.record.childClassId.end(),
                                        [](std::uint8_t b) { return b != 0; });
    inspection.planConsistent = !hostsChild || childNamed;
    const std::string classId = classIdOf(carrier->objectClass);
    inspection.slotHoldsClass = true;

    std::size_t occurrences = 0;
    for (const tw::EffectSlotState& slot : snapshot.slots) {
        for (const std::string& entry : slot.entries) {
            for (const std::string& own : classIds) occurrences += equalsIgnoringAsciiCase(entry, own) ? 1 : 0;
        }
    }
    inspection.classOccursOnce = occurrences == 1;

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
    inspection.loadedByAudioEngine = inspection.loadReportMatches && isAudioEngineProcess(pid);
    const std::string version(tw::loadReportValue(report, "componentVersion").value_or(""));
    const std::string modulePath(tw::loadReportValue(report, "modulePath").value_or(""));
    const std::filesystem::path expected = expectedApoLibraryPath();
    const std::string registered = classInprocServerPath(classId);
    inspection.buildMatches = inspection.loadedByAudioEngine && !version.empty() && !modulePath.empty() &&
                              isPlainFile(expected) && isPlainFile(registered) && isPlainFile(modulePath) &&
                              registrationMatches(registered, expected, componentVersionOf(registered)) &&
                              registrationMatches(modulePath, expected, version);

    const std::string header = readFileHead(tw::runtimeControlFilePath(endpointId), 8);
    if (header.size() == 8 && std::memcmp(header.data(), "TREQ", 4) == 0) {
        std::uint32_t formatVersion = 0;
        std::memcpy(&formatVersion, header.data() + 4, 4);
        inspection.runtimeFileCurrent = formatVersion == 50;
    }

    const LoadMarkers markers = parseLoadReportMarkers(report);
    inspection.processingActive = markers.initialized && markers.runtimeMapped && markers.locked &&
                                  !markers.passthroughOnly && !markers.sampleFormat.empty();
    inspection.processCalls = inspection.loadedByAudioEngine ? markers.processCalls : 0;

    const EndpointState state = readEndpointState(endpointId, direction == EndpointDirection::Capture);
    inspection.stateReady = state.stateRecorded && state.apoLibraryPresent && state.runtimeFilePresent &&
                            state.classInSlot && !state.registrationMismatch && !state.runtimeOutdated &&
                            state.systemEffectsEnabled && state.verifiedApoLoaded && !state.passthroughOnly &&
                            (direction == EndpointDirection::Capture ? state.captureModesComplete
                                                                     : state.transactionsVerified);
    return inspection;
}

}  // namespace zemb
