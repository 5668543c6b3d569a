#pragma once
// One row of the Equalizer tab's measurement list, and the reference to a highlighted curve.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graph/curve_display.hpp"
#include "measurements/folder_roles.hpp"
#include "measurements/measurement.hpp"

namespace zemb::equalizer {

struct MeasurementRow {
    std::shared_ptr<Measurement> measurement;  // shared with copies of the row and other tabs
    bool visible = true;
    bool selected = false;
    bool generated = false;  // made by the tab rather than loaded
    bool protectedGenerated = false;
    bool folderExpanded = true;
    bool channelDirty = false;
    MeasurementOrigin folderRole = MeasurementOrigin::None;
    std::string folderId;
    float offsetDb = 0.0f;           // display offset
    float tiltDbPerOct = 0.0f;       // display tilt about 1 kHz
    // The curve as the graph shows it; it moves with the row, so a curve only ever glides from its own shape.
    DisplayCurveCache display;
    std::int32_t smoothingIdx = -1;  // -1: the tab's display smoothing
    std::uint32_t colorRgba = 0;     // 0xRRGGBBAA; 0 = the palette colour
    std::uint32_t paletteRgba = 0;
    std::string missingFile;  // the file the row's curve should come from, when it was not found
};

// Whether `row` names a row of the list that holds a measurement.
inline bool holdsMeasurement(const std::vector<MeasurementRow>& rows, std::int32_t row) {
    return row >= 0 && static_cast<std::size_t>(row) < rows.size() && rows[static_cast<std::size_t>(row)].measurement;
}

// The curve highlighted on the graph: kind 0 nothing, 1 a measurement row, 2 a target row.
struct HighlightRef {
    std::int32_t kind = 0;
    std::int32_t index = -1;
};

}  // namespace zemb::equalizer
