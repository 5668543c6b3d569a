// The plain-text account of what the selected output endpoint runs, for the settings window's
// read-only pipeline viewer, with the backend's status sentence and report. Changes nothing.
#include <algorithm>
#include <cmath>
#include <exception>
#include <locale>
#include <sstream>
#include <utility>

#include "system_eq_presets/preset_text_format.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/summary/pipeline_summary.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"

namespace zemb::system_eq {

namespace {

// One channel of a channel correction; disabled bands keep their place in the numbering.
void appendCorrectionChannel(std::ostringstream& out, const ChannelCorrection& correction, const char* letter,
                             const std::vector<EQBand>& bands) {
    // A side without bands gets no heading at all.
    if (bands.empty()) return;
    out << "Channel " << letter << ": " << correction.name << "\n";
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const EQBand& band = bands[i];
        // With the second of three bands disabled, the output lists Filter 1 and Filter 3.
        if (!band.enabled) continue;
        // The fraction is dropped, not rounded: 1234.9 prints as 1234. NaN or infinity becomes 0,
        // since converting either to an integer is undefined.
        const double truncatedHz = std::isfinite(band.freqHz) ? std::trunc(static_cast<double>(band.freqHz)) : 0.0;
        out << "Filter " << (i + 1) << ": ON " << filterTypeCode(band.type) << " Fc "
            << static_cast<long long>(truncatedHz) << " Hz" << " Gain " << band.gainDb << " dB" << " Q " << band.q
            << "\n";
    }
}

}  // namespace

// Gathers copies of what is in effect, so the text can be built without going back to the tab. An
// optional part left empty means inactive, whether it is switched off or absent.
PipelineSummarySource PipelineSummaries::pipelineSummarySource() const {
    PipelineSummarySource source;
    const OutputEndpoint& output = tab.outputEndpoint();
    source.endpointId = output.endpointId();
    const auto listed = std::find_if(output.outputEndpoints().begin(), output.outputEndpoints().end(),
                                     [&](const AudioEndpointEntry& entry) { return entry.id == source.endpointId; });
    // An endpoint missing from the list keeps an empty name, and the text then shows its id
    // instead.
    if (listed != output.outputEndpoints().end()) source.endpointName = listed->name;
    const Profile* profile = tab.library().activeProfile();
    // Without a profile the convolution stays unset too, even if the config enables it.
    if (!profile) return source;
    source.profileName = profile->name;
    const Preset* preset = profile->activePreset();
    // The EQ switch and the preset must both be there; otherwise the text reports the EQ as
    // bypassed.
    if (tab.library().eqEnabled() && preset) source.preset = *preset;
    if (tab.library().config().convolution.enabled) source.convolution = tab.library().config().convolution;
    const ChannelCorrection* correction = profile->activeChannelCorrection();
    if (tab.library().correctionEnabled() && correction) source.correction = *correction;
    return source;
}

// Works from the gathered source and the backend alone. The two early returns come before
// available is set and use one sentence as both status and text, with the endpoint's id and name
// already filled in.
PipelineSummary pipelineSummaryText(const PipelineSummarySource& source, AudioBackend* backend) {
    PipelineSummary summary;
    summary.endpointId = source.endpointId;
    summary.endpointName = source.endpointName;
    if (!backend) {
        summary.status = summary.text = "No Tallomir backend";
        return summary;
    }
    if (source.endpointId.empty()) {
        summary.status = summary.text = "No selected output endpoint";
        return summary;
    }
    summary.available = true;
    // Asked for once and reused in the text below, so the status field and the report's Status
    // line agree.
    summary.status = backend->describeOutputStatus(source.endpointId);

    std::ostringstream out;
    // The classic locale keeps a point as decimal separator and adds no digit grouping, whatever
    // the global locale is.
    out.imbue(std::locale::classic());
    out << "## Pipeline summary\n";
    out << "Device: " << (source.endpointName.empty() ? source.endpointId : source.endpointName) << "\n";
    out << "Device ID: " << source.endpointId << "\n";
    out << "Status: " << summary.status << "\n";
    out << "Profile: " << source.profileName.value_or("(none)") << "\n";
    out << "Preset: " << (source.preset ? source.preset->name : std::string("(EQ bypassed)")) << "\n\n";
    // This list is fixed text and appears even when some stages are inactive; the sections below
    // say which ones run.
    out << "Order:\n"
        << "1. Convolution, before parametric EQ\n"
        << "2. Channel correction, before shared EQ when enabled\n"
        << "3. Preamp + parametric EQ bands\n\n";

    out << "## Convolution\n";
    if (const auto& convolution = source.convolution) {
        // The dry share is what wet leaves of 1: wet 0.3 gives about 0.7. Only this calculation
        // clamps, so a wet of 1.4 prints as 1.4 with an impliedDry of 0.
        const float impliedDry = 1.0f - std::clamp(convolution->wet, 0.0f, 1.0f);
        out << "enabled=1\n";
        out << "source=" << convolution->sourcePath << "\n";
        out << "wet=" << convolution->wet << " impliedDry=" << impliedDry << " volume=" << convolution->volumeDb
            << " dB\n";
        out << "hp=" << convolution->highPassHz << " Hz lp=" << convolution->lowPassHz
            << " Hz crossover=" << (convolution->crossover ? 1 : 0) << "\n";
        out << "latencyMs=" << convolution->latencyMs << "\n";
    } else {
        out << "(inactive)\n";
    }
    out << "\n";

    out << "## EQ bands\n";
    if (source.preset)
        out << formatPresetText(*source.preset, presetFullPrecisionOptions());
    else
        out << "(inactive)\n";
    out << "\n";

    out << "## Channel corrections\n";
    if (const auto& correction = source.correction) {
        // The preamp is printed once, ahead of both channels; each side then numbers its filters
        // from 1.
        out << "Preamp: " << correction->preamp << " dB\n";
        appendCorrectionChannel(out, *correction, "L", correction->leftBands);
        appendCorrectionChannel(out, *correction, "R", correction->rightBands);
    } else {
        out << "(inactive)\n";
    }
    out << "\n";

    // The backend's own report goes in unchanged as the last part, after the sections built from
    // the source.
    out << backend->diagnosticReport(source.endpointId);
    summary.text = out.str();
    return summary;
}

}  // namespace zemb::system_eq

namespace zemb {

// Gathers the source outside the try, so the handler can still name the endpoint when building the
// text or asking the backend throws. The exception's message then serves as both status and text,
// and the summary still counts as available.
system_eq::PipelineSummary SystemEQTab::pipelineSummaryText() const {
    const system_eq::PipelineSummarySource source = pipelineSummaryRole->pipelineSummarySource();
    try {
        return system_eq::pipelineSummaryText(source, backend.get());
    } catch (const std::exception& error) {
        return {true, source.endpointId, source.endpointName, error.what(), error.what()};
    }
}

}  // namespace zemb
