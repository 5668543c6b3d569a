// Convolution responses: the background check of a dropped or chosen file, its copy into the
// responses folder, the import batch's progress and summary, renaming and deleting a response,
// and the latency shown until the object reports the loaded response.
#include <optional>
#include <cstdio>
#include <system_error>
#include <utility>

#include "audio_backend/system_eq_support.hpp"
#include "dsp/impulse_response.hpp"
#include "soundboard/audio_file_loading.hpp"
#include "storage/json_files.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/tiles/convolution_files.hpp"
#include "tabs/system_eq/tiles/effect_rules.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/endpoint/output_status.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"

namespace zemb {

namespace {

// 256 samples at 48 kHz: the engine's block until the object reports the loaded response.
constexpr float kNominalEngineLatencyMs = 16.0f / 3.0f;
// A response is seconds of audio; a file past this is refused before anything reads it.
constexpr std::uintmax_t kMaxResponseFileBytes = 256ull * 1024 * 1024;

void resetLatencies(ConvolutionSettings& settings) {
    settings.latencyMs = kNominalEngineLatencyMs;
    settings.engineLatencyMs = kNominalEngineLatencyMs;
    settings.irLatencyMs = 0.0f;
}

std::string fileNameOf(const std::filesystem::path& path) { return pathToUtf8(path.filename()); }

}  // namespace

// Without an installed handler the message is dropped. In this file kind 0 is work in progress, 1
// a success and 2 a failure or a batch with rejected files. Progress is held to 0..1 before it is
// handed on.
void SystemEQTab::reportImportFeedback(int kind, std::string text, float progress) {
    if (!hooksRole->importFeedbackHandler) return;
    hooksRole->importFeedbackHandler({kind, std::move(text), progress < 0.0f ? 0.0f : (progress > 1.0f ? 1.0f : progress)});
}

namespace system_eq {

// The tab is kept by reference and must outlive this object. The wake function is kept to be
// handed to each background check.
ConvolutionFiles::ConvolutionFiles(SystemEQTab& tabIn, std::function<void()> wakeIn,
                                   std::filesystem::path responsesFolder)
    : tab(tabIn), wake(std::move(wakeIn)), convolutionResponsesFolder(std::move(responsesFolder)) {}

ConvolutionFiles::~ConvolutionFiles() = default;

// Counts files into the batch and reports either progress or the final summary. An accepted call
// adds one file and counts the others it covers as rejected: count 3 gives one added and two
// rejected. For an accepted call count must be at least 1, since count - 1 is unsigned and would
// wrap.
void ConvolutionFiles::updateConvolutionImportStatus(const std::shared_ptr<ConvolutionImportBatch>& batch,
                                                     bool accepted, const std::filesystem::path& path,
                                                     std::uint64_t count) {
    if (!batch) return;
    batch->processed += count;
    if (accepted) {
        batch->added += 1;
        batch->rejected += count - 1;
    } else {
        batch->rejected += count;
        batch->lastRejected = fileNameOf(path);
    }
    // An empty batch counts as complete, which avoids a division by zero, and the minimum keeps
    // the fraction at 1 if more files are counted than were announced.
    const float progress =
        batch->total == 0 ? 1.0f
                          : static_cast<float>(std::min<double>(1.0, double(batch->processed) / double(batch->total)));
    // With a total of 3, the first two files report 1/3 and 2/3, and the third falls through to
    // the summary.
    if (batch->processed < batch->total) {
        tab.reportImportFeedback(
            0, "Checking convolution files " + std::to_string(batch->processed) + "/" + std::to_string(batch->total),
            progress);
        return;
    }
    std::string summary = "Convolution import finished: added " + std::to_string(batch->added) + "/" +
                          std::to_string(batch->total) + " sound file(s); rejected " + std::to_string(batch->rejected);
    // The name is set only by a call that rejects its file, so files rejected alongside an
    // accepted one can leave it empty; the summary then gives the number alone.
    summary += batch->rejected > 0 && !batch->lastRejected.empty() ? " (last: " + batch->lastRejected + ")." : ".";
    // One rejected file is enough for kind 2, even when others were added.
    tab.reportImportFeedback(batch->rejected > 0 ? 2 : 1, std::move(summary), 1.0f);
}

// Starts the background check of one file; the copy and the change of settings wait for
// pollConvolutionImport. True means the file is queued or was already waiting, false that it was
// refused at once. A caller with its own batch must have set the total beforehand, as this
// function only adds to the processed count.
bool ConvolutionFiles::queueConvolutionImport(const std::filesystem::path& path,
                                              std::shared_ptr<ConvolutionImportBatch> batch) {
    // A single file gets a batch of one, so it goes through the same counting and summary as a
    // group.
    if (!batch) {
        batch = std::make_shared<ConvolutionImportBatch>();
        batch->total = 1;
        tab.reportImportFeedback(0, "Checking convolution files 0/1", 0.0f);
    }
    // The error_code overloads report a missing or inaccessible path as a value instead of
    // throwing.
    std::error_code error;
    const bool regular = std::filesystem::is_regular_file(path, error);
    if (!regular || error) {
        updateConvolutionImportStatus(batch, false, path, 1);
        return false;
    }
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    if (error || bytes > kMaxResponseFileBytes) {
        tab.reportImportFeedback(2, fileNameOf(path) + " is too large for a convolution response (over 256 MB).", 0.0f);
        updateConvolutionImportStatus(batch, false, path, 1);
        return false;
    }
    // A path already waiting is not checked twice. It counts as rejected in this batch, yet the
    // answer is true because the earlier entry still carries the file through.
    for (const PendingConvolutionImport& pending : pendingConvolutionImports) {
        if (pending.path == path) {
            updateConvolutionImportStatus(batch, false, path, 1);
            return true;
        }
    }
    PendingConvolutionImport pending;
    pending.path = path;
    pending.batch = std::move(batch);
    // The output format is kept with the entry, so a refusal in pollConvolutionImport names the
    // same rate the check was made for, even if the endpoint changes meanwhile.
    pending.output = tab.outputEndpoint().endpointFormat();
    const std::uint32_t outputRate = pending.output.valid ? pending.output.sampleRate : 0;
    // The wake comes once the check's answer is in place, so the frame it brings takes it.
    pending.check.start(
        [file = path, outputRate] {
            // Decoded within the length a response may have: hours of silence, or seconds of many
            // channels at a high rate, stop at the bound; and counted as the output's rate will
            // have it, so a response that would be refused when it is published is refused here.
            ResponseCheck check = ResponseCheck::Unreadable;
            try {
                audio_decode::LengthRefusal refusal = audio_decode::LengthRefusal::None;
                if (audio_decode::probeWavFile(file, 8, audio_decode::convolutionResponseLengthAt(outputRate),
                                               &refusal))
                    check = ResponseCheck::Usable;
                else if (refusal == audio_decode::LengthRefusal::TooLong)
                    check = ResponseCheck::TooLong;
                else if (refusal == audio_decode::LengthRefusal::TooManySamples)
                    check = ResponseCheck::TooManySamples;
                else if (refusal == audio_decode::LengthRefusal::TooManySamplesAtRate)
                    check = ResponseCheck::TooManySamplesAtOutputRate;
            } catch (...) {
                check = ResponseCheck::Unreadable;
            }
            return check;
        },
        wake);
    // The check is already started when the entry is moved into the list; its task works on its
    // own copies of the path and rate, not on this entry.
    pendingConvolutionImports.push_back(std::move(pending));
    return true;
}

// Collects finished checks and applies their results here rather than in the background task,
// since this step changes the configuration and the edit marks. The wait flag is passed on to each
// check; entries without an answer stay for a later call.
void ConvolutionFiles::pollConvolutionImport(bool wait) {
    for (auto it = pendingConvolutionImports.begin(); it != pendingConvolutionImports.end();) {
        // An entry with no check under way has nothing to collect and is dropped. Erasing yields
        // the next position, which is why the loop header has no increment.
        if (!it->check.running()) {
            it = pendingConvolutionImports.erase(it);
            continue;
        }
        std::optional<ResponseCheck> answer;
        try {
            answer = it->check.take(wait);
            if (!answer) {
                ++it;
                continue;
            }
        } catch (...) {
            // A check that ends in an exception counts as an unreadable file, so it still reaches
            // its batch's count and the batch can finish.
            answer = ResponseCheck::Unreadable;
        }
        const ResponseCheck check = *answer;
        if (check == ResponseCheck::TooLong)
            tab.reportImportFeedback(2,
                                     fileNameOf(it->path) + " is too long for a convolution response (over " +
                                         std::to_string(kMaxConvolutionResponseSeconds / 60) + " minutes).",
                                     0.0f);
        if (check == ResponseCheck::TooManySamples)
            tab.reportImportFeedback(
                2,
                fileNameOf(it->path) + " holds too many samples for a convolution response (more than " +
                    std::to_string(kMaxConvolutionResponseSeconds / 60) + " minutes of stereo at 48 kHz).",
                0.0f);
        if (check == ResponseCheck::TooManySamplesAtOutputRate)
            tab.reportImportFeedback(2,
                                     fileNameOf(it->path) +
                                         " holds too many samples for a convolution response once brought to the "
                                         "output's " +
                                         sampleRateLabel(it->output) + " (more than " +
                                         std::to_string(kMaxConvolutionResponseSeconds / 60) +
                                         " minutes of stereo at 48 kHz).",
                                     0.0f);
        bool added = false;
        if (check == ResponseCheck::Usable) {
            std::string failure;
            const std::filesystem::path copied = importConvolutionFile(it->path, convolutionResponsesFolder, failure);
            if (!failure.empty()) tab.reportImportFeedback(2, failure, 0.0f);
            // A file counts as added only when the copy gave a path and the configuration accepted
            // that path as its selection. Otherwise it is counted as rejected below.
            if (!copied.empty() && tab.library().config().selectConvolutionFile(copied)) {
                // The reset comes before the display and the save, so neither takes over the
                // latency of the response selected before.
                resetLatencies(tab.library().config().convolution);
                tab.publisher().setDisplayedConvolutionLatencyMs(tab.library().config().convolution.latencyMs);
                writeSystemEqConfig(tab.library().configPath(), tab.library().config());
                tab.editMarks().markSettingsEdited();
                added = true;
            }
        }
        // Must come before the erase, which destroys the entry holding the batch and the path.
        updateConvolutionImportStatus(it->batch, added, it->path, 1);
        it = pendingConvolutionImports.erase(it);
    }
}

// Renames within the same folder and keeps the extension: hall.wav with the checked name room
// becomes room.wav. The configuration is touched only after the file itself has been renamed.
void ConvolutionFiles::renameConvolutionFile(const std::filesystem::path& path, const std::string& requestedName) {
    const std::string name = validResponseFileName(requestedName);
    if (name.empty()) {
        tab.reportImportFeedback(2, "Choose a valid file name without path characters.", 0.0f);
        return;
    }
    const std::filesystem::path target = path.parent_path() / utf8ToPath(name + pathToUtf8(path.extension()));
    // Tested before the existence check, which would otherwise find the file itself and report the
    // name as taken.
    if (target == path) {
        tab.reportImportFeedback(1, "The file name is unchanged.", 1.0f);
        return;
    }
    std::error_code error;
    const bool exists = std::filesystem::exists(target, error);
    // The library's rename replaces an existing file, so a taken name has to be refused
    // beforehand.
    if (exists) {
        tab.reportImportFeedback(2, "A file with that name already exists.", 0.0f);
        return;
    }
    // Any other error leaves open whether something is at the destination, so the rename does not
    // go ahead.
    if (error && error != std::errc::no_such_file_or_directory) {
        tab.reportImportFeedback(2, "Could not check the destination path.", 0.0f);
        return;
    }
    std::filesystem::rename(path, target, error);
    if (error) {
        tab.reportImportFeedback(2, "Could not rename the convolution file: " + error.message(), 0.0f);
        return;
    }
    // The configuration stores paths as UTF-8 text, so entries are matched by exact text.
    const std::string oldText = pathToUtf8(path), newText = pathToUtf8(target);
    for (std::string& entry : tab.library().config().importedConvolutions)
        if (entry == oldText) entry = newText;
    if (tab.library().config().convolution.sourcePath == oldText) {
        tab.library().config().convolution.sourcePath = newText;
        lastConvolutionSourcePath.clear();
        resetLatencies(tab.library().config().convolution);
        // The displayed latency is the 5.33 ms estimate while convolution is on and zero while it
        // is off.
        tab.publisher().setDisplayedConvolutionLatencyMs(
            tab.library().config().convolution.enabled ? tab.library().config().convolution.latencyMs : 0.0f);
        writeSystemEqConfig(tab.library().configPath(), tab.library().config());
        tab.editMarks().markSettingsEdited();
    } else {
        // The import list may have changed and is saved, but the selected response has not, so the
        // settings are not marked as edited.
        writeSystemEqConfig(tab.library().configPath(), tab.library().config());
    }
    tab.reportImportFeedback(1, "Renamed convolution file to " + fileNameOf(target), 1.0f);
}

// The file goes first and the configuration follows only on success, so a failed deletion leaves
// the list and the selection as they were.
void ConvolutionFiles::deleteConvolutionFile(const std::filesystem::path& path) {
    std::error_code error;
    const bool removed = std::filesystem::remove(path, error);
    if (error) {
        tab.reportImportFeedback(2, "Could not delete the convolution file: " + error.message(), 0.0f);
        return;
    }
    // The library's remove returns false without an error when nothing was at the path.
    if (!removed) {
        tab.reportImportFeedback(2, "The convolution file no longer exists.", 0.0f);
        return;
    }
    const std::string text = pathToUtf8(path);
    std::erase(tab.library().config().importedConvolutions, text);
    // Deleting the selected response also turns convolution off, since its source is gone.
    if (tab.library().config().convolution.sourcePath == text) {
        tab.library().config().convolution.sourcePath.clear();
        tab.library().config().convolution.enabled = false;
        lastConvolutionSourcePath.clear();
        refreshConvolutionLatencyEstimate();
        // The refresh leaves the nominal engine latency in the settings, while the effective
        // latency becomes zero because convolution is now off.
        effectiveConvolutionLatencyMs = 0.0f;
        writeSystemEqConfig(tab.library().configPath(), tab.library().config());
        tab.editMarks().markSettingsEdited();
    } else {
        writeSystemEqConfig(tab.library().configPath(), tab.library().config());
    }
    tab.reportImportFeedback(1, "Deleted convolution file: " + fileNameOf(path), 1.0f);
}

// Resets only the figures in the settings; saving and updating the displayed latency are left to
// the caller.
void ConvolutionFiles::refreshConvolutionLatencyEstimate() { resetLatencies(tab.library().config().convolution); }

// Replaces the estimate with the latency reported for the loaded response. The change is made in
// memory only; nothing is saved or marked as edited here.
void ConvolutionFiles::adoptReportedConvolutionLatency() {
    const ConvolutionLoadState& state = convolutionLoadState;
    ConvolutionSettings& settings = tab.library().config().convolution;
    // While a publication is pending, the report may still describe the earlier settings. The
    // sample rate must not be zero because it is the divisor below.
    if (tab.publisher().publishPending() || state.state != 2 || state.irSampleRate == 0) return;
    // A report made with other pre-latency or normalize choices does not belong to the current
    // settings, so the present figures stay.
    if (state.removePreLatency != settings.removePreLatency || state.normalize != settings.normalize) return;
    // Frames become milliseconds at the response's own rate: 480 frames at 48000 Hz give 10 ms.
    settings.irLatencyMs = static_cast<float>(state.irLatencyFrames) * 1000.0f / static_cast<float>(state.irSampleRate);
    settings.latencyMs = convolutionLatencyMilliseconds(settings.engineLatencyMs, state.irLatencyFrames, state.irSampleRate);
}

}  // namespace system_eq

}  // namespace zemb
