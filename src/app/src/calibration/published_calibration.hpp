#pragma once
// Calibrations as they reach the program: the maker's numbered published set and
// the user's imported list, both made of one entry per measurement source that
// carries a whole registry document as its author published it. Records, their
// JSON forms and the writer of the imported list; plain values, any thread.

#include "sources/source_registry_state.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

struct CalibrationAuthor {
    std::string name;
    std::string role;  // "owner" or "reviewer"
};

// One calibration for one measurement source.
struct PublishedSource {
    std::string sourceUrl;  // canonical
    CalibrationAuthor author;
    std::string updatedUtc;  // carried as written, never interpreted
    SourceRegistryState registry;
    bool signedByTrustedKey = false;
    std::string payloadSha256;
    // The signed file an imported entry came from, kept so that the trust flag can be
    // verified again when the user-writable list is read back; empty otherwise.
    std::string signedEnvelope;
};

// The maker's numbered set of calibrations.
struct PublishedCalibration {
    std::uint64_t sequence = 0;
    std::vector<PublishedSource> sources;
};

// Readers throw the JSON library's error or std::invalid_argument with a short sentence. An
// entry's registry from before schema 3 is upgraded for the built-in database at
// `builtInDatabaseUrl` (none while it is empty).
void readPublishedCalibration(const nlohmann::json& document, PublishedCalibration& calibration,
                              std::string_view builtInDatabaseUrl = {});
void readPublishedSource(const nlohmann::json& value, PublishedSource& source,
                         std::string_view builtInDatabaseUrl = {});
nlohmann::json writePublishedCalibration(const PublishedCalibration& calibration);
nlohmann::json writePublishedSource(const PublishedSource& source);

// A sequence number of an outside document: a whole number from 0 to 2^64-1.
// Negative, fractional, NaN or larger values throw std::invalid_argument rather than
// wrap; a value that is not a number throws the JSON library's type error.
std::uint64_t readSequenceNumber(const nlohmann::json& value);

// One line of compact JSON and a line feed (throws the JSON library's error for text
// that is not UTF-8).
std::string compactJsonLine(const nlohmann::json& document);

// The imported list's file text ("schema" 1, "sources"); throws the JSON library's error for
// text that is not UTF-8.
std::string publishedSourcesText(const std::vector<PublishedSource>& sources);

// Writes the imported list atomically over `path`: false with the write's sentence when the file
// cannot be written; text that is not UTF-8 throws the JSON library's error, which the operation
// that called it reports under its own name.
bool writePublishedSources(const std::filesystem::path& path, const std::vector<PublishedSource>& sources,
                           std::string& error);

}  // namespace zemb
