#include "graph/graph_constraint_defaults.hpp"

namespace zemb {

namespace {
GraphViewport& stored() {
    static GraphViewport limits = kBuiltInGraphConstraints;
    return limits;
}
}  // namespace

void setGraphConstraintDefaults(const GraphViewport& limits) { stored() = limits; }
const GraphViewport& graphConstraintDefaults() { return stored(); }

}  // namespace zemb
