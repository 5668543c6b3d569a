// The output bar's status line, latency breakdown and sample-rate label. UI thread; everything is
// composed from the last status read and the last reports the background tasks brought in.
#include "tabs/system_eq/endpoint/output_status.hpp"

#include <cmath>

#include "audio_backend/endpoint_task_mailbox.hpp"
#include "audio_backend/runtime_publication.hpp"
#include "audio_backend/system_eq_effects.hpp"
#include "tabs/system_eq/endpoint/endpoint_reports.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "widgets/apply_button.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"

namespace zemb {

namespace system_eq {

namespace {

// The longest slot list a backend names ("SFX/MFX/EFX,LFX,GFX" and the like).
constexpr std::size_t kLongestSlotLabel = 24;

// Only ASCII capitals, digits and four punctuation marks pass, so one lower-case letter is enough
// for apoSlotLabel to turn down an ordinary word.
bool isSlotCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == ',' || c == '-' || c == '_';
}

}  // namespace

std::string parenthesizedText(const std::string& text) {
    const std::size_t open = text.find('(');
    if (open == std::string::npos) return {};
    const std::size_t close = text.find(')', open);
    // The first ")" ends the text, even with another "(" inside: "a (b (c) d)" gives "b (c". An
    // empty pair counts as no text, which lets apoSlotLabel go on to its second way of finding a
    // label.
    if (close == std::string::npos || close == open + 1) return {};
    return text.substr(open + 1, close - open - 1);
}

std::string apoSlotLabel(const std::string& backendStatus) {
    // Text in parentheses wins and is returned as it is, without the length and character checks
    // the bare word below must pass.
    if (std::string inner = parenthesizedText(backendStatus); !inner.empty()) return inner;
    constexpr std::string_view kPrefix = "Tallomir ";
    const std::size_t found = backendStatus.find(kPrefix);
    if (found == std::string::npos) return {};
    const std::size_t start = found + kPrefix.size();
    // The word has to be closed by a space, so a text that ends right after it yields no label.
    // "Tallomir MFX/EFX active" gives "MFX/EFX".
    const std::size_t space = backendStatus.find(' ', start);
    if (space == std::string::npos || space == start) return {};
    const std::string word = backendStatus.substr(start, space - start);
    if (word == "endpoint" || word == "APO" || word.size() > kLongestSlotLabel) return {};
    // Digits, "-" and "_" are allowed in a label but don't make one: "1-2" passes the character
    // test and is still dropped, because it holds no capital, "/" or ",".
    bool named = false;
    for (char c : word) {
        if (!isSlotCharacter(c)) return {};
        named = named || (c >= 'A' && c <= 'Z') || c == '/' || c == ',';
    }
    return named ? word : std::string();
}

std::string outputEndpointItemLabel(const AudioEndpointEntry& entry) {
    return entry.name + " [" + entry.stateText + "]" + (entry.isDefault ? " (Default)" : "");
}

std::string sampleRateLabel(const EndpointDeviceFormat& format) {
    if (!format.valid || format.sampleRate == 0) return {};
    const std::uint64_t rate = format.sampleRate;
    // Adding 50 before both divisions rounds to the nearest 100 Hz and keeps the two digits in
    // step. 44100 becomes 44150, giving 44 and 441 % 10 = 1, so "44.1 kHz"; 47960 becomes 48010,
    // giving 48 and 0, so "48 kHz" with no decimal. Rounding only one of them could pair a carried
    // tenth with the old whole number.
    std::string label = std::to_string((rate + 50) / 1000);
    if (const std::uint64_t tenth = ((rate + 50) / 100) % 10; tenth != 0) label += "." + std::to_string(tenth);
    return label + " kHz";
}

}  // namespace system_eq

