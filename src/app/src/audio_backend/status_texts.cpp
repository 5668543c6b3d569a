/*
 * Turns one snapshot of an endpoint's recorded flags into yes/no activity answers and a single
 * sentence for display. No state is kept here: the whole result follows from the EndpointState
 * passed in and, for the status lines, whether the package is installed. Each text function is a
 * ladder of early returns, so the first matching condition picks the wording and later tests can
 * rely on the earlier ones having failed. The input answers and the input status line share the
 * same readiness test, and both directions share the test for whether processed sound reaches the
 * listener.
 */
#include "audio_backend/status_texts.hpp"

namespace zemb {

namespace {

// What is heard while the runtime file does not check out.
constexpr const char* kDamagedRuntimeFile =
    "its runtime control file is damaged, so the settings the APO read last are heard until the file is written "
    "again";

// The engine is down and its service will not start it by itself (its recovery settings leave it
// stopped after repeated crashes).
constexpr const char* kAudioServiceStopped = "the audio service stopped";

// Everything of an attached, verified input endpoint but the processing facts.
bool inputReady(const EndpointState& s) {
    // passthroughOnly is excluded here, so an input that merely passes its audio through counts
    // neither as active nor as awaiting audio. loadLocked and processedAudio are left out because
    // they are what tells those two answers apart.
    return s.stateRecorded && s.apoLibraryPresent && s.runtimeFilePresent && s.classInSlot &&
           !s.registrationMismatch && !s.runtimeOutdated && !s.runtimeFileDamaged && s.systemEffectsEnabled &&
           s.verifiedApoLoaded &&
           !s.passthroughOnly && s.captureModesComplete;
}

// What is processed is heard only through a virtual node that is there and linked, and only
// from the streams that reach it.
bool heard(const EndpointState& s) { return !s.virtualNodeMissing && !s.virtualNodeUnlinked && !s.streamUnlinked; }

// The sentence for a virtual node that keeps the processing from being heard; empty when none does.
std::string virtualNodeProblem(const EndpointState& s, const char* node) {
    // The first flag set names the problem, so a missing node hides a missing link. These are the
    // same three flags heard() tests, which keeps the sentence non-empty whenever heard() is
    // false; a flag added to one belongs in the other too.
    if (s.virtualNodeMissing) return std::string("its ") + node + " is missing";
    if (s.virtualNodeUnlinked) return std::string("its ") + node + " is not linked to the device";
    if (s.streamUnlinked) return "a playing stream is not connected to the EQ";
    return {};
}

// An empty sampleFormat would leave the passthrough sentences with nothing to name, so a word
// stands in for it.
std::string formatOrUnsupported(const EndpointState& s) {
    return s.sampleFormat.empty() ? std::string("unsupported") : s.sampleFormat;
}

}  // namespace

// Unlike the input answer, this one does not look at loadLocked or processedAudio: an output can
// count as active before a buffer has run. A bypassed verification stands in for verified
// transactions, but for none of the other conditions.
bool outputActiveFromState(const EndpointState& s) {
    return s.stateRecorded && (s.transactionsVerified || s.verificationBypassed) && s.apoLibraryPresent &&
           !s.registrationMismatch && !s.runtimeOutdated && !s.runtimeFileDamaged && s.runtimeFilePresent &&
           s.classInSlot &&
           s.slotCount == 1 && s.modernSlotCount == 1 && s.systemEffectsEnabled && heard(s);
}

// Needs proof of real processing on top of readiness: the object was locked for processing, a
// buffer went through it, and the result can be heard.
bool inputActiveFromState(const EndpointState& s) {
    return inputReady(s) && s.loadLocked && s.processedAudio && heard(s);
}

// Does not ask heard(), so a ready input whose virtual node is missing still counts as awaiting
// until a buffer has been processed.
bool inputAwaitingAudioFromState(const EndpointState& s) {
    return inputReady(s) && !(s.loadLocked && s.processedAudio);
}

std::string outputStatusText(bool packageInstalled, const EndpointState& s) {
    const std::string& slots = s.slotList;
    if (!packageInstalled) return "Native Tallomir APO package is not installed";
    // Without a recorded state a missing library is not reported here; the tests below choose the
    // sentence.
    if (s.stateRecorded && !s.apoLibraryPresent) return "Tallomir APO DLL is missing";
    if (s.registrationMismatch) {
        return "Tallomir endpoint is registered to a different APO build; Apply must reconfigure selected endpoint";
    }
    if (s.runtimeOutdated) return "Tallomir endpoint runtime is outdated; Apply must reconfigure selected endpoint";
    if (!s.classInSlot) return "Tallomir is not attached to this endpoint";
    // Exactly one attachment is accepted, and it must be a modern one. For example, slotCount 1
    // with modernSlotCount 0 is rejected, as is slotCount 2.
    if (s.slotCount != 1 || s.modernSlotCount != 1) {
        return "Tallomir has an invalid APO attachment layout (" + slots + "); Apply must reconfigure the endpoint";
    }
    if (!s.runtimeFilePresent) return "Tallomir " + slots + " attached; its runtime control file is missing";
    if (s.runtimeFileDamaged) return "Tallomir " + slots + " attached; " + kDamagedRuntimeFile;
    // The narrower case has to come before the general one below, which would otherwise swallow it
    // and lose the load failure as the cause.
    if (!s.systemEffectsEnabled && s.protectedAudioDisabled) {
        return "Windows disabled endpoint effects after Tallomir load failure";
    }
    if (!s.systemEffectsEnabled) return "Signal enhancements are disabled for the selected endpoint (" + slots + ")";
    // Has to precede the load checks: with verification bypassed, verifiedApoLoaded may be unset,
    // and the next line would then report a missing verification as a problem.
    if (s.verificationBypassed) return "Tallomir " + slots + " attached without load verification";
    if (!s.verifiedApoLoaded) return "Tallomir " + slots + " is attached, but Windows has not load-verified the APO";
    if (!s.loadLocked) return "Tallomir " + slots + " loaded but did not enter the active processing graph";
    // An automatically configured endpoint is excused from having processed a buffer and goes on
    // to the remaining tests.
    if (!s.processedAudio && !s.autoConfigured) return "Tallomir " + slots + " loaded but did not process an audio buffer";
    if (s.passthroughOnly) return "Tallomir " + slots + " loaded in passthrough format (" + formatOrUnsupported(s) + ")";
    if (s.audioServiceStopped) return "Tallomir " + slots + " attached; " + kAudioServiceStopped;
    if (!heard(s)) return "Tallomir " + slots + " attached; " + virtualNodeProblem(s, "virtual sink");
    if (s.apoLibraryPresent && s.transactionsVerified) {
        return "Tallomir active on selected endpoint (" + slots +
               "); exclusive-mode and ASIO applications bypass shared system effects";
    }
    return "Tallomir is not attached to this endpoint";
}

std::string inputStatusText(bool packageInstalled, const EndpointState& s) {
    if (!packageInstalled) return "Native Tallomir APO package is not installed";
    // Tested ahead of inputReady(), which is false for a damaged file and would therefore never
    // lead to this sentence.
    if (s.classInSlot && s.runtimeFilePresent && s.runtimeFileDamaged)
        return "Tallomir attached (" + s.slotList + "); " + kDamagedRuntimeFile;
    // inputActiveFromState() does not look at audioServiceStopped, so this test must come first;
    // otherwise flags recorded before the stop could still produce the active sentence.
    if (inputReady(s) && s.audioServiceStopped) return "Tallomir attached (" + s.slotList + "); " + kAudioServiceStopped;
    if (inputReady(s) && !heard(s)) {
        return "Tallomir attached (" + s.slotList + "); " + virtualNodeProblem(s, "virtual source");
    }
    if (inputActiveFromState(s)) return "Tallomir active on selected input endpoint (" + s.slotList + ")";
    // Here the input is ready and could be heard, yet is not active, so loadLocked or
    // processedAudio is still unset.
    if (inputReady(s)) return "Tallomir attached (" + s.slotList + "); it has not processed a capture buffer yet";
    return "Tallomir is not attached to this input endpoint";
}

// Works backwards from the furthest stage reached: processed, locked, loaded, then merely
// attached. Starting with the attachment would hide the more precise finding, since an endpoint
// that got further is normally attached as well.
std::string captureDiagnosisText(const EndpointState& s) {
    const std::string slots = s.slotList.empty() ? std::string("the capture slot") : s.slotList;
    if (s.processedAudio && s.passthroughOnly) {
        return "Processed on " + slots + " but only in passthrough (unsupported sample format: " +
               formatOrUnsupported(s) + ").";
    }
    if (s.loadLocked && !s.processedAudio) return "Loaded on " + slots + " but processed zero capture buffers.";
    if (s.verifiedApoLoaded && !s.loadLocked) {
        return "Loaded on " + slots + " but never entered the active capture processing graph.";
    }
    // From here on the object is attached at most, so the question becomes what kept Windows from
    // loading it. Disabled effects are checked before exclusive mode, and the unexplained refusal
    // to load comes last.
    if (s.classInSlot && !s.systemEffectsEnabled && s.protectedAudioDisabled) {
        return "Windows disabled input effects after the APO failed to load on " + slots +
               ". This endpoint rejected Tallomir.";
    }
    if (s.classInSlot && !s.systemEffectsEnabled) {
        return "Signal enhancements are disabled on " + slots + ", so Windows will not load the APO.";
    }
    // Either of the two property values is enough to blame exclusive mode.
    if (s.classInSlot && (s.propertyValue3Set || s.propertyValue4Set)) {
        return "Attached to " + slots +
               ", but exclusive mode is enabled on this input and must be unchecked before Tallomir can load.";
    }
    if (s.classInSlot && !s.verifiedApoLoaded) {
        return "Attached to " + slots +
               ", but Windows never loaded TallomirAPO into the capture graph (APOProcess never ran). This capture "
               "endpoint/driver does not run third-party software APOs.";
    }
    // Reached, for example, when classInSlot is false and no load or processing flag is set, so
    // that none of the tests above matched.
    return "Administrator registry write was blocked for every capture slot; Tallomir could not attach to this input "
           "endpoint.";
}

}  // namespace zemb
