#pragma once
// The System EQ configuration: the settings of the system-wide processing that belong to no
// profile and no preset, kept in config.json of the section's General folder. The System EQ tab
// owns one record on its UI thread and writes the whole document after every change.
#include <filesystem>
#include <string>
#include <vector>

#include "system_eq_presets/convolution_settings.hpp"
#include "system_eq_presets/effect_settings.hpp"

namespace zemb {

// The process-wide default of allowClippingOnPreview (false until start-up sets it once).
void setAllowClippingOnPreviewDefault(bool allow);
bool allowClippingOnPreviewDefault();

struct SystemEqConfig {
    ConvolutionSettings convolution;
    AdditionalProcessingSettings additionalProcessing;
    CrossfeedSettings crossfeed;
    bool swapChannels = false;
    VibrolanSettings vibrolan;
    std::vector<std::string> importedConvolutions;  // UTF-8 paths in the order of addition
    bool allowClippingOnPreview = allowClippingOnPreviewDefault();

    // Makes the file the response in use and turns convolution on; false for an empty path.
    bool selectConvolutionFile(const std::filesystem::path& path);
};

// True when the file was read or cannot be opened (first start); false, with the record
// unchanged, for text that is not a JSON object or an invalid crossfeed or bass-modulation block.
// `opened`, when given, tells whether the file's content was there to read.
bool readSystemEqConfig(const std::filesystem::path& path, SystemEqConfig& config, bool* opened = nullptr);
// Validates the crossfeed and the bass-modulation effect and replaces the file atomically.
bool writeSystemEqConfig(const std::filesystem::path& path, const SystemEqConfig& config);

// What the System EQ tab does once when it is made: reads config.json into the record, then
// applies the starting response ("starting_convolution.json", else the shipped defaults): a first
// start takes it and writes the document at once; an existing document takes it only when no
// response is chosen yet (and is written again only then). After a failed read the record holds the
// defaults with the starting response and nothing is written; false then, and the caller says why
// and keeps the document aside. A document that cannot be opened counts as read: the defaults
// with the starting response are used and the file is left as it is.
bool openSystemEqConfig(const std::filesystem::path& configPath, const std::filesystem::path& startingDocumentPath,
                        const std::filesystem::path& responsesFolder, SystemEqConfig& config);

}  // namespace zemb
