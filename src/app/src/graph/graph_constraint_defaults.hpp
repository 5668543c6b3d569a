#pragma once
// The process-wide default limits of the Equalizer graph's view: what "Reset to defaults" returns
// to and what a managed installation may set. UI thread only.

namespace zemb {

struct GraphConstraintValues {
    float minHz = 20.0f;
    float maxHz = 20000.0f;
    float minDb = -100.0f;
    float maxDb = 100.0f;
    bool operator==(const GraphConstraintValues&) const = default;
};

void setGraphConstraintDefaults(const GraphConstraintValues& values);
const GraphConstraintValues& graphConstraintDefaults();

}  // namespace zemb
