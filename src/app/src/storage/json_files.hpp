#pragma once
// The document operations of every subsystem: lenient JSON reading, atomic JSON and text writing,
// and the conversions between paths and UTF-8 text.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zemb {

// Every JSON document read from disk is held to these limits, so a damaged or hostile file
// gives a clear error instead of exhausting memory or the stack.
inline constexpr std::uintmax_t kJsonDocumentMaxBytes = 64u * 1024u * 1024u;
inline constexpr int kJsonDocumentMaxDepth = 128;

// How reading one document went: CannotOpen for a file that exists but could not be opened
// (no permission, held by another program, a folder at its path), Unreadable for one whose
// bytes are not a usable document.
enum class JsonReadStatus { Ok, Missing, Unreadable, CannotOpen };

struct JsonDocumentRead {
    nlohmann::json value;  // null unless status is Ok
    JsonReadStatus status = JsonReadStatus::Missing;
    std::string error;  // a sentence for Unreadable and CannotOpen
};

// What may follow the value: only white space, or anything (the first complete value is read).
enum class JsonTrailing { Refused, Ignored };

// Parses one JSON text under the limits above (white space around it allowed, a leading UTF-8
// byte-order mark skipped, no comments). Never throws.
JsonDocumentRead parseJsonDocument(std::string_view text, JsonTrailing trailing = JsonTrailing::Refused);

// Reads and parses one file under the limits above. Never throws.
JsonDocumentRead readJsonDocument(const std::filesystem::path& path, JsonTrailing trailing = JsonTrailing::Refused);

// Reads one of the user's own documents. A file that exists but cannot be read as JSON is
// moved aside as "<name>.corrupt-<time>" before anything writes that path again, and the log
// says so once; the caller then carries on with its defaults.
JsonDocumentRead readUserJsonDocument(const std::filesystem::path& path, JsonTrailing trailing = JsonTrailing::Refused);

// Moves an unreadable document aside as "<name>.corrupt-<yyyyMMdd-HHmmss>" (a counter is added
// when that name is taken). Returns the new path, or an empty path when the move failed.
std::filesystem::path moveCorruptDocumentAside(const std::filesystem::path& path, const std::string& reason);
// The same move without its log line, for a caller that says it in its own words (once).
std::filesystem::path keepCorruptDocumentAside(const std::filesystem::path& path);

// Reads one JSON document. A missing or unreadable file, or content that is not exactly one JSON
// text (white space around it allowed, a leading UTF-8 byte-order mark skipped, no comments),
// gives the null value. Never throws.
nlohmann::json readJsonFile(const std::filesystem::path& path);

// Writes the value with two-space indentation, non-ASCII text as UTF-8 and one final line feed,
// atomically through writeTextFile. A string that is not valid UTF-8 fails with a message and
// writes nothing. Never throws.
bool writeJsonFile(const std::filesystem::path& path, const nlohmann::json& value, std::string& error,
                   bool replaceExisting = true);

// Writes the bytes unchanged through a temporary file that is flushed to disk and moved onto the
// target; an existing target is replaced only when `replaceExisting` is set. On failure the
// target keeps its old content and `error` says why.
bool writeTextFile(const std::filesystem::path& path, std::string_view text, std::string& error,
                   bool replaceExisting = true);

// The JSON text that writeJsonFile writes (without writing it); throws the JSON library's
// type error for a string that is not valid UTF-8.
std::string formatJsonDocument(const nlohmann::json& value);

// UTF-8 text to a path and back. Text that is not valid UTF-8 throws a std::system_error.
std::filesystem::path utf8ToPath(std::string_view text);
std::string pathToUtf8(const std::filesystem::path& path);

}  // namespace zemb
