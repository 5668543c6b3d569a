#pragma once
// One row of the Equalizer tab's target list: the stock "Flat" row, local targets, and rows that
// mirror published or reviewer targets (those are "stock": not deletable, curves not saved).
#include <cstdint>
#include <string>
#include <vector>

#include "graph/curve_display.hpp"
#include "sources/source_identity.hpp"

namespace zemb::equalizer {

struct TargetEntry {
    std::string reviewerId;
    std::string sourceUrl;
    std::string publishedId;
    RigFamily rig = RigFamily::Unknown;
    DeviceKind category = DeviceKind::Unknown;
    std::vector<float> lowerDb;  // as shown (converted while `converted`)
    std::vector<float> upperDb;
    std::string name;
    std::vector<float> freqsHz;
    std::vector<float> levels;          // as shown
    std::vector<float> originalLevels;  // authored, kept while `converted`
    std::vector<float> originalLowerDb;
    std::vector<float> originalUpperDb;
    std::vector<float> sourceAdjustmentDb;
    std::vector<float> sourceNativeRightDb;
    std::string sourceDriverType;
    bool converted = false;
    bool calibrationEligible = true;
    bool calibrationBypass = false;
    std::uint64_t preparedKey = 0;
    RigFamily convertedRig = RigFamily::Unknown;
    float tiltDbPerOct = 0.0f;
    float offsetDb = 0.0f;
    bool visible = true;
    // The graph's forms of the row's curves; they move with the row, so a curve only ever glides
    // from its own shape.
    DisplayCurveCache display;
    DisplayCurveCache boundsBasis;  // the levels without normalisation, which place the bounds
    DisplayCurveCache lowerDisplay;
    DisplayCurveCache upperDisplay;
    bool stock = false;
    std::uint64_t pendingTicket = 0;
    std::uint64_t pendingKey = 0;

    // The authored curves, whatever conversion is shown.
    const std::vector<float>& authoredLevels() const { return converted ? originalLevels : levels; }
    const std::vector<float>& authoredLowerDb() const { return converted ? originalLowerDb : lowerDb; }
    const std::vector<float>& authoredUpperDb() const { return converted ? originalUpperDb : upperDb; }
};

// The text identity of a row: its reviewer id, else "published:<id>", else "target:<name>".
std::string targetKey(const TargetEntry& target);

}  // namespace zemb::equalizer
