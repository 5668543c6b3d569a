#include "widgets/undo_history.hpp"

namespace zemb {

void UndoHistory::push(UndoStep step) {
    redo_.clear();
    undo_.push_back(std::move(step));
    while (undo_.size() > limit_) undo_.pop_front();
}

bool UndoHistory::undo() {
    if (undo_.empty()) return false;
    UndoStep step = std::move(undo_.back());
    undo_.pop_back();
    if (step.undo) step.undo();
    redo_.push_back(std::move(step));
    return true;
}

bool UndoHistory::redo() {
    if (redo_.empty()) return false;
    UndoStep step = std::move(redo_.back());
    redo_.pop_back();
    if (step.redo) step.redo();
    undo_.push_back(std::move(step));
    return true;
}

}  // namespace zemb
