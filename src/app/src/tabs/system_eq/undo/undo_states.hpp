#pragma once
// How the System EQ tab's undo snapshots compare: content decides whether anything changed,
// context (which profile and preset) whether an edit belongs to the step being gathered.
#include "tabs/system_eq/system_eq_tab.hpp"

namespace zemb {

bool sameEqUndoContent(const SystemEQTab::EqUndoState& a, const SystemEQTab::EqUndoState& b);
bool sameEqUndoContext(const SystemEQTab::EqUndoState& a, const SystemEQTab::EqUndoState& b);
bool sameProcessingUndoContent(const SystemEQTab::ProcessingUndoState& a, const SystemEQTab::ProcessingUndoState& b);

}  // namespace zemb
