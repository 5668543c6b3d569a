// Installation packages as the setup program and the Windows Installer stand-in read them: the
// package's properties, the tables the installation runs, and the conditions written in them.
// A first byte that is even makes the rest a package file; odd, a condition text.
#include "fuzz_input.hpp"
#include "platform/installer/installer_conditions.hpp"
#include "platform/installer/installer_database.hpp"

#include <cstdint>

namespace {

std::string propertyOf(std::string_view name) {
    if (name == "VersionNT64") return "603";
    if (name == "Installed") return "";
    if (name == "ProductName") return "Zembroline";
    if (name == "REINSTALL") return "ALL";
    return {};
}

// The queries the installation runs (platform/installer/installer_session.cpp), each condition
// column evaluated as the session would.
constexpr const char* kQueries[] = {
    "SELECT `Directory`, `Directory_Parent`, `DefaultDir` FROM `Directory`",
    "SELECT `Component`, `Directory_`, `Condition`, `KeyPath` FROM `Component`",
    "SELECT `File`, `Component_`, `FileName` FROM `File`",
    "SELECT `Property`, `Value` FROM `Property`",
    "SELECT `Action`, `Condition`, `Sequence` FROM `InstallExecuteSequence`",
    "SELECT `Condition`, `Description` FROM `LaunchCondition`",
    "SELECT `Attributes`, `ActionProperty` FROM `Upgrade`",
    "SELECT `Cabinet` FROM `Media`",
    "SELECT `Directory_`, `Name`, `Component_`, `Target`, `WkDir` FROM `Shortcut`",
    "SELECT `Root`, `Key`, `Name`, `Value`, `Component_` FROM `Registry`",
};

void readPackage(std::string_view bytes) {
    const auto path = zemb::fuzz::writeScratchFile("package.msi", bytes);
    auto database = platform::InstallerDatabase::open(path);
    if (!database) return;
    for (const char* name : {"ProductCode", "UpgradeCode", "ProductName", "ProductVersion", "Manufacturer"})
        (void)database->property(name);
    (void)database->packageCode();
    for (const char* table : {"File", "Media", "Shortcut", "Registry"}) (void)database->hasTable(table);
    for (const char* sql : kQueries) {
        const auto rows = database->query(sql);
        if (!rows) continue;
        for (const auto& row : *rows)
            for (const auto& cell : row)
                if (cell) (void)platform::evaluateInstallerCondition(*cell, propertyOf);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest = zemb::fuzz::asText(data + 1, size - 1);
    if (data[0] % 2 == 0) readPackage(rest);
    else (void)platform::evaluateInstallerCondition(rest, propertyOf);
    return 0;
}
