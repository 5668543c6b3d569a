#pragma once
// Turns per-frame snapshots of an edited state into undo steps: a burst of edits becomes one
// (before, after) pair once the state has rested for the settle time while the user does not
// interact, at once when the owner forces it, and at once when the context changes.
#include <functional>
#include <optional>
#include <utility>

namespace zemb {

template <typename Snapshot>
class UndoTracker {
public:
    using Compare = std::function<bool(const Snapshot&, const Snapshot&)>;
    using Step = std::pair<Snapshot, Snapshot>;

    UndoTracker(Compare equal, Compare sameContext, double settleSeconds)
        : equal(std::move(equal)), sameContext(std::move(sameContext)), settleSeconds(settleSeconds) {}

    // The (before, after) pair of a settled or forced change, or nothing.
    std::optional<Step> update(const Snapshot& current, double now, bool interacting, bool force) {
        if (!initialized) {
            rebase(current);
            return std::nullopt;
        }
        if (sameContext && !sameContext(current, pending)) {
            // The edit of the old context closes at once; the switch itself is never a step.
            std::optional<Step> closed;
            if (!equal(pending, baseline)) closed = Step{baseline, pending};
            rebase(current);
            return closed;
        }
        if (!equal(current, pending)) {
            pending = current;
            lastChangeTime = now;
        }
        if (equal(pending, baseline)) {
            // Nothing changed, or the state came back: ignored fields follow the current state.
            pending = current;
            baseline = current;
            return std::nullopt;
        }
        if (!force && (interacting || now - lastChangeTime < settleSeconds)) return std::nullopt;
        Step step{baseline, current};
        pending = current;
        baseline = current;
        return step;
    }

    // Takes `current` as the new starting point without reporting a step.
    void rebase(const Snapshot& current) {
        pending = current;
        baseline = current;
        initialized = true;
    }

    // A change is waiting to settle.
    bool hasUnrecordedChange() const { return initialized && !equal(pending, baseline); }

    Compare equal;
    Compare sameContext;  // empty: every snapshot belongs to one context
    double settleSeconds;
    Snapshot baseline{};
    Snapshot pending{};
    double lastChangeTime = 0.0;
    bool initialized = false;
};

}  // namespace zemb
