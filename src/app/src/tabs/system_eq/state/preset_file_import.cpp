#include <fstream>
#include <iterator>
#include <string>

#include "native_ui/drag_drop/drag_items.hpp"
#include "storage/json_files.hpp"
#include "system_eq_presets/preset_text_import.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/model/preset_list.hpp"

namespace zemb {

namespace {

constexpr std::uintmax_t kMaxPresetFileBytes = 67108864;  // 64 MiB

// The file's text, or the sentence saying why it was not read.
bool readPresetText(const std::filesystem::path& path, std::string& text, std::string& why) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        why = "not a file";
        return false;
    }
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > kMaxPresetFileBytes) {
        why = error ? "cannot be read" : "larger than 64 MiB";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
    if (!in && !in.eof()) {
        why = "cannot be read";
        return false;
    }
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
