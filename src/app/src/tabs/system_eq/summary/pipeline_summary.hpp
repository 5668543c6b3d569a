#pragma once
// The plain-text account of what the selected output endpoint runs, for the settings window's
// read-only pipeline viewer: what it reads of the tab is copied on the UI thread, and the text,
// with the backend's status sentence and report, is composed on a task of its own. Changes
// nothing of the tab.
#include <functional>
#include <optional>
#include <string>

#include "system_eq_presets/convolution_settings.hpp"
#include "system_eq_presets/preset.hpp"
#include "system_eq_presets/profile.hpp"
#include "ui/background_result.hpp"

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

// What the summary reads of the tab, copied on the UI thread so that the text can be composed
// where the backend is asked. Only what runs is kept: a stage that does not run is absent.
struct PipelineSummarySource {
    std::string endpointId;
    std::string endpointName;                        // empty when the endpoint is not listed
    std::optional<std::string> profileName;          // the active profile's
    std::optional<Preset> preset;                    // the active preset, while the EQ is on
    std::optional<ConvolutionSettings> convolution;  // while a profile is active and it is on
    std::optional<ChannelCorrection> correction;     // the active one, while corrections are on
};

// The summary of what the source describes, with the backend's status sentence and report asked
// on the calling thread (it reads the endpoint's files). Without a backend it says so.
PipelineSummary pipelineSummaryText(const PipelineSummarySource& source, AudioBackend* backend);

class PipelineSummaries {
public:
    PipelineSummaries(const SystemEQTab& tab, std::function<void()> wake);
    ~PipelineSummaries();
    PipelineSummaries(const PipelineSummaries&) = delete;
    PipelineSummaries& operator=(const PipelineSummaries&) = delete;

    // What the summary reads of the tab now. UI thread.
    PipelineSummarySource pipelineSummarySource() const;
    // The summary composed on a task of its own, which asks the backend; false when no task could
    // be started. Asked while one is out, it follows that one, which is then never shown.
    bool requestPipelineSummary();
    // The last requested summary once it is there (once).
    std::optional<PipelineSummary> takePipelineSummary();
    // Waits for the task (tests and shutdown).
    void waitForTask();

private:
    bool startSummary();

    const SystemEQTab& tab;
    std::function<void()> wake;
    BackgroundResult<PipelineSummary> summaryTask;
    bool requestedAgain = false;  // asked while the task ran
};

}  // namespace zemb::system_eq
