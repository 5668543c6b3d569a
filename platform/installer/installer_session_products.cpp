// The actions about other products: related versions, launch conditions, the older version's
// removal and this product's own removal.
#include "platform/installer/installer_session.hpp"

#include "platform/installer/installer_session_fields.hpp"
#include "platform/files_in_use.hpp"
#include "platform/registry.hpp"

#include <charconv>

namespace platform {

using installer_fields::field;
using installer_fields::integerField;

namespace fs = std::filesystem;

namespace {

// Versions "a.b.c[.d]" as numbers, compared field by field.
std::vector<long> versionFields(const std::string& version) {
    // Numbers are needed because as text "2.9" would sort after "2.10". The result has exactly
    // four fields: "2.10" gives 2, 10, 0, 0, a part that is no number counts as 0, and a fifth
    // field is dropped.
    std::vector<long> fields;
    std::size_t start = 0;
    // The "<=" lets an empty rest count as a field, so an empty version still yields a 0.
    while (start <= version.size()) {
        const std::size_t dot = version.find('.', start);
        const std::string part = version.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        long value = 0;
        std::from_chars(part.data(), part.data() + part.size(), value);
        fields.push_back(value);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    fields.resize(4, 0);
    return fields;
}

int compareVersions(const std::string& a, const std::string& b) {
    const auto x = versionFields(a), y = versionFields(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

// For each upgrade rule, gathers the installed products with its upgrade code and a version in its
// range, and stores their codes, joined by ";", in the property the rule names.
// removeExistingProducts reads that property, so this has to run first.
InstallerSession::Outcome InstallerSession::findRelatedProducts() {
    auto rows = database_->query(installer_queries::kUpgrades);
    if (!rows) return Outcome::Success;  // no upgrade rules
    for (const auto& row : *rows) {
        const int attributes = integerField(row, 3);
        const std::string minimum = field(row, 1), maximum = field(row, 2);
        std::string found;
        for (const auto& product : installedProducts()) {
            // The product being installed is left out, otherwise it could be listed for removal as
            // its own older version.
            if (!equalGuids(product.upgradeCode, field(row, 0)) || equalGuids(product.productCode, property("ProductCode")))
                continue;
            if (!minimum.empty()) {
                // 0x100 makes the lower bound inclusive and 0x200 the upper one. With a minimum of
                // "1.0.0", an installed "1.0" compares equal and is found only if 0x100 is set. An
                // empty bound sets no limit.
                const int c = compareVersions(product.version, minimum);
                if (c < 0 || (c == 0 && (attributes & 0x100) == 0)) continue;
            }
            if (!maximum.empty()) {
                const int c = compareVersions(product.version, maximum);
                if (c > 0 || (c == 0 && (attributes & 0x200) == 0)) continue;
            }
            if (!found.empty()) found += ';';
            found += product.productCode;
        }
        // Without a match the property keeps the value it had.
        if (!found.empty()) setProperty(field(row, 4), found);
    }
    return Outcome::Success;
}

// Stops at the first condition that does not hold and shows that row's own text. A package without
// the table has nothing to check.
InstallerSession::Outcome InstallerSession::launchConditions() {
    auto rows = database_->query(installer_queries::kLaunchConditions);
    if (!rows) return Outcome::Success;
    for (const auto& row : *rows) {
        if (!condition(field(row, 0))) {
            error(format(field(row, 1)));
            return Outcome::Failure;
        }
    }
    return Outcome::Success;
}

// Removes each product that findRelatedProducts listed by running that product's own stored
// package in a nested session. A run that is itself a removal skips this.
InstallerSession::Outcome InstallerSession::removeExistingProducts() {
    if (removing()) return Outcome::Success;
    auto rows = database_->query(installer_queries::kUpgrades);
    if (!rows) return Outcome::Success;
    for (const auto& row : *rows) {
        if ((integerField(row, 3) & 0x2) != 0) continue;  // only detect
        std::string codes = property(field(row, 4));
        std::size_t start = 0;
        while (start < codes.size()) {
            // The last code has no ";" after it, so the end is clamped to the string's size. For
            // "A;B" the starts are 0 and 2, and then 4 ends the loop.
            const std::size_t end = std::min(codes.find(';', start), codes.size());
            const std::string code = codes.substr(start, end - start);
            start = end + 1;
            const auto older = findInstalledProduct(code);
            if (!older) continue;
            log("Removing the older version " + older->version + " (" + code + ")");
            // With this session as parent, the nested run logs here, does not ask again about
            // files in use, and puts its undo steps in this run's journal. If the new version
            // fails later, the rollback therefore covers the old one's removal too.
            InstallerSession nested(ui_, std::nullopt, this);
            const std::uint32_t result =
                nested.run(older->localPackage, "REMOVE=ALL UPGRADINGPRODUCTCODE=" + property("ProductCode"));
            if (result == ERROR_INSTALL_USEREXIT) return Outcome::UserExit;
            if (result != ERROR_SUCCESS) return Outcome::Failure;
            // The flag is set on the nested object, which is about to go, so it is carried over
            // here.
            if (nested.restartRequired_) restartRequired_ = true;
        }
    }
    return Outcome::Success;
}

// Works from the record of what was installed, not from the package's tables. Files go before
// folders because only empty folders are removed. With no record there is nothing to do.
InstallerSession::Outcome InstallerSession::removeEverything() {
    const auto product = findInstalledProduct(property("ProductCode"));
    if (!product) return Outcome::Success;
    for (const auto& value : product->registryValues) {
        auto key = openRegistryKey(RegistryHive::CurrentUser, value.key, KEY_ALL_ACCESS);
        if (!key) continue;
        std::uint32_t type = 0, size = 0;
        // The first query only learns the size and the second fetches the data. This must come
        // before the deletion, as the undo step writes these bytes back. A value that is already
        // gone is skipped.
        if (!queryRegistryValue(*key, value.name, type, nullptr, size)) continue;
        std::vector<std::uint8_t> bytes(size);
        queryRegistryValue(*key, value.name, type, bytes.data(), size);
        deleteRegistryValue(*key, value.name);
        remember([value, type, bytes] {
            if (auto k = createRegistryKey(RegistryHive::CurrentUser, value.key, KEY_ALL_ACCESS)) {
                setRegistryValue(k->key, value.name, type, bytes);
            }
        });
    }
    // A held file is moved aside at once, as Windows Installer moves it; it is gone after the restart.
    if (!processesUsingFiles(product->files).empty()) restartRequired_ = true;
    // A Cancel or failure here leaves earlier files already moved away; their journal entries are
    // what a rollback uses.
    for (const auto& file : product->files) {
        if (!actionData(file.filename().string())) return Outcome::UserExit;
        if (const Status removed = removeFileKeepingBackup(file); !removed) {
            error(removed.message);
            return Outcome::Failure;
        }
    }
    // Walking the list backwards takes subfolders before their parents when parents were recorded
    // first, as createFolders does. A folder that still holds anything, such as a user's own
    // files, stays, and so does a link.
    for (auto it = product->folders.rbegin(); it != product->folders.rend(); ++it) {
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(*it, ec)) && fs::is_empty(*it, ec) && fs::remove(*it, ec)) {
            const fs::path folder = *it;
            // Journaled after the files, so a rollback recreates the folders before it reaches the
            // files that belong in them.
            remember([folder] {
                std::error_code e;
                fs::create_directories(folder, e);
            });
        }
    }
    return Outcome::Success;
}

}  // namespace platform
