// Shortcuts, registry values and the product's registration.
#include "platform/installer/installer_session.hpp"

#include "platform/installer/installer_session_fields.hpp"
#include "platform/files.hpp"
#include "platform/owned_files.hpp"
#include "platform/folders.hpp"
#include "platform/registry.hpp"
#include "platform/winpath.hpp"

#include <algorithm>

namespace platform {

using installer_fields::field;
using installer_fields::integerField;
using installer_fields::longName;
using installer_fields::isPlainName;

namespace fs = std::filesystem;

InstallerSession::Outcome InstallerSession::createShortcuts() {
    auto rows = database_->query(installer_queries::kShortcuts);
    if (!rows) return Outcome::Success;
    for (const auto& row : *rows) {
        if (std::find(installedComponents_.begin(), installedComponents_.end(), field(row, 2)) ==
            installedComponents_.end()) {
            continue;
        }
        const std::string name = longName(field(row, 1));
        auto folder = directoryPath(field(row, 0));
        if (!folder || !isPlainName(name)) {
            error("The shortcut " + name + " has no valid folder.");
            return Outcome::Failure;
        }
        const auto workingFolder = directoryPath(field(row, 4));
        // This desktop's shortcut is a desktop entry.
        std::string entry = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" +
                            winpath::quoteArgument(format(field(row, 3))) + "\n";
        if (workingFolder) entry += "Path=" + workingFolder->string() + "\n";
        const fs::path path = *folder / (name + ".desktop");
        Status status = createFolders(*folder);
        if (status) status = removeFileKeepingBackup(path);
        if (status) status = replaceFileAtomically(path, entry);
        if (!status) {
            error(status.message);
            return Outcome::Failure;
        }
        remember([path] {
            std::error_code e;
            fs::remove(path, e);
        });
        laid_.files.push_back(path);
    }
    return Outcome::Success;
}

InstallerSession::Outcome InstallerSession::writeRegistryValues() {
    auto rows = database_->query(installer_queries::kRegistry);
    if (!rows) return Outcome::Success;
    for (const auto& row : *rows) {
        if (std::find(installedComponents_.begin(), installedComponents_.end(), field(row, 4)) ==
            installedComponents_.end()) {
            continue;
        }
        const int root = integerField(row, 0);
        if (root != 1 && root != -1) {
            error("A per-user package writes only below HKEY_CURRENT_USER.");
            return Outcome::Failure;
        }
        const std::string keyPath = format(field(row, 1)), name = format(field(row, 2));
        const std::string value = field(row, 3);
        std::uint32_t type = REG_SZ;
        std::vector<std::uint8_t> bytes;
        if (value.starts_with("#") && !value.starts_with("##") && !value.starts_with("#x") && !value.starts_with("#%")) {
            type = REG_DWORD;
            const std::uint32_t number = static_cast<std::uint32_t>(std::stol(value.substr(1)));
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
        } else {
            bytes = registryStringBytes(format(value.starts_with("##") ? value.substr(1) : value));
        }
        auto key = createRegistryKey(RegistryHive::CurrentUser, keyPath, KEY_ALL_ACCESS);
        if (!key) {
            error("Could not write the registry key " + keyPath + ": " + key.status().message);
            return Outcome::Failure;
        }
        std::uint32_t oldType = 0, size = 0;
        std::optional<std::vector<std::uint8_t>> old;
        if (queryRegistryValue(key->key, name, oldType, nullptr, size)) {
            old.emplace(size);
            queryRegistryValue(key->key, name, oldType, old->data(), size);
        }
        if (const Status set = setRegistryValue(key->key, name, type, bytes); !set) {
            error("Could not write the registry value " + keyPath + "\\" + name + ": " + set.message);
            return Outcome::Failure;
        }
        remember([keyPath, name, oldType, old] {
            auto k = openRegistryKey(RegistryHive::CurrentUser, keyPath, KEY_ALL_ACCESS);
            if (!k) return;
            if (old) setRegistryValue(*k, name, oldType, *old);
            else deleteRegistryValue(*k, name);
        });
        laid_.registryValues.push_back({keyPath, name});
    }
    return Outcome::Success;
}

InstallerSession::Outcome InstallerSession::registerProduct() {
    const std::string productCode = property("ProductCode");
    const auto snapshot = installedProductsSnapshot();
    remember([snapshot] { restoreInstalledProducts(snapshot); });
    const fs::path cached = installerStateFolder() / "packages" / (productCode + ".msi");
    if (removing()) {
        if (const Status removed = removeFileKeepingBackup(cached); !removed) {
            error(removed.message);
            return Outcome::Failure;
        }
        forgetInstalledProduct(productCode);
        return Outcome::Success;
    }
    InstalledProduct product = laid_;
    if (const auto before = findInstalledProduct(productCode)) {  // a repair keeps what was laid before
        for (const auto& f : before->files) {
            if (std::find(product.files.begin(), product.files.end(), f) == product.files.end()) product.files.push_back(f);
        }
        product.folders.insert(product.folders.begin(), before->folders.begin(), before->folders.end());
        for (const auto& v : before->registryValues) {
            const bool known = std::any_of(product.registryValues.begin(), product.registryValues.end(),
                                           [&](const auto& w) { return w.key == v.key && w.name == v.name; });
            if (!known) product.registryValues.push_back(v);
        }
    }
    product.productCode = productCode;
    product.upgradeCode = property("UpgradeCode");
    product.name = property("ProductName");
    product.version = property("ProductVersion");
    product.installLocation = property("ARPINSTALLLOCATION");
    product.localPackage = cached;
    if (package_ != cached) {
        std::error_code ec;
        if (const Status status = createFolders(cached.parent_path()); !status) {
            error(status.message);
            return Outcome::Failure;
        }
        removeFileKeepingBackup(cached);
        if (const Status copied = copyToNewFile(package_, cached); !copied) {
            error("Could not keep the package: " + copied.message);
            return Outcome::Failure;
        }
        remember([cached] {
            std::error_code e;
            fs::remove(cached, e);
        });
    }
    if (const Status recorded = recordInstalledProduct(product); !recorded) {
        error(recorded.message);
        return Outcome::Failure;
    }
    return Outcome::Success;
}

}  // namespace platform
