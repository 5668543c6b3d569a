#pragma once
// A bounded undo and redo history of steps that each know how to undo and redo themselves.
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace zemb {

struct UndoStep {
    std::string label;
    std::function<void()> undo;
    std::function<void()> redo;
};

class UndoHistory {
public:
    explicit UndoHistory(std::size_t limit = 64) : limit_(limit) {}
    // Records a step; the redo list is cleared and the oldest steps beyond the limit dropped.
    void push(UndoStep step);
    // Runs the newest step's undo; false when there is none.
    bool undo();
    // Runs the newest undone step's redo; false when there is none.
    bool redo();
    std::size_t undoCount() const { return undo_.size(); }
    std::size_t redoCount() const { return redo_.size(); }

private:
    std::size_t limit_;
    std::deque<UndoStep> undo_;
    std::vector<UndoStep> redo_;
};

}  // namespace zemb
