/*
 * Carries progress records between threads under one mutex and turns backend and task texts into
 * the lines a user reads. The functions that choose a status or reason keep no state between
 * calls: they test their inputs in a fixed order and return at the first match, so the order of
 * the tests is the priority. Prefix tests are case-sensitive and look only at the start of a text,
 * while the reason table is searched without regard to case and anywhere in it. Rewording a status
 * text can therefore change the kind or reason chosen here.
 */
#include "audio_backend/endpoint_task_mailbox.hpp"

#include <algorithm>
#include <cctype>

namespace zemb {

namespace {

// Searching backwards from position 0 can only match at index 0, so the rest of the text is not
// scanned.
bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

std::string lowerCopy(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for most negative values,
    // which a plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

EndpointStatusLine finish(std::string headline, std::string detail, EndpointStatusKind kind) {
    EndpointStatusLine line;
    line.headline = std::move(headline);
    line.detail = std::move(detail);
    line.kind = kind;
    line.fullText = line.headline;
    // A detail equal to the headline is not repeated: "A" with "B" gives two lines, "A" with "A"
    // stays one.
    if (!line.detail.empty() && line.detail != line.headline) line.fullText += "\n" + line.detail;
    return line;
}

}  // namespace

void EndpointTaskMailbox::clear() {
    std::lock_guard guard(lock_);
    slot_.reset();
}

void EndpointTaskMailbox::post(EndpointAutoConfigProgress record) {
    std::lock_guard guard(lock_);
    slot_ = record;
}

std::optional<EndpointAutoConfigProgress> EndpointTaskMailbox::take() const {
    std::lock_guard guard(lock_);
    // Copies the record and leaves the slot filled, so two calls without a post between them
    // return the same one.
    return slot_;
}

EndpointStatusKind endpointStateName(const std::string& statusText) {
    if (startsWith(statusText, "Active")) return EndpointStatusKind::Active;
    if (startsWith(statusText, "Starting")) return EndpointStatusKind::Working;
    for (std::string_view word : {"Not configured", "Error", "Outdated", "APO not installed"}) {
        if (startsWith(statusText, word)) return EndpointStatusKind::Attention;
    }
    // Unknown and empty texts end here, as does "active" in lower case.
    return EndpointStatusKind::Neutral;
}

// A running task outranks a diagnosis alert, which outranks a failed task's text; the plain status
// is shown when none of them applies.
EndpointStatusLine endpointErrorText(const EndpointStatusInputs& in) {
    if (in.taskRunning) {
        EndpointStatusKind kind = EndpointStatusKind::Working;
        if (in.hasProgressPhase && in.progressPhase == 3) kind = EndpointStatusKind::Active;
        if (in.hasProgressPhase && in.progressPhase == 4) kind = EndpointStatusKind::Attention;
        std::string headline = in.taskText.empty() ? in.statusText : in.taskText;
        // Must be worked out before the headline is moved into finish, since it compares against
        // it.
        std::string detail = in.statusText != headline ? in.statusText : std::string();
        return finish(std::move(headline), std::move(detail), kind);
    }
    if (in.diagnosisAlert && !in.diagnosisText.empty()) {
        return finish(in.diagnosisText, in.statusText, EndpointStatusKind::Attention);
    }
    // Past this test the task has finished, failed and left a text that differs from the status,
    // so each return below is Attention.
    if (!in.taskFinished || in.taskSucceeded || in.taskText.empty() || in.taskText == in.statusText) {
        return finish(in.statusText, "", endpointStateName(in.statusText));
    }
    if (startsWith(in.taskText, "Not configured")) return finish(in.taskText, in.statusText, EndpointStatusKind::Attention);
    // Cutting the eight characters of "Error - " avoids a double prefix: "Error - timeout" becomes
    // "Not configured - timeout".
    if (startsWith(in.taskText, "Error - ")) {
        return finish("Not configured - " + in.taskText.substr(8), in.statusText, EndpointStatusKind::Attention);
    }
    return finish("Not configured - " + in.taskText, in.statusText, EndpointStatusKind::Attention);
}

std::string notConfiguredReason(const NotConfiguredInputs& in) {
    if (!in.hasBackend) return "Not configured - no Tallomir backend";
    if (!in.hasEndpoint) {
        return in.isInput ? "Not configured - no input endpoint selected" : "Not configured - no output endpoint selected";
    }
    struct Row {
        std::vector<std::string_view> phrases;
        const char* reason;
        bool suffix;
    };
    // Built once, on the first call. The first row with a matching phrase wins, so a new row with
    // a broader phrase belongs after the narrower ones it contains.
    static const Row rows[] = {
        {{"different APO build"}, "Not configured - set up by another Zembroline build; Apply to use this one", false},
        {{"outdated", "stale"}, "Not configured - APO outdated; Apply to update", false},
        {{"not installed"}, "Not configured - APO not installed", false},
        {{"DLL is missing"}, "Not configured - APO DLL missing", false},
        {{"Signal enhancements", "disabled endpoint effects", "disabled input endpoint effects"},
         "Not configured - Windows disabled effects", true},
        {{"Exclusive mode"}, "Not configured - exclusive mode holds the endpoint", true},
        // Before the row below: a file that is there but does not check out is not a missing one.
        {{"runtime control file is damaged"}, "Not configured - runtime control file damaged", true},
        {{"runtime control file"}, "Not configured - runtime control file missing", true},
        {{"stream slot"}, "Not configured - endpoint slot mismatch", true},
        {{"attached without load verification"}, "Not configured - APO attached without verification", true},
        {{"load-verified", "active processing graph", "capture processing graph", "did not process", "capture buffer",
          "passthrough format", "passthrough capture"},
         "Not configured - APO loaded but not processing", true},
        {{"audio service stopped"}, "Not configured - service stopped; Apply to restart", false},
        {{"virtual sink is missing"}, "Not configured - virtual sink missing", true},
        {{"virtual source is missing"}, "Not configured - virtual source missing", true},
        {{"virtual sink is not linked"}, "Not configured - virtual sink not linked", true},
        {{"virtual source is not linked"}, "Not configured - virtual source not linked", true},
        {{"stream is not connected"}, "Not configured - a playing stream is not connected to the EQ", true},
        {{"not attached"}, "Not configured - press Apply", true},
    };
    const std::string status = lowerCopy(in.statusText);
    for (const Row& row : rows) {
        for (std::string_view phrase : row.phrases) {
            // Phrases are lowered as well because some rows hold capitals, such as "DLL is
            // missing", which could not match the lowered status.
            if (status.find(lowerCopy(std::string(phrase))) != std::string::npos) {
                return std::string(row.reason) + (row.suffix ? in.detailSuffix : std::string());
            }
        }
    }
    // Empty means that no phrase matched, not that the endpoint is configured.
    return {};
}

std::string apoDisplayName(const std::string& loadedBuild, const std::string& shippedBuild) {
    if (!loadedBuild.empty()) return "Tallomir " + loadedBuild;
    if (!shippedBuild.empty()) return "Tallomir " + shippedBuild + " (not yet loaded)";
    return {};
}

}  // namespace zemb
