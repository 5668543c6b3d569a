#pragma once
// Published output drags: a drag that carries an export (a preset, a graph screenshot) writes the
// exported files once per gesture in the background, then drags them as in-app items and offers
// them for dragging out. UI thread only; the writing runs on a worker.
#include "native_ui/drag_drop/output_batches.hpp"

#include <functional>
#include <string>
#include <vector>

namespace zemb::DragDrop {

inline constexpr const char* kNoOutputAvailable = "No output is available.";
inline constexpr const char* kPreparingExportTooltip = "Preparing exported file...";
inline constexpr const char* kDropExportTooltip = "Drop exported file into a compatible tab";

// Called by the drag source on every frame of its drag; true on a frame on which the drag
// carries the written files. Each failure reaches `onError` once per gesture.
bool publishOutputDrag(const std::function<std::vector<OutputTextFile>()>& produce,
                       const std::function<void(const std::string&)>& onError);
// Forgets this gesture's export (a running task is retired, never waited for).
void resetOutputDrag();

}  // namespace zemb::DragDrop
