// Measurement texts as files and downloads bring them: frequency and level columns with the
// separators, headers, comments and encodings found in the wild, read loosely, as a stored file
// with preserved levels, and with a further column allowed.
#include "fuzz_input.hpp"
#include "measurements/measurement_text.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace zemb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::asText(data, size);
    MeasurementReadOptions loose;
    loose.prepareForRegistry = false;
    MeasurementReadOptions stored = loose;
    stored.preserveLevels = true;
    MeasurementReadOptions extra = loose;
    extra.allowExtraColumn = true;
    extra.maxPoints = 64;
    for (const auto& options : {loose, stored, extra}) {
        std::string failure;
        const auto measurement = parseMeasurementText(text, "fuzz", options, &failure);
        if (!measurement && failure.empty()) std::abort();  // a refusal always says why
    }
    return 0;
}
