#include "storage/json_files.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <sstream>
#include <fstream>
#include <iterator>
#include <span>
#include <system_error>

#include "logging/logger.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/clock.hpp"
#include "platform/text.hpp"
#include "storage/atomic_file_write.hpp"
#include "storage/kept_aside_documents.hpp"

namespace zemb {

namespace {

// Strict UTF-8 as the platform's converter checks it (no overlong forms, surrogates or
// values above U+10FFFF).
bool isValidUtf8(std::string_view text) { return platform::utf8ToUtf16Strict(text).ok(); }

[[noreturn]] void throwNoUnicodeTranslation() {
    throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence),
                            platform::errorMessage(platform::ERROR_NO_UNICODE_TRANSLATION));
}

// The deepest nesting of arrays and objects in a JSON text, counted outside strings, stopping
// as soon as it passes `limit`. The parser builds its tree by recursion on the way out, so the
// depth is checked on the text first.
bool nestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

JsonDocumentRead parseJsonDocument(std::string_view text, JsonTrailing trailing) {
    JsonDocumentRead result;
    result.status = JsonReadStatus::Unreadable;
    if (text.size() > kJsonDocumentMaxBytes) {
        result.error = "The document is larger than " + std::to_string(kJsonDocumentMaxBytes / (1024 * 1024)) + " MiB.";
        return result;
    }
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (nestsDeeperThan(text, kJsonDocumentMaxDepth)) {
        result.error = "The document is nested more than " + std::to_string(kJsonDocumentMaxDepth) + " levels deep.";
        return result;
    }
    try {
        if (trailing == JsonTrailing::Ignored) {
            std::istringstream in{std::string(text)};
            in >> result.value;  // stops after the first complete value
        } else {
            result.value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
        }
        result.status = JsonReadStatus::Ok;
    } catch (const std::exception& e) {
        result.value = nullptr;
        result.error = std::string("The document is not valid JSON: ") + e.what();
    }
    return result;
}

JsonDocumentRead readJsonDocument(const std::filesystem::path& path, JsonTrailing trailing) {
    JsonDocumentRead result;
    try {
        // Judged by the opened file, not the name: a folder, FIFO or device at the path is never
        // read as a document (nor would Windows open it), and opening one never waits.
        platform::RegularFileOpening opening = platform::openRegularFile(path, true);
        if (opening.kind == platform::OpenedKind::Missing) return result;
        if (opening.kind == platform::OpenedKind::Folder || opening.kind == platform::OpenedKind::NotRegular) {
            result.status = JsonReadStatus::CannotOpen;
            result.error = "The document is not a file.";
            return result;
        }
        if (opening.kind != platform::OpenedKind::RegularFile) {
            result.status = JsonReadStatus::CannotOpen;
            result.error = "The document cannot be opened: " + opening.status.message;
            return result;
        }
        platform::File* file = &opening.file;
        result.status = JsonReadStatus::Unreadable;
        const auto size = file->size();
        if (size && *size > kJsonDocumentMaxBytes) {
            result.error =
                "The document is larger than " + std::to_string(kJsonDocumentMaxBytes / (1024 * 1024)) + " MiB.";
            return result;
        }
        // Read at most one byte past the limit, so a file that grew after the size check is
        // still refused without being read whole.
        std::string bytes(static_cast<std::size_t>(size ? std::min<std::uint64_t>(*size, kJsonDocumentMaxBytes) + 1
                                                        : kJsonDocumentMaxBytes + 1),
                          '\0');
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            const auto n = file->read(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()) + filled,
                                                bytes.size() - filled));
            if (!n) {
                result.error = "The document cannot be read.";
                return result;
            }
            if (*n == 0) break;
            filled += *n;
        }
        bytes.resize(filled);
        return parseJsonDocument(bytes, trailing);
    } catch (const std::exception& e) {
        result.value = nullptr;
        result.status = JsonReadStatus::Unreadable;
        result.error = std::string("The document cannot be read: ") + e.what();
        return result;
    }
}

namespace {

std::filesystem::path renameDocumentAside(const std::filesystem::path& path, std::error_code& ec) {
    const auto now = platform::localTimeNow();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", now.year, now.month, now.day, now.hour, now.minute,
                  now.second);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = path.filename().string() + ".corrupt-" + stamp;
        if (attempt > 0) {
            name += '-';
            name += std::to_string(attempt + 1);
        }
        const auto candidate = path.parent_path() / name;
        if (std::filesystem::exists(candidate, ec)) continue;
        std::filesystem::rename(path, candidate, ec);
        if (!ec) {
            storage::recordKeptAsideDocument({path, candidate});
            return candidate;
        }
        if (ec != std::errc::file_exists) break;
    }
    return {};
}

}  // namespace

std::filesystem::path keepCorruptDocumentAside(const std::filesystem::path& path) {
    std::error_code ec;
    return renameDocumentAside(path, ec);
}

std::filesystem::path moveCorruptDocumentAside(const std::filesystem::path& path, const std::string& reason) {
    std::error_code ec;
    const std::filesystem::path target = renameDocumentAside(path, ec);
    if (target.empty())
        logging::write(LogLevel::Warn, "storage",
                       "Could not move the unreadable " + path.string() + " aside (" + reason + ")" +
                           (ec ? ": " + ec.message() : std::string()));
    else
        logging::write(LogLevel::Warn, "storage",
                       "Moved the unreadable " + path.string() + " aside as " + target.filename().string() + " (" +
                           reason + "); using defaults.");
    return target;
}

JsonDocumentRead readUserJsonDocument(const std::filesystem::path& path, JsonTrailing trailing) {
    JsonDocumentRead result = readJsonDocument(path, trailing);
    std::error_code ec;
    // Only a file is moved: a folder or device standing at the path is not ours to move. A file
    // that cannot be opened now is kept aside too, so that the defaults never replace it.
    if ((result.status == JsonReadStatus::Unreadable || result.status == JsonReadStatus::CannotOpen) &&
        std::filesystem::is_regular_file(path, ec))
        moveCorruptDocumentAside(path, result.error);
    return result;
}

nlohmann::json readJsonFile(const std::filesystem::path& path) {
    JsonDocumentRead result = readJsonDocument(path);
    return result.status == JsonReadStatus::Ok ? std::move(result.value) : nlohmann::json(nullptr);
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

bool writeTextFile(const std::filesystem::path& path, std::string_view text, std::string& error, bool replaceExisting) {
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

}  // namespace zemb
