/*
 * Tells an installed copy from a development one by comparing the program folder with each
 * reported installation. Both sides pass through the same normalisation, so spelling differences
 * in case, separators or a trailing slash do not prevent a match.
 */
#include "updates/installation.hpp"

#include <cwctype>
#include <system_error>

namespace zemb {

std::wstring normalizeInstallPath(const std::wstring& path) {
    std::error_code error;
    // Also accepts a path whose last parts do not exist.
    std::filesystem::path canonical = std::filesystem::weakly_canonical(std::filesystem::path(path), error);
    if (error) canonical = std::filesystem::path(path).lexically_normal();
    std::wstring text = canonical.wstring();
    while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
    for (wchar_t& c : text) {
        if (c == L'/') c = L'\\';
        c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    }
    return text;
}

InstallationInfo classifyInstallation(const std::filesystem::path& programFolder,
                                      const std::vector<InstalledLocation>& installed) {
    // Without a program folder, as without a match, the default result stands: Development with no
    // location.
    if (programFolder.empty()) return {};
    const std::wstring program = normalizeInstallPath(programFolder.wstring());
    for (const InstalledLocation& entry : installed) {
        if (entry.location.empty()) continue;
        if (normalizeInstallPath(entry.location) == program)
            return {entry.perMachine ? InstallKind::PerMachine : InstallKind::PerUser, entry.location};
    }
    return {};
}

}  // namespace zemb
