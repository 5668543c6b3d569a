#pragma once
// The plain-text account of what the selected output endpoint runs, for the settings window's
// read-only pipeline viewer: the tab's own sections are composed on the UI thread from what the
// tab exposes; the backend's status sentence and report are asked on the calling thread or on a
// task of its own. Changes nothing of the tab. UI thread, except the task.
#include <functional>
#include <future>
#include <optional>
#include <string>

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

class PipelineSummaries {
public:
    PipelineSummaries(const SystemEQTab& tab, std::function<void()> wake);
    ~PipelineSummaries();
    PipelineSummaries(const PipelineSummaries&) = delete;
    PipelineSummaries& operator=(const PipelineSummaries&) = delete;

    // Asks the backend on the calling thread.
    PipelineSummary pipelineSummaryText() const;
    // The same summary with the backend asked on a task of its own; false while one is out.
    bool requestPipelineSummary();
    // The requested summary once it is there (once).
    std::optional<PipelineSummary> takePipelineSummary();
    // Waits for the task (tests and shutdown).
    void waitForTask();

private:
    struct PipelineSummaryDraft {
        PipelineSummary summary;
        std::string head;  // the text up to the status sentence
        std::string body;  // from after it up to the backend's report
    };
    PipelineSummaryDraft draftPipelineSummary() const;
    static void finishPipelineSummary(PipelineSummaryDraft& draft, AudioBackend& backend);

    const SystemEQTab& tab;
    std::function<void()> wake;
    std::future<PipelineSummary> pipelineSummaryFuture;
};

}  // namespace zemb::system_eq
