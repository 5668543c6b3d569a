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

// The arguments one by one, each as the command line spells it.
std::vector<std::wstring> installerArgumentList(const InstallationInfo& installation,
                                                const std::filesystem::path& package) {
    std::vector<std::wstring> list{L"/i", inQuotes(package.wstring()), L"/passive"};
    if (installation.kind == InstallKind::PerMachine) {
        list.push_back(L"ALLUSERS=1");
    } else {
        list.push_back(L"ALLUSERS=2");
        list.push_back(L"MSIINSTALLPERUSER=1");
    }
    std::wstring folder = installation.location;
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    list.push_back(L"APPLICATIONFOLDER=" + inQuotes(folder));
    list.push_back(L"RELAUNCHAPP=1");
    return list;
}

}  // namespace

std::wstring buildInstallerArguments(const InstallationInfo& installation, const std::filesystem::path& package) {
    std::wstring line;
    for (const std::wstring& piece : installerArgumentList(installation, package)) {
        if (!line.empty()) line += L' ';
        line += piece;
    }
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
    for (const std::wstring& piece : installerArgumentList(installation, package))
        options.arguments.push_back(std::filesystem::path(piece).string());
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
