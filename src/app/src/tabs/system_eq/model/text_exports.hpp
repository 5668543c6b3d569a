#pragma once
// Text exports through the file chooser: a measurement, a channel correction or a preset as a
// text file. The chooser's task and the text waiting for its answer are private to it; the
// outcome of a measurement or preset export is said on the status line it is given, that of a
// channel correction as a toast. UI thread.
#include <functional>
#include <optional>
#include <string>

#include "native_ui/file_dialogs.hpp"

namespace zemb::system_eq {

class TextExports {
public:
    struct PendingExport {
        enum class Kind { Measurement, Correction, Preset } kind = Kind::Measurement;
        std::string text;
    };

    // `say` puts an outcome on the page's status line; `toast` shows one (kind 1 done, 2 failed).
    TextExports(std::function<void(const std::string&)> say, std::function<void(int, const std::string&)> toast);

    bool startTextExport(std::string text, const std::string& fileName, const std::string& title,
                         const std::string& filterName, PendingExport::Kind kind);
    // Writes the chosen file once the chooser answered and says how it went.
    void pollTextExport(bool wait = false);

private:
    void writePresetExport(const platform::FileDialogResult& answer, const std::string& text);

    std::function<void(const std::string&)> say;
    std::function<void(int, const std::string&)> toast;
    native_ui::FileDialogTask exportDialog;
    std::optional<PendingExport> pendingExport;
};

}  // namespace zemb::system_eq