namespace system_eq {

// The checks run from the most basic obstacle to the finest detail and the first that applies
// supplies the line, so moving one changes which message wins.
std::string OutputEndpoint::outputStatusLine(const std::string& backendStatus) const {
    NotConfiguredInputs inputs;
    inputs.hasBackend = tab.backend != nullptr;
    inputs.hasEndpoint = !endpointId_.empty();
    // Answered before the status text is looked at, since without a backend or endpoint it
    // describes no output.
    if (!inputs.hasBackend || !inputs.hasEndpoint) return notConfiguredReason(inputs);

    const std::string label = apoSlotLabel(backendStatus);
    const std::string suffix = label.empty() ? std::string() : " (" + label + ")";
    inputs.statusText = backendStatus;
    inputs.detailSuffix = suffix;
    if (std::string reason = notConfiguredReason(inputs); !reason.empty()) return reason;
    // The suffix belongs to the second message only, because + binds tighter than ?:. It is empty
    // in the first case anyway.
    if (!outputActive_) return label.empty() ? "Not configured" : "Not configured - Tallomir APO inactive" + suffix;

    const std::string name = "Tallomir APO" + suffix;
    const AdditionalProcessingSettings& processing = tab.library().config().additionalProcessing;
    // Cents that are not finite, or within 0.001 of zero, don't count as a request by themselves;
    // a semitone value other than zero does.
    const bool pitchRequested = processing.pitchSemitones != 0 ||
                                (std::isfinite(processing.pitchCents) && std::fabs(processing.pitchCents) > 0.001f);
    const SystemEqEffects effects{tab.library().config().convolution, tab.library().config().additionalProcessing,
                                  tab.library().config().crossfeed, tab.library().config().vibrolan,
                                  tab.library().config().swapChannels};
    // The equalizer counts as an effect only when it is switched on and a preset is active; being
    // on without a preset can still end in "(bypassed)".
    if (!systemEqHasActiveEffects(tab.library().eqEnabled() && tab.library().activePreset() != nullptr,
                                  tab.library().correctionEnabled(), effects))
        return "Active - " + name + " (bypassed)";
    if (!pitchRequested) return "Active - " + name;

    const int mode = static_cast<int>(processing.pitchQualityMode);
    const PitchTotal request = pitchTotalCents(processing.pitchSemitones, processing.pitchCents, mode);
    if (!request.valid) return "Active - " + name + " (pitch unsupported)";
    // Only a downward shift can show as preparing. A request of zero or more cents skips the
    // comparison with the live report and reads as plain active.
    if (request.cents < 0.0f &&
        !pitchRequestApplied(request, mode, tab.publisher().publishPending(), tab.endpointReports().reportedLivePitch().applied,
                             tab.endpointReports().reportedLivePitch().cents,
                             static_cast<int>(tab.endpointReports().reportedLivePitch().qualityMode)))
        return "Active - Preparing Pitch Shift - " + name;
    return "Active - " + name;
}

LatencyBreakdown OutputEndpoint::outputLatencyBreakdown() const {
    LatencyBreakdown breakdown;
    const AdditionalProcessingSettings& processing = tab.library().config().additionalProcessing;
    // Without a backend or an endpoint the pitch stage stays at its default of 0 ms, whatever the
    // last live report says.
    if (tab.backend && !endpointId_.empty()) {
        const int mode = static_cast<int>(processing.pitchQualityMode);
        const PitchTotal request = pitchTotalCents(processing.pitchSemitones, processing.pitchCents, mode);
        const LivePitchStatus& live = tab.endpointReports().reportedLivePitch();
        // The reported latency is used only when the live generation is the prepared one and not
        // 0: live 7 with prepared 6 leaves the pitch stage at 0 ms.
        const bool acknowledged = live.enabled && live.applied && live.supported && live.generation != 0 &&
                                  live.generation == live.preparedGeneration;
        if (acknowledged && pitchRequestApplied(request, mode, tab.publisher().publishPending(), live.applied, live.cents,
                                                static_cast<int>(live.qualityMode)))
            breakdown.pitchMs = live.latencyMs;
    }
    const LatencyReportStatus& latencyReport = tab.endpointReports().reportedLatency();
    const bool convolutionLoaded = latencyReport.convolutionLoad.state == 2;
    breakdown.convolutionMs =
        displayedConvolutionLatency(tab.library().config().convolution.enabled, tab.publisher().publishPending(),
                                    convolutionLoaded, tab.library().config().convolution.latencyMs);
    // The hook is optional. An empty mode name keeps the extra stage at 0 ms and out of the
    // tooltip, even if the latency report holds a figure.
    const std::string renderMode = tab.hooks().renderModeProvider ? tab.hooks().renderModeProvider() : std::string();
    if (!renderMode.empty()) breakdown.extraMs = latencyReport.latency.milliseconds;
    // The stages go in as raw values and are overwritten by what comes back, so the total and the
    // tooltip text below are built from the same figures. The indexes follow the argument order,
    // with the total last.
    const auto parts = latencyBreakdown(breakdown.convolutionMs, breakdown.pitchMs, breakdown.extraMs);
    breakdown.convolutionMs = parts[0];
    breakdown.pitchMs = parts[1];
    breakdown.extraMs = parts[2];
    breakdown.totalMs = parts[3];

    std::string& text = breakdown.text;
    widgets::formatLatencySuffix(text, "Total", breakdown.totalMs);
    // A convolution that is on is listed while it loads too, at 0 ms.
    if (tab.library().config().convolution.enabled)
        widgets::formatLatencySuffix(text, "Convolution", breakdown.convolutionMs);
    widgets::formatLatencySuffix(text, "Pitch Shift", breakdown.pitchMs);
    if (!renderMode.empty()) widgets::formatLatencySuffix(text, renderMode, breakdown.extraMs);
    return breakdown;
}

}  // namespace system_eq

}  // namespace zemb
