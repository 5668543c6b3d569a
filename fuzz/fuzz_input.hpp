#pragma once
// What the fuzz targets share: the input cut into parts, and a scratch folder of this process for
// the readers that take a path.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace zemb::fuzz {

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every "\n--\n": the parts of a multi-document input (a site's page, its
// script, its phone book). Missing parts are empty.
inline std::vector<std::string> inputParts(std::string_view text, std::size_t count) {
    std::vector<std::string> parts;
    constexpr std::string_view kSeparator = "\n--\n";
    while (parts.size() + 1 < count) {
        const auto at = text.find(kSeparator);
        if (at == std::string_view::npos) break;
        parts.emplace_back(text.substr(0, at));
        text.remove_prefix(at + kSeparator.size());
    }
    parts.emplace_back(text);
    parts.resize(count);
    return parts;
}

// The folder of this process's scratch files (the targets overwrite the same few files on every
// input); made on first use by scratchFolder.
inline std::filesystem::path scratchFolderPath() {
    return std::filesystem::temp_directory_path() / ("zemb-fuzz-" + std::to_string(::getpid()));
}

inline const std::filesystem::path& scratchFolder() {
    static const std::filesystem::path folder = [] {
        auto path = scratchFolderPath();
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

inline std::filesystem::path writeScratchFile(const std::string& name, std::string_view bytes) {
    const auto path = scratchFolder() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace zemb::fuzz
