#include <string>
#include <utility>

#include "native_ui/drag_drop/drag_items.hpp"
#include "platform/files.hpp"
#include "storage/json_files.hpp"
#include "system_eq_presets/preset_text_import.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/model/preset_list.hpp"

namespace zemb {

namespace {

constexpr std::uintmax_t kMaxPresetFileBytes = 67108864;  // 64 MiB

// The file's text, or the sentence saying why it was not read. Opened once and judged by the
// descriptor, so a name swapped for a FIFO or a device is refused, never waited on or read without end.
bool readPresetText(const std::filesystem::path& path, std::string& text, std::string& why) {
    platform::RegularFileOpening opening = platform::openRegularFile(path, true);
    if (opening.kind != platform::OpenedKind::RegularFile) {
        why = opening.kind == platform::OpenedKind::Failed ? "cannot be read" : "not a file";
        return false;
    }
    platform::BoundedRead read = platform::readAtMost(opening.file, kMaxPresetFileBytes);
    if (read.tooLarge || !read.status) {
        why = read.tooLarge ? "larger than 64 MiB" : "cannot be read";
        return false;
    }
    text = std::move(read.bytes);
    return true;
}

}  // namespace

bool system_eq::PresetList::addPresetFilesToProfile(std::int32_t index, const std::vector<DragDrop::DragItem>& items) {
    if (!tab.library().isProfileIndex(index) || items.empty()) return false;
    for (const DragDrop::DragItem& item : items)
        if (item.type != DragDrop::ItemType::PresetFile) return false;
    const std::string profileId = tab.library().profiles()[static_cast<std::size_t>(index)].id;
    for (const DragDrop::DragItem& item : items) {
        const std::filesystem::path path = utf8ToPath(item.value);
        std::string text, why;
        if (!readPresetText(path, text, why)) text.clear();  // read as empty: refused by the parser
        const PresetImportResult read = parsePresetText(text, PresetTextFormat::Auto);
        if (read.hasNoErrors()) addPresetToProfile(profileId, read.preset, pathToUtf8(path.stem()));
    }
    return true;
}

}  // namespace zemb
