// The plain-text account of what the selected output endpoint runs, for the settings window's
// read-only pipeline viewer. The tab's own sections are composed on the UI thread; the backend's status
// sentence and report are asked on a task of its own. Changes nothing.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <locale>
#include <sstream>
#include <system_error>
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
    if (bands.empty()) return;
    out << "Channel " << letter << ": " << correction.name << "\n";
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const EQBand& band = bands[i];
        if (!band.enabled) continue;
        const double truncatedHz = std::isfinite(band.freqHz) ? std::trunc(static_cast<double>(band.freqHz)) : 0.0;
        out << "Filter " << (i + 1) << ": ON " << filterTypeCode(band.type) << " Fc "
            << static_cast<long long>(truncatedHz) << " Hz" << " Gain " << band.gainDb << " dB" << " Q " << band.q
            << "\n";
    }
}

}  // namespace

PipelineSummaries::PipelineSummaries(const SystemEQTab& tabIn, std::function<void()> wakeIn)
    : tab(tabIn), wake(std::move(wakeIn)) {}

PipelineSummaries::~PipelineSummaries() {
    if (pipelineSummaryFuture.valid()) pipelineSummaryFuture.wait();
}

void PipelineSummaries::waitForTask() {
    if (pipelineSummaryFuture.valid()) pipelineSummaryFuture.wait();
}

PipelineSummaries::PipelineSummaryDraft PipelineSummaries::draftPipelineSummary() const {
    PipelineSummaryDraft draft;
    PipelineSummary& summary = draft.summary;
    summary.endpointId = tab.outputEndpoint().endpointId();
    const auto listed = std::find_if(tab.outputEndpoint().outputEndpoints().begin(), tab.outputEndpoint().outputEndpoints().end(),
                                     [&](const AudioEndpointEntry& entry) { return entry.id == tab.outputEndpoint().endpointId(); });
    if (listed != tab.outputEndpoint().outputEndpoints().end()) summary.endpointName = listed->name;
    if (!tab.backend) {
        summary.status = summary.text = "No Tallomir backend";
        return draft;
    }
    if (tab.outputEndpoint().endpointId().empty()) {
        summary.status = summary.text = "No selected output endpoint";
        return draft;
    }
    summary.available = true;
    const Profile* profile = tab.library().activeProfile();
    const Preset* preset = profile ? profile->activePreset() : nullptr;
    const bool eqShown = tab.library().eqEnabled() && preset;

    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "## Pipeline summary\n";
    out << "Device: " << (summary.endpointName.empty() ? tab.outputEndpoint().endpointId() : summary.endpointName) << "\n";
    out << "Device ID: " << tab.outputEndpoint().endpointId() << "\n";
    out << "Status: ";
    draft.head = out.str();
    out.str({});
    out << "\n";
    out << "Profile: " << (profile ? profile->name : std::string("(none)")) << "\n";
    out << "Preset: " << (eqShown ? preset->name : std::string("(EQ bypassed)")) << "\n\n";
    out << "Order:\n"
        << "1. Convolution, before parametric EQ\n"
        << "2. Channel correction, before shared EQ when enabled\n"
        << "3. Preamp + parametric EQ bands\n\n";

    out << "## Convolution\n";
    const ConvolutionSettings& convolution = tab.library().config().convolution;
    if (profile && convolution.enabled) {
        const float impliedDry = 1.0f - std::clamp(convolution.wet, 0.0f, 1.0f);
        out << "enabled=1\n";
        out << "source=" << convolution.sourcePath << "\n";
        out << "wet=" << convolution.wet << " impliedDry=" << impliedDry << " volume=" << convolution.volumeDb
            << " dB\n";
        out << "hp=" << convolution.highPassHz << " Hz lp=" << convolution.lowPassHz
            << " Hz crossover=" << (convolution.crossover ? 1 : 0) << "\n";
        out << "latencyMs=" << convolution.latencyMs << "\n";
    } else {
        out << "(inactive)\n";
    }
    out << "\n";

    out << "## EQ bands\n";
    if (eqShown)
        out << formatPresetText(*preset, presetFullPrecisionOptions());
    else
        out << "(inactive)\n";
    out << "\n";

    out << "## Channel corrections\n";
    const ChannelCorrection* correction = profile ? profile->activeChannelCorrection() : nullptr;
    if (tab.library().correctionEnabled() && correction) {
        out << "Preamp: " << correction->preamp << " dB\n";
        appendCorrectionChannel(out, *correction, "L", correction->leftBands);
        appendCorrectionChannel(out, *correction, "R", correction->rightBands);
    } else {
        out << "(inactive)\n";
    }
    out << "\n";

    draft.body = out.str();
    return draft;
}

void PipelineSummaries::finishPipelineSummary(PipelineSummaryDraft& draft, AudioBackend& backend) {
    PipelineSummary& summary = draft.summary;
    if (!summary.available) return;
    summary.status = backend.describeOutputStatus(summary.endpointId);
    summary.text = draft.head + summary.status + draft.body + backend.diagnosticReport(summary.endpointId);
}

PipelineSummary PipelineSummaries::pipelineSummaryText() const {
    PipelineSummaryDraft draft = draftPipelineSummary();
    if (tab.backend) finishPipelineSummary(draft, *tab.backend);
    return draft.summary;
}

bool PipelineSummaries::requestPipelineSummary() {
    if (pipelineSummaryFuture.valid()) return false;
    PipelineSummaryDraft draft = draftPipelineSummary();
    try {
        pipelineSummaryFuture =
            std::async(std::launch::async, [backend = tab.backend, wake = wake, draft = std::move(draft)]() mutable {
                if (backend) {
                    try {
                        finishPipelineSummary(draft, *backend);
                    } catch (const std::exception& error) {
                        draft.summary.status = draft.summary.text = error.what();
                    }
                }
                if (wake) wake();
                return draft.summary;
            });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

std::optional<PipelineSummary> PipelineSummaries::takePipelineSummary() {
    if (!pipelineSummaryFuture.valid() ||
        pipelineSummaryFuture.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return std::nullopt;
    return pipelineSummaryFuture.get();
}

}  // namespace zemb::system_eq

namespace zemb {

bool SystemEQTab::requestPipelineSummary() { return pipelineSummaryRole->requestPipelineSummary(); }

std::optional<system_eq::PipelineSummary> SystemEQTab::takePipelineSummary() {
    return pipelineSummaryRole->takePipelineSummary();
}

}  // namespace zemb
