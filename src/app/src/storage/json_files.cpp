#include "storage/json_files.hpp"

#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/errors.hpp"
#include "platform/text.hpp"
#include "storage/atomic_file_write.hpp"

namespace zemb {

namespace {

// Strict UTF-8 as the platform's converter checks it (no overlong forms, surrogates or
// values above U+10FFFF).
bool isValidUtf8(std::string_view text) { return platform::utf8ToUtf16Strict(text).ok(); }

[[noreturn]] void throwNoUnicodeTranslation() {
    throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence),
                            platform::errorMessage(platform::ERROR_NO_UNICODE_TRANSLATION));
}

} // namespace

nlohmann::json readJsonFile(const std::filesystem::path& path) {
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return nullptr;
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return nullptr;
        std::string_view text(bytes);
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false,
                                                     /*ignore_comments=*/false);
        if (value.is_discarded()) return nullptr;
        return value;
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::string formatJsonDocument(const nlohmann::json& value) {
    std::string text = value.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
    text += '\n';
    return text;
}

bool writeJsonFile(const std::filesystem::path& path, const nlohmann::json& value, std::string& error,
                   bool replaceExisting) {
    std::string text;
    try {
        text = formatJsonDocument(value);
    } catch (const std::exception& e) {
        // A document with broken text is refused whole, so the file on disk stays readable.
        error = "Cannot write " + path.string() + ": " + e.what();
        return false;
    }
    return writeTextFile(path, text, error, replaceExisting);
}

bool writeTextFile(const std::filesystem::path& path, std::string_view text, std::string& error,
                   bool replaceExisting) {
    return writeFileAtomically(path, text, error, replaceExisting);
}

std::filesystem::path utf8ToPath(std::string_view text) {
    if (!isValidUtf8(text)) throwNoUnicodeTranslation();
    return std::filesystem::path(std::string(text));
}

std::string pathToUtf8(const std::filesystem::path& path) {
    std::string text = path.string();
    if (!isValidUtf8(text)) throwNoUnicodeTranslation();
    return text;
}

} // namespace zemb
