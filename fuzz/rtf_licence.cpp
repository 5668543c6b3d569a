// The licence agreement the setup program shows, an RTF document carried in the program: its text
// as the setup window draws it.
#include "fuzz_input.hpp"
#include "rtf_text.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)zemb::setup::rtfToText(zemb::fuzz::asText(data, size));
    return 0;
}
