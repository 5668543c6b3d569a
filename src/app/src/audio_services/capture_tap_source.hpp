#pragma once
// What the resonance analysis needs of the audio backend: switching an endpoint's capture tap
// (the processing object copies the endpoint's unprocessed input into a ring of its runtime
// file) and reading the newest samples of that ring. The audio backend offers both with these
// signatures; tests use a fake.
#include "tallomir/windows/runtime_reader_records.hpp"

#include <cstddef>
#include <string>

namespace zemb::app {

// available: the mapped runtime file has a capture-tap region; complete: the newest `count`
// samples were copied whole; sampleRate as the region records it; endPosition: samples written
// in all when the copy began.
using CaptureTapRead = tallomir::windows::CaptureTapSnapshot;

class CaptureTapSource {
public:
    virtual ~CaptureTapSource() = default;
    // False when no runtime file of that endpoint is mapped or it has no capture-tap region.
    virtual bool setCaptureTapEnabled(const std::string& endpointId, bool enabled) = 0;
    // Copies the newest `count` samples (1..65536), oldest first.
    virtual CaptureTapRead readCaptureTap(const std::string& endpointId, float* destination, std::size_t count) = 0;
};

}  // namespace zemb::app
