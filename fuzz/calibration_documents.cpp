// The maker's calibration documents: signed calibration files (".zembcal"), the published target
// index, outlier records and published calibrations, as downloads and imports bring them.
#include "calibration/calibration_files.hpp"
#include "calibration/outlier_records.hpp"
#include "calibration/published_calibration.hpp"
#include "calibration/published_targets.hpp"
#include "signing.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

using namespace zemb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::signedOrAsIs(data, size);
    for (const bool development : {false, true}) {
        const CalibrationVerification verification =
            verifyCalibrationSignature(text, fuzz::fuzzTrustedKeys(), development, "https://graph.example/5128/");
        if (!verification.ok && verification.error.empty()) std::abort();  // a refusal says why
        (void)importCalibrationFile(verification, "https://graph.example/db/");
    }
    PublishedSource source;
    std::string error;
    if (!parseCalibrationFile(text, source, error, "https://graph.example/5128/") && error.empty()) std::abort();
    PublishedTargets targets;
    if (!parsePublishedTargets(text, targets, error) && error.empty()) std::abort();
    std::string link;
    (void)isPublishedCalibrationLink(text, "https://maker.example", link);

    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    try {
        (void)readOutlierRecords(document);
    } catch (const nlohmann::json::exception&) {
    } catch (const std::invalid_argument&) {
    }
    try {
        PublishedCalibration calibration;
        readPublishedCalibration(document, calibration);
    } catch (const nlohmann::json::exception&) {
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
