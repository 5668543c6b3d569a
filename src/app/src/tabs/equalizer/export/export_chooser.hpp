#pragma once
// The save chooser of one export at a time and the file it will write once answered. Both are
// private to it; the tab starts an export and collects the answer on a later frame. The chooser
// is closed when it goes. UI thread.
#include <optional>
#include <utility>

#include "native_ui/file_dialogs.hpp"
#include "tabs/equalizer/export/export_files.hpp"

namespace zemb::equalizer {

// A file an export has made, written where the save chooser's answer says.
struct PendingExport {
    enum class Kind { Measurement, Preset, Target } kind = Kind::Measurement;
    ExportedText file;
};

class ExportChooser {
public:
    // The file and the chooser's answer to it.
    using Answer = std::pair<PendingExport, platform::FileDialogResult>;

    bool chooserOpen() const { return exportDialog.open(); }
    // Opens the chooser for a file made already; false while another export's chooser is open.
    bool start(PendingExport file, const platform::FileDialogRequest& request);
    // The waiting file once its chooser has answered (waited for with `wait`); nothing before.
    std::optional<Answer> take(bool wait);

private:
    std::optional<PendingExport> pendingExport;
    native_ui::FileDialogTask exportDialog;
};

}  // namespace zemb::equalizer
