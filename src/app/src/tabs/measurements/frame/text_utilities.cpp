/*
 * Text and path helpers without shared state, which check file extensions, convert paths to text
 * and tidy the ends of strings.
 */
#include "tabs/measurements/frame/text_utilities.hpp"

#include <cctype>
#include <system_error>

#include "storage/json_files.hpp"

namespace zemb {

std::string withTrailingSlash(std::string text) {
    if (!text.empty() && text.back() != '/') text.push_back('/');
    return text;
}

bool isMeasurementFilePath(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    // The cast to unsigned char is required because tolower is undefined for negative values,
    // which a plain char gives for bytes above 127. "Data.CSV" is thus compared as ".csv".
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".txt" || extension == ".csv";
}

std::string pathToUtf8Lenient(const std::filesystem::path& path) {
    try {
        return pathToUtf8(path);
    } catch (const std::system_error&) {
        return path.string();
    }
}

std::string_view trimmedText(std::string_view text) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    // The view still points into the caller's text, so it is valid only as long as that text is.
    // Text of nothing but white space gives an empty view.
    return text;
}

}  // namespace zemb
