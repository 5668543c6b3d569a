#pragma once
// The current user's installed products, as the Windows Installer stand-in keeps them (any
// program may ask about them; only the stand-in, in platform/installer/, changes them):
// <root>/Installer/products.json, one entry per product code with its identity, its install
// location, its cached package (<root>/Installer/packages/<product code>.msi) and what it laid
// down, so that removal takes exactly that.
#include "platform/errors.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct InstalledRegistryValue {
    std::string key;   // below HKEY_CURRENT_USER
    std::string name;
};

struct InstalledProduct {
    std::string productCode;
    std::string upgradeCode;
    std::string name;
    std::string version;
    std::string installLocation;
    std::filesystem::path localPackage;
    std::vector<std::filesystem::path> files;    // files and shortcuts it laid
    std::vector<std::filesystem::path> folders;  // folders it made, deepest last
    std::vector<InstalledRegistryValue> registryValues;
};

// INSTALLSTATE_DEFAULT / INSTALLSTATE_UNKNOWN (MsiQueryProductStateW).
inline constexpr int INSTALLSTATE_DEFAULT = 5;
inline constexpr int INSTALLSTATE_UNKNOWN = -1;

// MsiQueryProductStateW: INSTALLSTATE_DEFAULT for an installed product, else INSTALLSTATE_UNKNOWN.
int queryProductState(std::string_view productCode);
// MsiEnumRelatedProductsW, all at once: installed products of the upgrade code.
std::vector<std::string> relatedProducts(std::string_view upgradeCode);
// MsiGetProductInfoW: "InstallLocation", "VersionString", "ProductName", "LocalPackage".
// ERROR_UNKNOWN_PRODUCT when it is not installed, ERROR_UNKNOWN_PROPERTY (1608) for another name.
Result<std::string> productInfo(std::string_view productCode, std::string_view property);

// GUIDs compare without regard to case or braces' presence.
bool equalGuids(std::string_view a, std::string_view b);

std::filesystem::path installerStateFolder();  // <root>/Installer
std::vector<InstalledProduct> installedProducts();
std::optional<InstalledProduct> findInstalledProduct(std::string_view productCode);
// Adds or replaces the entry of the product's code.
Status recordInstalledProduct(const InstalledProduct& product);
Status forgetInstalledProduct(std::string_view productCode);

// The whole list as it is on disk (nothing when there is none), to put back after a rollback.
std::optional<std::string> installedProductsSnapshot();
Status restoreInstalledProducts(const std::optional<std::string>& snapshot);

}  // namespace platform
