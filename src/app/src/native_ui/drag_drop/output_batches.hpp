#pragma once
// Exported-file batches: a drag of a curve, preset or graph first writes it as real files into a
// fresh folder under the temporary folder; the folders stay until the process ends. Batches are
// written on background tasks; the name functions are pure.
#include "native_ui/drag_drop/drag_items.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zemb::DragDrop {

struct OutputTextFile {
    std::string fileName;                 // UTF-8, no folder; must pass isValidFileName
    std::string contents;                 // written unchanged
    ItemType type = ItemType::OtherFile;  // 1 to 7
};

// One written batch: an item per file (its type, the written file's full path).
struct OutputSnapshot {
    std::vector<DragItem> items;
};

inline constexpr std::size_t kMaxOutputFiles = 512;
inline constexpr std::uint64_t kMaxOutputBatchBytes = 64ull * 1024 * 1024;

// Writes the batch into a new folder; null with the reason in `error` on failure (never throws).
std::shared_ptr<OutputSnapshot> writeOutputBatch(const std::vector<OutputTextFile>& files, std::string& error);
// A valid file name ending in `extension` made from a proposed name.
std::string sanitizeFileName(std::string name, std::string_view extension, std::string_view fallback);
bool isValidFileName(std::string_view name);

}  // namespace zemb::DragDrop
