#include "graph/graph_view_settings.hpp"

namespace zemb {

const GraphViewSettings& defaultGraphViewSettings() {
    static const GraphViewSettings settings{};
    return settings;
}

}  // namespace zemb
