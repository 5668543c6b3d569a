#include "system_eq_presets/system_eq_config.hpp"

#include "storage/json_files.hpp"
#include "storage/response_reference.hpp"

namespace zemb {

namespace {
bool clippingDefault = false;
}  // namespace

void setAllowClippingOnPreviewDefault(bool allow) { clippingDefault = allow; }
bool allowClippingOnPreviewDefault() { return clippingDefault; }

bool SystemEqConfig::selectConvolutionFile(const std::filesystem::path& path) {
    const std::string text = pathToUtf8(path);
    if (text.empty()) return false;
    convolution.sourcePath = text;
    convolution.enabled = true;
    addImportedConvolution(importedConvolutions, text);
    return true;
}

bool readSystemEqConfig(const std::filesystem::path& path, SystemEqConfig& config, bool* opened) {
    const JsonDocumentRead read = readJsonDocument(path);
    const bool there = read.status != JsonReadStatus::Missing && read.status != JsonReadStatus::CannotOpen;
    if (opened) *opened = there;
    if (!there) return true;
    const nlohmann::json& root = read.value;
    if (!root.is_object()) return false;

    CrossfeedSettings crossfeed;
    if (const auto it = root.find("crossfeed"); it != root.end()) {
        const auto read = readCrossfeedBlock(*it);
        if (!read) return false;
        crossfeed = *read;
    }
    VibrolanSettings vibrolan{};  // the same defaults a fresh configuration holds
    auto block = root.find("vibrolan");
    if (block == root.end()) block = root.find("subtrellon");
    if (block != root.end()) {
        const auto read = readVibrolanBlock(*block);
        if (!read) return false;
        vibrolan = *read;
    }
    // Nothing above changed the record; nothing below can fail.
    config.crossfeed = crossfeed;
    config.vibrolan = vibrolan;
    if (const auto it = root.find("convolution"); it != root.end()) readConvolutionSettings(*it, config.convolution);
    if (const auto it = root.find("additionalProcessing"); it != root.end())
        readAdditionalProcessingSettings(*it, config.additionalProcessing);
    if (const auto it = root.find("importedConvolutions"); it != root.end() && it->is_array()) {
        config.importedConvolutions.clear();
        for (const auto& element : *it)
            if (element.is_string()) config.importedConvolutions.push_back(element.get<std::string>());
    }
    if (const auto it = root.find("allowClippingOnPreview"); it != root.end() && it->is_boolean())
        config.allowClippingOnPreview = it->get<bool>();
    config.swapChannels = false;
    if (const auto it = root.find("swapChannels"); it != root.end() && it->is_boolean())
        config.swapChannels = it->get<bool>();
    addImportedConvolution(config.importedConvolutions, config.convolution.sourcePath);
    return true;
}

bool writeSystemEqConfig(const std::filesystem::path& path, const SystemEqConfig& config) {
    if (!config.crossfeed.isValid() || !config.vibrolan.isValid()) return false;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    nlohmann::json root = nlohmann::json::object();
    root["convolution"] = writeConvolutionSettings(config.convolution);
    root["additionalProcessing"] = writeAdditionalProcessingSettings(config.additionalProcessing);
    root["crossfeed"] = writeCrossfeedBlock(config.crossfeed);
    root["importedConvolutions"] = config.importedConvolutions;
    root["swapChannels"] = config.swapChannels;
    root["vibrolan"] = writeVibrolanBlock(config.vibrolan);
    root["allowClippingOnPreview"] = config.allowClippingOnPreview;
    std::string error;
    return writeJsonFile(path, root, error, true);
}

bool openSystemEqConfig(const std::filesystem::path& configPath, const std::filesystem::path& startingDocumentPath,
                        const std::filesystem::path& responsesFolder, SystemEqConfig& config) {
    std::error_code ec;
    const bool existed = std::filesystem::exists(configPath, ec);
    bool opened = false;
    const bool readOk = readSystemEqConfig(configPath, config, &opened);
    if (!readOk) config = SystemEqConfig{};
    nlohmann::json starting = readJsonFile(startingDocumentPath);
    if (!isValidResponseReference(starting)) starting = startingConvolutionDefaults();
    // An unreadable document keeps the defaults, without the starting response, and stays as it
    // is for the caller to keep aside.
    if (!existed) {
        config.convolution = startingConvolutionFromJson(starting, responsesFolder);
        writeSystemEqConfig(configPath, config);
    } else if (readOk && config.convolution.adoptStartingResponse(starting, responsesFolder) && opened) {
        // A document that exists but cannot be opened now stays as it is: the defaults hold for
        // this run, and only the user's next change writes the file.
        writeSystemEqConfig(configPath, config);
    }
    return readOk;
}

}  // namespace zemb
