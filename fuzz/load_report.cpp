// The load report the processing object writes beside the runtime files, in a folder the engine's
// account writes: the configurator reads its flags and counts to judge a proof, and writes what it
// read into its result document. Any text reads as some marker and the document is always
// written.
//
// Input: the report text; the endpoint id and class it is read for are fixed.
#include "fuzz_input.hpp"
#include "tallomir/windows/load_report.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>

using namespace tallomir::windows;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::string_view kEndpoint = "{0.0.0.00000000}.{5b0e6f0a-3c55-4c1b-9e0a-7f3b2d9c1a03}";
    constexpr std::string_view kClass = "{1D128F47-C151-425E-A388-153D958BBD7E}";
    const std::string text(zemb::fuzz::asText(data, size));
    const ApoLoadMarker marker = parseApoLoadMarker(text, kEndpoint, kClass);
    if (!marker.exists || marker.text != text) std::abort();
    const LoadReportProgress progress = parseLoadReportText(text);
    if (progress.rank() < -1 || progress.rank() > 4) std::abort();
    if (marker.processCalls != progress.processCalls) std::abort();
    (void)loadReportValue(text, "endpointId");
    (void)loadReportMatches(text, kEndpoint, kClass);

    LoadMarkerSummary summary{marker.initialized, marker.runtimeMapped, marker.locked, marker.passthroughOnly,
                              marker.processCalls, marker.sampleFormat};
    nlohmann::json document = nlohmann::json::object();
    writeLoadMarkerFields(document, summary);
    (void)document.dump();  // the result document is written whatever the report held
    return 0;
}
