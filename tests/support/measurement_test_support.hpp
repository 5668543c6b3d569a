#pragma once
// Small builders shared by the measurement tests.

#include "measurements/measurement.hpp"
#include "sources/source_registry_state.hpp"

#include <string>
#include <vector>

namespace zemb::testing {

// The anchors of the two reference rigs and a database measured on IEC 711.
inline const std::string anchor711 = "https://anchor711.example/";
inline const std::string anchor5128 = "https://anchor5128.example/";
inline const std::string database = "https://db.example/iem/";

// A mono measurement over the given points.
inline Measurement curveOf(std::vector<float> frequencies, std::vector<float> levels) {
    Measurement m;
    m.frequencies = std::move(frequencies);
    m.levelsDb = std::move(levels);
    return m;
}

// An accepted universal IEM model from one source to a reference, with a flat
// correction of `db` on a grid of 20 Hz .. 20 kHz and its own identity.
inline CalibrationModel flatModel(const std::string& from, RigFamily fromRig, const std::string& to, RigFamily toRig,
                                  float db, DriverType driver = DriverType::Unknown) {
    CalibrationModel m;
    m.sourceUrl = from;
    m.referenceUrl = to;
    m.sourceRig = fromRig;
    m.referenceRig = toRig;
    m.category = DeviceKind::Iem;
    m.driver = driver;
    m.accepted = true;
    m.pairCount = 12;
    m.rawRmse = 3.0f;
    m.correctedRmse = 1.0f;
    m.freqsHz = {20.0f, 200.0f, 2000.0f, 20000.0f};
    m.correctionDb.assign(4, db);
    m.supportMinDb.assign(4, -100.0f);
    m.supportMaxDb.assign(4, 100.0f);
    m.frequencyEnabled.assign(4, true);
    m.bands = {{20.0f, 3000.0f, 3.0f, 1.0f, 0.5f},
               {3000.0f, 8000.0f, 3.0f, 1.0f, 0.5f},
               {8000.0f, 20000.0f, 3.0f, 1.0f, 0.5f}};
    m.id = m.identity();
    return m;
}

inline SourceRecord sourceOf(const std::string& url, const std::string& name, RigFamily rig,
                             DeviceKind category = DeviceKind::Iem) {
    SourceRecord s;
    s.url = url;
    s.name = name;
    s.rig = rig;
    s.category = category;
    return s;
}

}  // namespace zemb::testing
