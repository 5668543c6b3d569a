#pragma once
// The convolution responses of the page: the background check of a dropped or chosen file, its
// copy into the responses folder, an import batch's progress and summary, renaming and deleting a
// response, and the latency shown until the object reports the loaded response. The checks under
// way and the responses folder are private to it; it changes the tab's configuration through the
// tab and says how it went through the tab's import feedback. UI thread, except the checks.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio_backend/audio_backend.hpp"
#include "ui/background_result.hpp"

namespace zemb {
class SystemEQTab;
}

namespace zemb::system_eq {

class ConvolutionFiles {
public:
    // One import of convolution responses; shared by its pending checks, counted on the UI thread.
    struct ConvolutionImportBatch {
        std::uint64_t total = 0;
        std::uint64_t processed = 0;
        std::uint64_t added = 0;
        std::uint64_t rejected = 0;
        std::string lastRejected;  // file name, UTF-8
    };

    ConvolutionFiles(SystemEQTab& tab, std::function<void()> wake, std::filesystem::path responsesFolder);
    ~ConvolutionFiles();
    ConvolutionFiles(const ConvolutionFiles&) = delete;
    ConvolutionFiles& operator=(const ConvolutionFiles&) = delete;

    // Starts the background check of a response file; false when it is refused at once.
    bool queueConvolutionImport(const std::filesystem::path& path, std::shared_ptr<ConvolutionImportBatch> batch);
    // Collects finished checks: accepted files are copied into the responses folder and chosen.
    void pollConvolutionImport(bool wait = false);
    void updateConvolutionImportStatus(const std::shared_ptr<ConvolutionImportBatch>& batch, bool accepted,
                                       const std::filesystem::path& path, std::uint64_t count);
    void renameConvolutionFile(const std::filesystem::path& path, const std::string& requestedName);
    void deleteConvolutionFile(const std::filesystem::path& path);
    // Nominal latency until the object reports the loaded response.
    void refreshConvolutionLatencyEstimate();
    // Copies the latency the object reports for the loaded response into the settings.
    void adoptReportedConvolutionLatency();
    // The object's last report of the response it took up (read by the runtime's hand-off).
    void takeReportedLoadState(const ConvolutionLoadState& state) { convolutionLoadState = state; }

    const std::filesystem::path& responsesFolder() const { return convolutionResponsesFolder; }
    // The files whose checks have not answered yet, read from where they were queued.
    std::vector<std::filesystem::path> pendingCheckPaths() const {
        std::vector<std::filesystem::path> paths;
        for (const PendingConvolutionImport& pending : pendingConvolutionImports) paths.push_back(pending.path);
        return paths;
    }
    // The response the tile last showed, so that a change of it refreshes the latency estimate.
    const std::string& shownSourcePath() const { return lastConvolutionSourcePath; }
    void setShownSourcePath(const std::string& path) { lastConvolutionSourcePath = path; }
    void setEffectiveLatencyMs(float milliseconds) { effectiveConvolutionLatencyMs = milliseconds; }

private:
    // What the background check found in a file.
    enum class ResponseCheck { Usable, TooLong, TooManySamples, TooManySamplesAtOutputRate, Unreadable };
    struct PendingConvolutionImport {
        std::filesystem::path path;
        EndpointDeviceFormat output;  // the output's format when the file was queued: the rate it is checked at
        BackgroundResult<ResponseCheck> check;
        std::shared_ptr<ConvolutionImportBatch> batch;
    };

    SystemEQTab& tab;
    std::function<void()> wake;
    std::filesystem::path convolutionResponsesFolder;
    std::vector<PendingConvolutionImport> pendingConvolutionImports;
    std::string lastConvolutionSourcePath;
    float effectiveConvolutionLatencyMs = 0.0f;
    ConvolutionLoadState convolutionLoadState;
};

}  // namespace zemb::system_eq
