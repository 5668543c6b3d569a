// Starting the Windows Installer on a verified package, and the product's installations.
#include "updates/update_service.hpp"

#include "updates/install_folders.hpp"

#include "platform/folders.hpp"
#include "platform/installed_products.hpp"
#include "platform/process.hpp"

#include <system_error>

namespace zemb::updates {

namespace {

std::wstring inQuotes(const std::wstring& text) { return L"\"" + text + L"\""; }

// The words of an installer command line as the installer reads them: split at blanks outside
// double quotes, the quotes kept (a quoted folder ends in a backslash, which no escape rule may
// take for one of the quote).
std::vector<std::string> installerCommandWords(const std::wstring& line) {
    std::vector<std::string> words;
    std::wstring word;
    bool quoted = false;
    for (const wchar_t c : line) {
        if (c == L' ' && !quoted) {
            if (!word.empty()) words.push_back(std::filesystem::path(word).string());
            word.clear();
            continue;
        }
        if (c == L'"') quoted = !quoted;
        word += c;
    }
    if (!word.empty()) words.push_back(std::filesystem::path(word).string());
    return words;
}

}  // namespace

std::wstring buildInstallerArguments(const InstallationInfo& installation, const std::filesystem::path& package) {
    std::wstring line = L"/i " + inQuotes(package.wstring()) + L" /passive";
    line += installation.kind == InstallKind::PerMachine ? L" ALLUSERS=1" : L" ALLUSERS=2 MSIINSTALLPERUSER=1";
    std::wstring folder = installation.location;
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    line += L" APPLICATIONFOLDER=" + inQuotes(folder) + L" RELAUNCHAPP=1";
    return line;
}

// The Windows system folder stands under the platform root here; the Windows Installer is the
// "msiexec.exe" found there.
bool launchInstaller(const InstallationInfo& installation, const std::filesystem::path& package, std::string& error) {
    if (installation.kind == InstallKind::Development) {
        error = "A development build never runs an installer";
        return false;
    }
    std::error_code ec;
    const std::filesystem::path systemFolder = platform::platformRootPath() / "Windows" / "System32";
    if (!std::filesystem::is_directory(systemFolder, ec)) {
        error = "Cannot locate the Windows system directory";
        return false;
    }
    platform::SpawnOptions options;
    options.program = systemFolder / "msiexec.exe";
    options.arguments = installerCommandWords(buildInstallerArguments(installation, package));
    // The installer holds the folder of the copy it reads for as long as it runs.
    const auto held = holdInstallFolder(package);
    if (held) options.descriptors.push_back({kInstallerHoldDescriptor, held->descriptor()});
    auto child = platform::spawnProcess(options);
    if (!child) {
        error = "Cannot start the Windows installer (" + std::to_string(child.code()) + ")";
        return false;
    }
    return true;  // the program does not wait for the installer
}

// The installations of the product family, by its upgrade code. The installer stand-in keeps
// per-user installations only (the user-unmanaged context), so none is a machine installation.
std::vector<InstalledLocation> findInstallLocation() {
    constexpr const char* kUpgradeCode = "{72C3A634-076A-4FF3-ABB7-64464F35FC03}";
    constexpr std::size_t kLocationBufferChars = 520;
    std::vector<InstalledLocation> found;
    for (const std::string& productCode : platform::relatedProducts(kUpgradeCode)) {
        auto location = platform::productInfo(productCode, "InstallLocation");
        if (!location || location->empty() || location->size() >= kLocationBufferChars) continue;
        found.push_back({std::filesystem::path(*location).wstring(), false});
    }
    return found;
}

}  // namespace zemb::updates
