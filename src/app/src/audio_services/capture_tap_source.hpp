#pragma once
// What the resonance analysis needs of the audio backend: switching an endpoint's capture tap
// (the processing object copies the endpoint's unprocessed input into a ring of its runtime
// file) and reading the newest samples of that ring. The audio backend offers both with these
// signatures; tests use a fake.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zemb::app {

struct CaptureTapRead {
    bool regionPresent = false;      // the mapped runtime file has a capture-tap region
    bool hasData = false;            // `count` whole samples were copied
    std::uint32_t sampleRate = 0;    // Hz, as the region records it
    std::uint64_t writePosition = 0; // samples written in all when the copy began
    std::uint32_t tapWord = 0;
};

class CaptureTapSource {
public:
    virtual ~CaptureTapSource() = default;
    // False when no runtime file of that endpoint is mapped or it has no capture-tap region.
    virtual bool setCaptureTapEnabled(const std::string& endpointId, bool enabled) = 0;
    // Copies the newest `count` samples (1..65536), oldest first.
    virtual CaptureTapRead readCaptureTap(const std::string& endpointId, float* destination, std::size_t count) = 0;
};

}  // namespace zemb::app
