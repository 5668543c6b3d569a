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

}  // namespace zemb::equalizer
