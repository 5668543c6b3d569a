#pragma once
// The measurement text format: one point per line (frequency in Hz, level in dB,
// for stereo a right level). Plain files from databases, other programs and CSV
// exports are read leniently and normalised to 0 dB at 1 kHz; files this program
// wrote start with a versioned header that switches the reader to the strict
// "preserve-levels" mode, in which levels are kept and a provenance line
// restores the record's metadata. The writer always writes the strict form.

#include "measurements/measurement.hpp"

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

namespace zemb {

struct MeasurementReadOptions {
    bool preserveLevels = false;     // start strict, as after a v1 header; a frequency of 0 is refused too
    std::uint64_t maxPoints = 0;     // 0: the reader's own ceiling only
    std::uint64_t maxBytes = 0;      // 0: the reader's own ceiling only
    bool prepareForRegistry = true;  // prepare against the current source registry on success
    bool allowExtraColumn = false;   // strict mono: tolerate one further numeric column
};

// Ceilings that hold whatever the options say, so that no file can make the reader
// allocate without bound (real measurement files are a few hundred kilobytes).
inline constexpr std::uint64_t kMeasurementReaderByteCeiling = 64ull * 1024 * 1024;
inline constexpr std::uint64_t kMeasurementReaderPointCeiling = 1ull << 20;

inline constexpr std::string_view kMeasurementHeaderV1 = "# Zembroline measurement v1; preserve-levels";
inline constexpr std::string_view kMeasurementHeaderV2 = "# Zembroline measurement v2; preserve-levels; stereo";
inline constexpr std::string_view kMeasurementMetadataPrefix = "# metadata: ";
inline constexpr std::string_view kMeasurementColumnHeader = "# Frequency Hz / transfer magnitude dB";

// --- Writing -------------------------------------------------------------------

// The strict written form; throws std::invalid_argument with a sentence for a record
// that cannot be written (allowStereo false refuses a right channel).
std::string writeMeasurementText(const Measurement& measurement, bool allowStereo);

// A number as the format writes it: 9 significant digits, %g style, classic locale.
std::string formatMeasurementNumber(float value);

// --- Reading (never throws; an empty pointer on failure) ------------------------------

// Reads the whole stream into `target` (whose identity the caller has set). When
// `failure` is given it receives a sentence saying why a read failed.
std::shared_ptr<Measurement> readMeasurementStream(std::istream& in, std::shared_ptr<Measurement> target,
                                                   const MeasurementReadOptions& options,
                                                   std::string* failure = nullptr);

// Reads a file: id = the path, name = its stem, sourceId = its parent folder's name.
std::shared_ptr<Measurement> loadMeasurementFile(const std::filesystem::path& path,
                                                 const MeasurementReadOptions& options, std::string* failure = nullptr);
// A file's text already read (a dropped file read once for every reader): the record is the file's,
// as loadMeasurementFile makes it.
std::shared_ptr<Measurement> readMeasurementFileText(const std::filesystem::path& path, std::string_view text,
                                                     const MeasurementReadOptions& options,
                                                     std::string* failure = nullptr);
std::shared_ptr<Measurement> loadMeasurementFileDefaults(const std::filesystem::path& path);
std::shared_ptr<Measurement> loadMeasurementFileUtf8(std::string_view utf8Path);

// Reads text held in memory (a download): id = "text:" + name.
std::shared_ptr<Measurement> parseMeasurementText(std::string_view text, std::string_view name,
                                                  const MeasurementReadOptions& options,
                                                  std::string* failure = nullptr);

// Lexically normal UTF-8 text of a path: the key under which two paths are one file.
std::string measurementPathKey(const std::filesystem::path& path);

}  // namespace zemb
