#include "shell_utilities.hpp"

#include "platform/clock.hpp"
#include "platform/file_manager.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"
#include "storage/json_files.hpp"
#include "ui/font_roles.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>
#include <utility>

namespace zemb {

double secondsNow() {
    static const std::uint64_t start = platform::tickCount64();
    return static_cast<double>(platform::tickCount64() - start) / 1000.0;
}

std::string wideToUtf8(std::u16string_view text) {
    if (text.empty()) {
        return {};
    }
    auto converted = platform::utf16ToUtf8Strict(text);
    if (!converted) {
        throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), converted.status().message);
    }
    return *converted;
}

std::string wideToUtf8Lenient(std::u16string_view text) {
    return text.empty() ? std::string() : platform::utf16ToUtf8Lenient(text);
}

// A path's bytes are what the opener is given: a folder whose name is not UTF-8 opens as well.
bool shellOpen(const std::filesystem::path& path) { return shellOpenUtf8(path.native()); }

bool shellOpenUtf8(const std::string& text) {
    return platform::openWithDesktop(text, platform::kDesktopOpener, platform::kDesktopOpenerAnswerLimit);
}

std::shared_ptr<platform::DesktopOpenings> makeShellOpenings(std::function<void()> wake) {
    // A path keeps the target's bytes as they are, so an address passes through it unchanged.
    return std::make_shared<platform::DesktopOpenings>(
        std::move(wake), [](const std::string& target) { return shellOpen(std::filesystem::path(target)); });
}

bool systemUsesDarkAppTheme() {
    const auto machine = platform::loadMachineInfo();
    return machine && !machine->appsUseLightTheme;
}

bool systemReducesAnimations() {
    const auto machine = platform::loadMachineInfo();
    return machine && !machine->clientAreaAnimation;
}

}  // namespace zemb
