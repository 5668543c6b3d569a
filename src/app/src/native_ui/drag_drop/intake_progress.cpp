#include "native_ui/drag_drop/intake_progress.hpp"

namespace zemb::DragDrop {

std::string intakeProgressText(const IntakeProgress& p) {
    std::string text = "Importing measurements " + std::to_string(p.processed) + "/" + std::to_string(p.total);
    const std::string name = p.currentFile.filename().string();
    if (!name.empty()) text += ": " + name;
    return text;
}

std::string intakeCompletionText(const IntakeProgress& p) {
    std::string text = "Imported " + std::to_string(p.accepted) + "/" + std::to_string(p.total);
    if (p.rejected > 0) return text + "; rejected " + std::to_string(p.rejected) + ".";
    return text + ".";
}

}  // namespace zemb::DragDrop
