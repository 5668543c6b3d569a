#pragma once
// Calibration import of the Measurements tab: a ".zembcal" file or a link into the maker's
// "/calibration/" downloads dropped on a source row is read (or downloaded), verified against the
// trusted keys, matched with the source it was dropped on, confirmed by the user when it is not
// signed by a trusted key, and installed into the source registry. Nothing reaches the registry
// before all of that has passed. Owned by the UI thread; only the download runs on a task of its
// own, collected by pollDownload at the start of each frame.

#include "calibration/published_calibration.hpp"
#include "logging/logged_status.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "tabs/measurements/frame/tab_environment.hpp"
#include "tabs/measurements/sources_panel/source_drop_target.hpp"
#include "ui/background_result.hpp"
#include "ui/theme.hpp"
#include "updates/origin_fetch.hpp"
#include "updates/signed_envelope.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zemb {

class SourceRegistryStore;

// The largest calibration file or download that is read.
inline constexpr std::uint64_t kCalibrationFileLimit = 4194304;

// The keys a signed calibration may be signed with, and whether the restricted ones count.
struct TrustedKeySet {
    std::vector<TrustedFeedKey> keys;
    bool restrictedAllowed = false;
};

struct CalibrationDownload {
    std::string text;
    std::string error;  // empty on success
};

class CalibrationImport {
public:
    struct Services {
        std::string downloadOrigin = kMakerDownloadOrigin;
        // Runs on the download task: fetches one link (at most kCalibrationFileLimit bytes).
        // Empty: an HTTPS fetch bound to downloadOrigin.
        std::function<CalibrationDownload(const std::string& link)> fetch;
        // Installs a verified calibration into the registry; false with a sentence. Empty: the
        // calibration sets of `store`.
        std::function<bool(const PublishedSource& source, std::string& error)> install;
        SourceRegistryStore* store = nullptr;  // null: the process-wide store
        std::function<void()> wake;            // any thread: the frame loop should run
        // The trusted keys as they are now (the update configuration's); empty: none.
        std::function<TrustedKeySet()> trustedKeys;
        // Shows an outcome on screen as the tab's other outcomes are (a kind of InstallFeedback);
        // the status line keeps it too.
        std::function<void(std::int32_t kind, const std::string& text)> announce;
    };

    CalibrationImport(LoggedStatus& status, Services services);
    ~CalibrationImport();  // waits for a running download
    CalibrationImport(const CalibrationImport&) = delete;
    CalibrationImport& operator=(const CalibrationImport&) = delete;

    // --- Drops and content ---
    // A dropped calibration file or link at a screen point: true when the point lies on a source
    // row (the drop is then handled whatever its outcome), false otherwise.
    bool importAt(float x, float y, const DragDrop::DragItem& item, std::span<const SourceDropTarget> targets);
    // Verifies one calibration text for the source at `targetSourceAddress` and installs it,
    // stages it for confirmation, or refuses it; the outcome is the status text.
    void applyFile(const std::string& content, const std::string& targetSourceAddress);

    // --- Download ---
    // Start of every frame: applies a finished download to the source it was dropped on.
    void pollDownload();
    bool downloading() const;
    // Blocks until a running download has ended (shutdown; tests).
    void waitForDownload() const;

    // --- Confirmation of an unsigned calibration ---
    // The dialog; every frame of the tab.
    void drawConfirm(const Theme& theme);
    // The dialog's answers: "Import anyway", and "Cancel" or a dismissal.
    void confirmPending();
    void declinePending();
    bool hasPending() const { return pending_.has_value(); }  // read by tests
    const std::optional<PublishedSource>& pending() const { return pending_; }
    const std::string& confirmationText() const { return confirmationText_; }  // read by tests

private:
    bool installSource(const PublishedSource& source, std::string& error);
    void wake() const;
    // The status line, and the screen when the tab announces outcomes.
    void report(std::int32_t kind, const std::string& text);

    LoggedStatus& status_;
    Services services_;
    BackgroundResult<CalibrationDownload> download_;
    std::string downloadTarget_;
    std::optional<PublishedSource> pending_;
    std::string confirmationText_;
    bool openRequest_ = false;
};

}  // namespace zemb
