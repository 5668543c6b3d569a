#include "platform/file_manager.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"

namespace zemb::equalizer {

SourceOpeners desktopSourceOpeners() {
    return {[](const std::string& address) { return platform::openWithDesktop(address); },
            [](const std::filesystem::path& file) {
                platform::revealInFileManager(file);
                return true;
            }};
}

SourceOpeners sourceOpenersThrough(std::shared_ptr<platform::DesktopOpenings> openings) {
    return {[openings](const std::string& address) { return openings->open(address); },
            // The file cannot be selected in the file manager here, so its folder is opened.
            [openings](const std::filesystem::path& file) { return openings->open(file.parent_path().string()); }};
}

}  // namespace zemb::equalizer
