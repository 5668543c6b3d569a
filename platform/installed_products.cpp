/*
 * Keeps the list of installed products in one JSON file, an object whose keys are product codes.
 * Queries load and convert the whole file on each call and hold nothing in memory between calls.
 * Adding and dropping an entry happen inside an updateStateFile callback, while the snapshot pair
 * works on the file's raw text. Codes are matched through equalGuids instead of a key lookup,
 * because one GUID may be spelled with or without braces and in either case.
 */
#include "platform/installed_products.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/state_file.hpp"
#include "platform/winpath.hpp"

#include <nlohmann/json.hpp>

namespace platform {

namespace {

std::filesystem::path productsFile() { return installerStateFolder() / "products.json"; }

// Folds case, then drops at most one brace from each end: "{AB-1}" and "ab-1" both give "ab-1".
// The second emptiness check matters for "{" alone, which is empty once its brace is gone.
std::string bare(std::string_view guid) {
    std::string text = winpath::foldCase(guid);
    if (!text.empty() && text.front() == '{') text.erase(0, 1);
    if (!text.empty() && text.back() == '}') text.pop_back();
    return text;
}

// The code comes from the entry's key, since toJson does not store it in the entry. Absent members
// become empty strings or lists.
InstalledProduct fromJson(const std::string& code, const nlohmann::json& entry) {
    InstalledProduct product;
    product.productCode = code;
    product.upgradeCode = entry.value("upgradeCode", "");
    product.name = entry.value("name", "");
    product.version = entry.value("version", "");
    product.installLocation = entry.value("installLocation", "");
    product.localPackage = entry.value("localPackage", "");
    for (const auto& f : entry.value("files", nlohmann::json::array())) product.files.emplace_back(f.get<std::string>());
    for (const auto& f : entry.value("folders", nlohmann::json::array())) product.folders.emplace_back(f.get<std::string>());
    for (const auto& v : entry.value("registryValues", nlohmann::json::array())) {
        product.registryValues.push_back({v.value("key", ""), v.value("name", "")});
    }
    return product;
}

nlohmann::json toJson(const InstalledProduct& product) {
    nlohmann::json files = nlohmann::json::array(), folders = nlohmann::json::array(),
                   values = nlohmann::json::array();
    for (const auto& f : product.files) files.push_back(f.string());
    for (const auto& f : product.folders) folders.push_back(f.string());
    for (const auto& v : product.registryValues) values.push_back({{"key", v.key}, {"name", v.name}});
    // Each pair that starts with a string makes nlohmann build an object here, not an array. The
    // names must match those fromJson reads.
    return {{"upgradeCode", product.upgradeCode}, {"name", product.name},          {"version", product.version},
            {"installLocation", product.installLocation},                           {"localPackage", product.localPackage.string()},
            {"files", files},               {"folders", folders},                   {"registryValues", values}};
}

}  // namespace

bool equalGuids(std::string_view a, std::string_view b) { return bare(a) == bare(b); }

std::filesystem::path installerStateFolder() { return platformRootPath() / "Installer"; }

std::vector<InstalledProduct> installedProducts() {
    std::vector<InstalledProduct> products;
    const auto document = readStateFile(productsFile(), nlohmann::json::object());
    // An unreadable document gives the same empty list as one without products.
    if (!document || !document->is_object()) return products;
    for (const auto& [code, entry] : document->items()) {
        if (entry.is_object()) products.push_back(fromJson(code, entry));
    }
    return products;
}

// Rereads the file and scans it in full, so a caller needing several fields should keep the
// result.
std::optional<InstalledProduct> findInstalledProduct(std::string_view productCode) {
    for (auto& product : installedProducts()) {
        if (equalGuids(product.productCode, productCode)) return product;
    }
    return std::nullopt;
}

Status recordInstalledProduct(const InstalledProduct& product) {
    return updateStateFile(productsFile(), nlohmann::json::object(), [&](nlohmann::json& document) {
        for (auto it = document.begin(); it != document.end(); ++it) {
            if (equalGuids(it.key(), product.productCode)) {
                // The old key may be spelled differently from the new one, so assigning alone
                // could leave two entries for one product. Erasing invalidates the iterator, hence
                // the break.
                document.erase(it);
                break;
            }
        }
        document[product.productCode] = toJson(product);
        return Status::success();
    });
}

Status forgetInstalledProduct(std::string_view productCode) {
    return updateStateFile(productsFile(), nlohmann::json::object(), [&](nlohmann::json& document) {
        for (auto it = document.begin(); it != document.end(); ++it) {
            if (equalGuids(it.key(), productCode)) {
                document.erase(it);
                break;
            }
        }
        // Forgetting a code that is not listed also counts as success.
        return Status::success();
    });
}

// Only the entry decides; the product's files are not looked at.
int queryProductState(std::string_view productCode) {
    return findInstalledProduct(productCode) ? INSTALLSTATE_DEFAULT : INSTALLSTATE_UNKNOWN;
}

// Codes come back as they were spelled when recorded.
std::vector<std::string> relatedProducts(std::string_view upgradeCode) {
    std::vector<std::string> codes;
    for (const auto& product : installedProducts()) {
        if (equalGuids(product.upgradeCode, upgradeCode)) codes.push_back(product.productCode);
    }
    return codes;
}

// The product is checked first, so an unknown product with an unknown property reports the
// product. Property names are case-sensitive, and a known property without a value succeeds with
// an empty string.
Result<std::string> productInfo(std::string_view productCode, std::string_view property) {
    const auto product = findInstalledProduct(productCode);
    if (!product) return Status::failure(ERROR_UNKNOWN_PRODUCT);
    if (property == "InstallLocation") return product->installLocation;
    if (property == "VersionString") return product->version;
    if (property == "ProductName") return product->name;
    if (property == "LocalPackage") return product->localPackage.string();
    return Status{1608, "Unknown property."};
}

std::optional<std::string> installedProductsSnapshot() {
    auto text = readFile(productsFile());
    if (!text) return std::nullopt;
    return *text;
}

// Puts back the whole list, so entries recorded after the snapshot disappear. An empty optional
// stands for no file, which is why the file is removed and not written empty.
Status restoreInstalledProducts(const std::optional<std::string>& snapshot) {
    if (!snapshot) {
        std::error_code ec;
        std::filesystem::remove(productsFile(), ec);
        return Status::success();
    }
    return replaceFileAtomically(productsFile(), *snapshot);
}

}  // namespace platform
