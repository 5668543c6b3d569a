#pragma once
// A registry of calibrated IEC 711 in-ear databases for the consensus tests: the first address is
// the reference, every other converts to it with a model that changes nothing.
#include "calibration_test_data.hpp"

#include <memory>
#include <string>
#include <vector>

namespace zemb::test {

inline std::shared_ptr<SourceRegistryState> calibratedDatabases(const std::vector<std::string>& urls) {
    auto state = std::make_shared<SourceRegistryState>();
    for (const std::string& url : urls) {
        SourceRecord record;
        record.url = url;
        record.rig = RigFamily::Iec711;
        record.category = DeviceKind::Iem;
        state->sources.push_back(record);
    }
    for (std::size_t i = 1; i < urls.size(); ++i) state->universalModels.push_back(validModel(urls[i], urls[0], 0.0f));
    return state;
}

}  // namespace zemb::test
