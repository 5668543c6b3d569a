#pragma once
// Calibration files (".zembcal"): one source's calibration as JSON, signed in an
// envelope or not. Reading and checking a file, the verdict on importing it for the
// source the user chose, and the links into the maker's calibration folder. Pure;
// any thread.

#include "calibration/published_calibration.hpp"
#include "updates/signed_envelope.hpp"

#include <span>
#include <string>
#include <string_view>

namespace zemb {

struct CalibrationVerification {
    bool ok = false;
    bool signedByTrustedKey = false;
    std::string error;
    PublishedSource source;
    std::string payloadSha256;
};

enum class CalibrationImportStatus : int { Import = 0, Confirm = 1, Refuse = 2 };

struct CalibrationImportVerdict {
    CalibrationImportStatus status = CalibrationImportStatus::Refuse;
    std::string message;
};

// builtInDatabaseUrl: the built-in B&K 5128 database, whose targets in a calibration's registry
// before schema 3 are upgraded as it is read (as everywhere the registry is read).
CalibrationVerification verifyCalibrationSignature(std::string_view text, std::span<const TrustedFeedKey> keys,
                                                   bool acceptDevelopmentKeys, std::string_view builtInDatabaseUrl);
bool parseCalibrationFile(std::string_view payload, PublishedSource& source, std::string& error,
                          std::string_view builtInDatabaseUrl);
// 64 lower-case hexadecimal digits of the payload's SHA-256.
std::string calibrationPayloadSha256(std::string_view payload);
// Decides only; changes nothing.
CalibrationImportVerdict importCalibrationFile(const CalibrationVerification& verification,
                                               std::string_view chosenSourceUrl);
// A trimmed link without white space inside, under downloadOrigin + "/calibration/",
// ending in ".zembcal" with something between. On true `link` holds the trimmed text.
bool isPublishedCalibrationLink(std::string_view text, std::string_view downloadOrigin, std::string& link);

}  // namespace zemb
