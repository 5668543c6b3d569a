// The "EQIR0001" convolution response the processing object reads from the machine data folder:
// the main program writes it, but any process that can write there could too. A response that
// reads back is whole and finite, and sealing it again gives the very bytes it was read from.
//
// Input: a whole file, read as it is and, so that the checks past its trailer are reached too,
// as a body sealed with its own SHA-256 trailer.
#include "dsp/impulse_response.hpp"
#include "platform/crypto.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

using namespace zemb;

namespace {

void check(std::span<const std::uint8_t> file) {
    const auto read = readImpulseResponseFile(file);
    if (read.status != ImpulseResponseStatus::Ok) return;
    const ImpulseResponse& response = read.response;
    if (!isValidImpulseResponse(response) || response.peakFrame >= response.frameCount) std::abort();
    for (const float sample : response.samples)
        if (!std::isfinite(sample)) std::abort();
    const auto sealed = sealImpulseResponseFile(response);
    if (!std::equal(sealed.begin(), sealed.end(), file.begin(), file.end())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    check(input);
    std::vector<std::uint8_t> sealed(data, data + size);
    const auto digest = platform::sha256(input);
    sealed.insert(sealed.end(), digest.begin(), digest.end());
    check(sealed);
    return 0;
}
