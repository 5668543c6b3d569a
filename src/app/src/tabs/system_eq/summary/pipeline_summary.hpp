#pragma once
// The plain-text account of what the selected output endpoint runs, for the settings window's
// read-only pipeline viewer, composed when the viewer asks, with the backend's status sentence and
// report. Changes nothing of the tab.
#include <optional>
#include <string>

#include "system_eq_presets/convolution_settings.hpp"
#include "system_eq_presets/preset.hpp"
#include "system_eq_presets/profile.hpp"

namespace zemb {
class AudioBackend;
class SystemEQTab;
}  // namespace zemb

namespace zemb::system_eq {

// What the selected output endpoint runs, as text for the settings window's pipeline viewer.
struct PipelineSummary {
    bool available = false;  // a backend and an output endpoint were there
    std::string endpointId;
    std::string endpointName;  // empty when the endpoint is not listed
    std::string status;        // the backend's status sentence, or why there is no summary
    std::string text;          // "## "-headed sections
};

// What the summary reads of the tab. Only what runs is kept: a stage that does not run is absent.
struct PipelineSummarySource {
    std::string endpointId;
    std::string endpointName;                        // empty when the endpoint is not listed
    std::optional<std::string> profileName;          // the active profile's
    std::optional<Preset> preset;                    // the active preset, while the EQ is on
    std::optional<ConvolutionSettings> convolution;  // while a profile is active and it is on
    std::optional<ChannelCorrection> correction;     // the active one, while corrections are on
};

// The summary of what the source describes, with the backend's status sentence and report (it
// reads the endpoint's files). Without a backend it says so.
PipelineSummary pipelineSummaryText(const PipelineSummarySource& source, AudioBackend* backend);

class PipelineSummaries {
public:
    explicit PipelineSummaries(const SystemEQTab& tab) : tab(tab) {}

    // What the summary reads of the tab now.
    PipelineSummarySource pipelineSummarySource() const;

private:
    const SystemEQTab& tab;
};

}  // namespace zemb::system_eq
