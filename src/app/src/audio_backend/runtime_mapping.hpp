#pragma once
// The backend's open view of one endpoint's runtime control file, one per direction, with the
// convolution cache and the telemetry activity tracker it carries. Releasing the record unmaps
// the view and closes the file.
#include "platform/shared_file.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace zemb {

// Whether the bass-effect generator's processed-frame count advanced at the last look.
struct TelemetryActivityTracker {
    bool seen = false;
    bool advancing = false;
    std::uint64_t runId = 0;
    std::uint64_t processedFrames = 0;
    std::uint64_t lastAdvanceTick = 0;
};

// Updates the tracker with a telemetry reading and answers whether the run advanced within the
// last second.
bool trackTelemetryActivity(TelemetryActivityTracker& tracker, std::uint64_t runId, std::uint64_t processedFrames,
                            std::uint64_t nowTick);

struct ConvolutionCache {
    bool valid = false;
    std::filesystem::path sourcePath;
    std::uint64_t sourceSize = 0;
    std::int64_t sourceWriteTime = 0;
    std::uint32_t sampleRate = 0;
    bool removePreLatency = false;
    bool normalize = false;
    std::uint32_t normalizeWord = 0;
    std::array<std::uint8_t, 32> digest{};
    std::filesystem::path responsePath;
    std::int64_t responseWriteTime = 0;
    std::uint64_t responseSize = 0;
    std::uint32_t frames = 0;
    std::uint32_t channels = 0;
    std::uint32_t latencyFrames = 0;
};

struct RuntimeMapping {
    ConvolutionCache convolution;
    std::string endpointId;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    platform::SharedFile file;
    platform::MappedView view;
    std::uint64_t controlBytes = 0;
    TelemetryActivityTracker tracker;  // render only
    bool hasCaptureTap = false;
    std::uint64_t lastPublishTick = 0;

    std::uint8_t* data() const { return view.data(); }
    std::uint64_t mappedBytes() const { return view.size(); }
};

// Opens and maps the endpoint's runtime control file for reading and writing, growing an older
// file or reinitialising a damaged one first. Nothing when the file is missing, the mix format
// cannot be read or the layout is invalid.
std::unique_ptr<RuntimeMapping> mapRuntimeControlFile(const std::string& endpointId);

// Whether the mapping still shows the file at the endpoint's path: false once the file was
// replaced there (the configurator recreates it), shortened under the view, or the view reads
// zeros since; the caller then maps the file again.
bool runtimeMappingCurrent(const RuntimeMapping& mapping);

}  // namespace zemb
