// Presentation records ("PRESENT1" gains and output switches, "PREPCAU1" causal filters) that the
// main program writes and the audio engine reads back from a file. An accepted record writes out
// again, and what it writes reads back to the same bytes.
#include "dsp/graph/presentation_records.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

using namespace tallomir::windows;

namespace {

template <typename Parse, typename Serialize, typename Validate>
void roundTrip(std::span<const std::uint8_t> image, Parse parse, Serialize serialize, Validate validate) {
    const auto parsed = parse(image);
    if (!parsed.record) return;
    if (!validate(*parsed.record)) std::abort();  // the parser accepts only records that keep the rules
    const std::vector<std::uint8_t> written = serialize(*parsed.record);
    const auto again = parse(written);
    if (!again.record || serialize(*again.record) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> image(data, size);
    roundTrip(image, parsePreparedAudioPresentation, serializePreparedAudioPresentation,
              validatePreparedAudioPresentation);
    roundTrip(image, parsePreparedAudioCausalPresentation, serializePreparedAudioCausalPresentation,
              validatePreparedAudioCausalPresentation);
    (void)digestPresentationImage(image);
    return 0;
}
