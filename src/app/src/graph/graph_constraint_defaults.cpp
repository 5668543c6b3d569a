#include "graph/graph_constraint_defaults.hpp"

namespace zemb {

namespace {
GraphConstraintValues& stored() {
    static GraphConstraintValues values;
    return values;
}
}  // namespace

void setGraphConstraintDefaults(const GraphConstraintValues& values) { stored() = values; }
const GraphConstraintValues& graphConstraintDefaults() { return stored(); }

}  // namespace zemb
