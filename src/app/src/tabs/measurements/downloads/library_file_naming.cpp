#include "tabs/measurements/downloads/library_file_naming.hpp"

#include "storage/timestamped_id.hpp"

#include <cctype>
#include <string_view>
#include <system_error>

namespace zemb {

namespace {

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

bool isForbidden(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
    return std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos;
}

bool pathExists(const std::filesystem::path& path) {
    std::error_code ec;
    const bool found = std::filesystem::exists(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw std::filesystem::filesystem_error("exists", path, ec);
    return found;
}

}  // namespace

std::string safeFileName(std::string text) {
    std::string name = trimmed(text);
    if (name.empty()) name = makeTimestampedId("measurement");
    for (char& c : name)
        if (isForbidden(c)) c = '_';
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    if (name.empty()) name = makeTimestampedId("measurement");
    return name;
}

std::filesystem::path uniqueFilePath(const std::filesystem::path& folder, const std::filesystem::path& fileName) {
    const std::filesystem::path name = fileName.filename();
    const std::filesystem::path candidate = folder / name;
    if (!pathExists(candidate)) return candidate;
    const std::string stem = name.stem().string();
    const std::string extension = name.extension().string();
    for (int n = 2; n <= 9999; ++n) {
        std::filesystem::path numbered = folder / (stem + " (" + std::to_string(n) + ")" + extension);
        if (!pathExists(numbered)) return numbered;
    }
    return folder / (stem + " " + makeTimestampedId("copy") + extension);
}

}  // namespace zemb
