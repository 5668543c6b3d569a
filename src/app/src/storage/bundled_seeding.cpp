#include "storage/bundled_seeding.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "storage/json_files.hpp"
#include "storage/json_values.hpp"
#include "storage/path_status.hpp"
#include "storage/section_folders.hpp"
#include "storage/storage_migration.hpp"

namespace zemb::storage {

namespace {

constexpr std::array<const char*, 4> kShippedSofaFiles = {
    "SADIE_KEMAR_DFC_256_order_fir_48000.sofa",
    "SADIE_KU100_DFC_256_order_fir_48000.sofa",
    "NOTICE.md",
    "LICENSE.txt",
};

constexpr std::array<std::string_view, 10> kResponseExtensions = {
    ".wav", ".flac", ".aiff", ".aif", ".caf", ".ogg", ".opus", ".mp3", ".m4a", ".wma",
};

nlohmann::json emptyReceipt() { return {{"schema", 1}, {"processed", nlohmann::json::object()}}; }

bool isValidReceipt(const nlohmann::json& receipt) {
    return jsonMemberIsNumber(receipt, "schema", 1) && receipt.contains("processed") &&
           receipt["processed"].is_object();
}

// Reads a receipt; a missing one is empty, one that exists must be an object with schema 1 and
// an object "processed" (otherwise `invalidMessage` and the receipt's path).
bool loadReceipt(const std::filesystem::path& receiptPath, const std::string& invalidMessage, nlohmann::json& receipt,
                 std::string& error) {
    receipt = readJsonFile(receiptPath);
    if (!std::filesystem::exists(queryPathStatus(receiptPath))) {
        receipt = emptyReceipt();
        return true;
    }
    if (isValidReceipt(receipt)) return true;
    error = invalidMessage + pathToUtf8(receiptPath);
    return false;
}

// Refuses links on every path through the migration's own check (same-path pairs copy nothing).
bool refuseLinks(std::initializer_list<std::filesystem::path> paths, std::string& error) {
    std::vector<RootPair> pairs;
    for (const auto& path : paths) pairs.push_back({path, path});
    return migrateRoots(pairs, error);
}

bool copyOne(const std::filesystem::path& source, const std::filesystem::path& destination, std::string& error) {
    return migrateRoots({{source, destination}}, error);
}

bool isShippedResponse(const std::filesystem::path& file) {
    std::string extension = pathToUtf8(file.extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return std::find(kResponseExtensions.begin(), kResponseExtensions.end(), extension) != kResponseExtensions.end();
}

}  // namespace

std::filesystem::path convolutionResponsesFolder() {
    return sectionPath(currentLocations(), StorageSection::SystemEQ) / "Convolution responses";
}

bool seedBundledSofaFiles(const std::filesystem::path& installationFolder, std::string& error) {
    error.clear();
    try {
        const std::filesystem::path destinationFolder =
            sectionPath(currentLocations(), StorageSection::SofaMeasurements);
        const std::filesystem::path sourceFolder = installationFolder / "assets" / "sofa";
        const std::filesystem::path receiptPath = destinationFolder / ".bundled-sofa-receipts.json";
        if (!refuseLinks({destinationFolder, sourceFolder, receiptPath}, error)) return false;

        nlohmann::json receipt;
        if (!loadReceipt(receiptPath, "Invalid bundled SOFA receipt: ", receipt, error)) return false;
        nlohmann::json& processed = receipt["processed"];
        for (const char* name : kShippedSofaFiles) {
            const auto recorded = processed.find(name);
            if (recorded != processed.end() && *recorded != "seeded" && *recorded != "preserved-existing") {
                error = std::string("Invalid bundled SOFA receipt entry: ") + name;
                return false;
            }
        }

        // Every missing file is checked before any is copied.
        for (const char* name : kShippedSofaFiles) {
            if (processed.contains(name)) continue;
            const std::filesystem::path shipped = sourceFolder / name;
            const std::filesystem::path destination = destinationFolder / name;
            if (!std::filesystem::is_regular_file(queryPathStatus(shipped))) {
                error = "Missing bundled SOFA file: " + pathToUtf8(shipped);
                return false;
            }
            if (!refuseLinks({shipped, destination}, error)) return false;
            const auto status = queryPathStatus(destination);
            if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
                error = "Bundled SOFA destination is not a file: " + pathToUtf8(destination);
                return false;
            }
        }

        for (const char* name : kShippedSofaFiles) {
            if (processed.contains(name)) continue;
            const std::filesystem::path destination = destinationFolder / name;
            std::string disposition = "preserved-existing";
            if (!std::filesystem::exists(queryPathStatus(destination))) {
                if (!copyOne(sourceFolder / name, destination, error)) return false;
                disposition = "seeded";
            }
            processed[name] = disposition;
            if (!writeJsonFile(receiptPath, receipt, error)) return false;
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

bool seedBundledConvolutionResponses(const std::filesystem::path& installationFolder, std::string& error) {
    error.clear();
    try {
        const std::filesystem::path sourceFolder = installationFolder / "assets" / "convolution";
        std::error_code ec;
        if (!std::filesystem::is_directory(sourceFolder, ec)) return true;

        const std::filesystem::path destinationFolder = convolutionResponsesFolder();
        const std::filesystem::path receiptPath = destinationFolder / ".bundled-convolution-receipts.json";
        if (!refuseLinks({destinationFolder, sourceFolder, receiptPath}, error)) return false;
        std::filesystem::create_directories(destinationFolder, ec);  // a failure shows at the first copy

        nlohmann::json receipt;
        if (!loadReceipt(receiptPath, "Invalid bundled convolution receipt: ", receipt, error)) return false;
        nlohmann::json& processed = receipt["processed"];

        std::filesystem::directory_iterator it(sourceFolder, ec);
        for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            const std::filesystem::path entry = it->path();
            std::error_code typeError;
            if (!std::filesystem::is_regular_file(entry, typeError) || !isShippedResponse(entry)) continue;
            const std::string name = pathToUtf8(entry.filename());
            if (processed.contains(name)) continue;

            const std::filesystem::path destination = destinationFolder / entry.filename();
            if (!refuseLinks({entry, destination}, error)) return false;
            std::string disposition = "preserved-existing";
            const auto status = queryPathStatus(destination);
            if (std::filesystem::exists(status)) {
                if (!std::filesystem::is_regular_file(status)) {
                    error = "Bundled convolution destination is not a file: " + pathToUtf8(destination);
                    return false;
                }
            } else {
                if (!copyOne(entry, destination, error)) return false;
                disposition = "seeded";
            }
            processed[name] = disposition;
            if (!writeJsonFile(receiptPath, receipt, error)) return false;
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

}  // namespace zemb::storage
