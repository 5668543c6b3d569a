/*
 * Imports a calibration that the user drops on a source, either as a link or as a local file. A
 * link is downloaded in the background and collected by pollDownload, a file is read at once, and
 * both end in applyFile. There the signature is verified and the verdict decides: install, refuse,
 * or hold the source as pending until the dialog is answered. pollDownload and drawConfirm have to
 * be called regularly, since a finished download and an open question wait for them.
 */
#include "tabs/measurements/calibration_import/calibration_import.hpp"

#include "calibration/calibration_files.hpp"
#include "calibration/calibration_sets.hpp"
#include "graph_databases/graph_indexing.hpp"
#include "net/fetch_cancellation.hpp"
#include "platform/files.hpp"
#include "sources/source_identity.hpp"
#include "ui/font_roles.hpp"
#include "updates/origin_fetch.hpp"
#include "widgets/containers.hpp"

#include <array>
#include <filesystem>
#include <string_view>
#include <utility>

namespace zemb {

namespace {

constexpr std::int32_t kProgress = measurements::InstallFeedback::kProgress;
constexpr std::int32_t kDone = measurements::InstallFeedback::kDone;
constexpr std::int32_t kFailed = measurements::InstallFeedback::kFailed;

constexpr const char* kNotImported = "Calibration not imported.";

std::string hostOf(std::string_view origin) {
    if (const auto scheme = origin.find("://"); scheme != std::string_view::npos) origin.remove_prefix(scheme + 3);
    return std::string(origin.substr(0, origin.find('/')));
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The whole file as bytes, or nothing when it is no regular file or over the limit. Opened once
// and judged by the descriptor, so a FIFO or a device is never waited on or read without end. A
// file that will not read gives the empty text, which verification then refuses.
std::optional<std::string> readCalibrationFile(const std::filesystem::path& path) {
    platform::RegularFileOpening opening = platform::openRegularFile(path, true);
    if (opening.kind == platform::OpenedKind::Failed) return std::string();
    if (opening.kind != platform::OpenedKind::RegularFile || opening.size > kCalibrationFileLimit) return std::nullopt;
    // The read is bounded although the size was checked, because the file can grow after it was
    // opened.
    platform::BoundedRead read = platform::readAtMost(opening.file, kCalibrationFileLimit);
    if (read.tooLarge) return std::nullopt;
    return std::move(read.bytes);
}

// Nothing signals the cancellation object, so a fetch runs until it succeeds or fails.
CalibrationDownload fetchFromOrigin(const std::string& origin, const std::string& link) {
    const OriginFetch fetch = makeOriginFetch(origin);
    FetchCancellation cancellation;
    CalibrationDownload result;
    std::string error;
    if (!fetch(link, kCalibrationFileLimit, std::nullopt, result.text, {}, cancellation, error)) {
        // Partial text is dropped and the error is never left empty, because pollDownload
        // recognises a failure by its error text alone.
        result.text.clear();
        result.error = error.empty() ? std::string("the download failed") : error;
    }
    return result;
}

}  // namespace

CalibrationImport::CalibrationImport(LoggedStatus& status, Services services)
    : status_(status), services_(std::move(services)) {
    if (!services_.fetch) {
        // The lambda holds its own copy of the origin and does not refer to this object, as it
        // runs inside the background download.
        services_.fetch = [origin = services_.downloadOrigin](const std::string& link) {
            return fetchFromOrigin(origin, link);
        };
    }
    if (!services_.install) {
        SourceRegistryStore* store = services_.store ? services_.store : &SourceRegistryStore::instance();
        // Made at the first import: the calibration sets take over how the store trains its registry.
        services_.install = [store, sets = std::shared_ptr<CalibrationSets>()](const PublishedSource& source,
                                                                               std::string& error) mutable {
            if (!sets) sets = std::make_shared<CalibrationSets>(store);
            return sets->importCalibration(source, error);
        };
    }
}

// Blocks until a running download has ended.
CalibrationImport::~CalibrationImport() { waitForDownload(); }

void CalibrationImport::report(std::int32_t kind, const std::string& text) {
    if (kind == kDone)
        status_.set(text);
    else
        status_.set(text);
    if (services_.announce) services_.announce(kind, text);
}

// The result says whether the drop landed on a source, not whether the import worked: it is false
// only when no target lies under the point, and refusals are reported and still answer true.
bool CalibrationImport::importAt(float x, float y, const DragDrop::DragItem& item,
                                 std::span<const SourceDropTarget> targets) {
    const SourceDropTarget* target = sourceDropTargetAt(targets, x, y);
    if (target == nullptr) return false;
    std::string link;
    if (isPublishedCalibrationLink(item.value, services_.downloadOrigin, link)) {
        // One download runs at a time, since there is a single download slot and a single
        // remembered target.
        if (downloading()) {
            report(kFailed, "A calibration is already downloading.");
            return true;
        }
        waitForDownload();  // a finished download not yet collected is replaced
        // The address is kept because the targets passed in belong to this drop, while the result
        // is applied later in pollDownload.
        downloadTarget_ = target->sourceUrl;
        // The wake comes once the download is in place, so the frame it brings applies it.
        download_.start([fetch = services_.fetch, link] { return fetch(link); }, services_.wake);
        report(kProgress, "Downloading the calibration...");
        return true;
    }
    // Only an item that is neither text nor a web address is treated as a path; the rest falls
    // through to the refusal below.
    if (!item.isText && !startsWith(item.value, "http://") && !startsWith(item.value, "https://")) {
        const std::filesystem::path path(item.value);
        const std::optional<std::string> content = readCalibrationFile(path);
        // No content means not a regular file or one over the limit. Empty content goes on to
        // applyFile.
        if (!content) {
            report(kFailed, "Could not read " + path.filename().string() + ".");
            return true;
        }
        applyFile(*content, target->sourceUrl);
        return true;
    }
    report(kFailed, "Only calibrations from " + hostOf(services_.downloadOrigin) + " can be dropped as links.");
    return true;
}

// Common end of both ways in. Without a key provider an empty key set is used for the
// verification.
void CalibrationImport::applyFile(const std::string& content, const std::string& targetSourceAddress) {
    const TrustedKeySet trusted = services_.trustedKeys ? services_.trustedKeys() : TrustedKeySet{};
    const CalibrationVerification verification =
        verifyCalibrationSignature(content, trusted.keys, trusted.restrictedAllowed, builtIn5128DatabaseUrl());
    const CalibrationImportVerdict verdict = importCalibrationFile(verification, targetSourceAddress);
    // The verdict is reported before anything is installed, so an install that fails afterwards
    // replaces the message of success with its error.
    report(verdict.status == CalibrationImportStatus::Refuse   ? kFailed
           : verdict.status == CalibrationImportStatus::Import ? kDone
                                                               : kProgress,
           verdict.message);
    switch (verdict.status) {
        case CalibrationImportStatus::Confirm:
            // The verified source itself is kept, so confirming installs exactly what was checked
            // without reading the file again. A later file that also needs confirmation replaces
            // it.
            pending_ = verification.source;
            confirmationText_ = verdict.message;
            openRequest_ = true;
            break;
        case CalibrationImportStatus::Import: {
            std::string error;
            if (!installSource(verification.source, error)) report(kFailed, error);
            break;
        }
        case CalibrationImportStatus::Refuse: break;
    }
    // Asks for a frame, so that the new status or the dialog appears without waiting for user
    // input.
    wake();
}

void CalibrationImport::pollDownload() {
    const std::optional<CalibrationDownload> taken = download_.take();
    if (!taken) return;
    const CalibrationDownload& result = *taken;
    if (!result.error.empty()) {
        report(kFailed, "Could not download the calibration: " + result.error);
        return;
    }
    // Uses the target remembered at the drop, whatever lies under the pointer by now.
    applyFile(result.text, downloadTarget_);
}

// A download that has finished but was not collected does not count, so a new link may replace it.
bool CalibrationImport::downloading() const {
    return download_.running() && !download_.ready();
}

void CalibrationImport::waitForDownload() const {
    download_.wait();
}

void CalibrationImport::confirmPending() {
    // With nothing pending, confirming ends like declining, with the message that nothing was
    // imported.
    if (!pending_) {
        declinePending();
        return;
    }
    std::string error;
    if (installSource(*pending_, error))
        report(kDone, "Imported the calibration for " + pending_->sourceUrl + ".");
    else
        report(kFailed, error);
    // Cleared last, since the success message reads the address from it. It is cleared after a
    // failed install too, so trying again takes a new drop.
    pending_.reset();
}

void CalibrationImport::declinePending() {
    pending_.reset();
    report(kDone, kNotImported);
}

// State 1 means the dialog is open and must be drawn and ended, 2 that it was dismissed, which
// counts as declining; in any other state there is nothing to draw.
void CalibrationImport::drawConfirm(const Theme& theme) {
    widgets::DialogDesc desc;
    desc.title = "IMPORT CALIBRATION?";
    desc.openNow = openRequest_;
    desc.width = scalePx(380);
    // The request lasts one call; left set, it would ask for the dialog to open again on the next
    // frame.
    openRequest_ = false;
    const int state = widgets::beginDialog(theme, "##calibration_confirm", desc);
    if (state == 2) {
        // Checked so that a question already settled by a button is not reported a second time as
        // declined.
        if (pending_) declinePending();
        return;
    }
    if (state != 1) return;
    widgets::dialogText(theme, confirmationText_, 0);
    if (pending_) widgets::dialogText(theme, pending_->sourceUrl, 1);
    const std::array<std::string_view, 2> labels{"Import anyway", "Cancel"};
    // The result is the index of the label clicked, 0 for importing and 1 for cancelling, and
    // negative while none was clicked, which keeps the dialog open.
    const int clicked = widgets::dialogButtons(theme, labels, 1, false);
    if (clicked == 0)
        confirmPending();
    else if (clicked == 1)
        declinePending();
    if (clicked >= 0) widgets::closeDialog();
    widgets::endDialog();
}

bool CalibrationImport::installSource(const PublishedSource& source, std::string& error) {
    return services_.install(source, error);
}

void CalibrationImport::wake() const {
    if (services_.wake) services_.wake();
}

}  // namespace zemb
