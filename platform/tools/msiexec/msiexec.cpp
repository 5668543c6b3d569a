// msiexec.exe: the Windows Installer's command line, over the stand-in.
//   msiexec /i <package> [/passive | /qb | /qn] [/l*v <log>] [PROPERTY=value ...]
//   msiexec /x <product code | package> [/passive | /qb | /qn] [/l*v <log>] [PROPERTY=value ...]
// /passive and /qb give the basic interface (progress only, never a question): action texts and
// messages go to the standard error stream. The exit code is the installation's result.
#include "platform/installer/installer_database.hpp"
#include "platform/installer/windows_installer.hpp"
#include "platform/winpath.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr, "usage: msiexec /i <package> | /x <product code or package> [/passive|/qb|/qn] "
                         "[/l*v <log>] [PROPERTY=value ...]\n");
    return 1639;  // ERROR_INVALID_COMMAND_LINE
}

bool isSwitch(const std::string& word, std::string_view name) {
    return (word.size() > 1 && (word[0] == '/' || word[0] == '-')) &&
           platform::winpath::equalsIgnoreCase(std::string_view(word).substr(1), name);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    std::string mode, target, log, properties;
    int level = platform::INSTALLUILEVEL_BASIC;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if ((isSwitch(word, "i") || isSwitch(word, "x")) && i + 1 < words.size()) {
            mode = platform::winpath::foldCase(word.substr(1));
            target = words[++i];
        } else if (isSwitch(word, "passive") || isSwitch(word, "qb")) {
            level = platform::INSTALLUILEVEL_BASIC;
        } else if (isSwitch(word, "qn")) {
            level = platform::INSTALLUILEVEL_NONE;
        } else if (word.size() > 2 && (word[0] == '/' || word[0] == '-') && (word[1] == 'l' || word[1] == 'L') &&
                   i + 1 < words.size()) {
            log = words[++i];
        } else if (word.find('=') != std::string::npos && word[0] != '/') {
            // A value the caller quoted arrives whole; keep it quoted for the property parser.
            const std::size_t equals = word.find('=');
            std::string value = word.substr(equals + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            if (!properties.empty()) properties += ' ';
            properties += word.substr(0, equals + 1) + "\"" + value + "\"";
        } else {
            return usage();
        }
    }
    if (mode.empty()) return usage();
    if (target.size() >= 2 && target.front() == '"' && target.back() == '"') target = target.substr(1, target.size() - 2);

    platform::InstallerUi ui;
    ui.level = level;
    ui.filter = platform::installLogModeFor(platform::INSTALLMESSAGE_ERROR) |
                platform::installLogModeFor(platform::INSTALLMESSAGE_WARNING) |
                platform::installLogModeFor(platform::INSTALLMESSAGE_ACTIONSTART);
    ui.handler = [](std::uint32_t type, const platform::InstallerRecord& record) {
        const std::uint32_t kind = type & 0xFF000000u;
        if (kind == platform::INSTALLMESSAGE_ACTIONSTART) {
            const std::string text = record.string(2).empty() ? record.string(1) : record.string(2);
            std::fprintf(stderr, "msiexec: %s\n", text.c_str());
        } else {
            std::fprintf(stderr, "msiexec: %s\n", platform::formatInstallerRecord(record).c_str());
        }
        return platform::IDOK;  // the basic interface asks nothing
    };
    const std::optional<std::filesystem::path> logFile =
        log.empty() ? std::nullopt : std::optional<std::filesystem::path>(log);
    std::uint32_t result = 0;
    if (mode == "i") {
        result = platform::installProduct(target, properties, ui, logFile);
    } else {
        std::string code = target;
        if (!code.empty() && code.front() != '{') code = platform::readPackageProperty(target, "ProductCode");
        result = platform::removeProduct(code, properties, ui, logFile);
    }
    return static_cast<int>(result);
}
