#pragma once
// Every fixture measurement with the target it is fitted to: the files with a reference fit first,
// then the other fixtures.

#include "fixture_curves.hpp"
#include "peer_metric.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace zemb::fixtures {

// Measurement and target file names without ".csv".
inline std::vector<std::pair<std::string, std::string>> everyMeasurement() {
    const auto stem = [](const std::string& file) { return file.substr(0, file.size() - 4); };
    std::vector<std::pair<std::string, std::string>> files;
    for (const peer_metric::PeerFit& p : peer_metric::readPeerFits(std::string(ZEMB_FIXTURES_DIR) + "/peer-fits.json")) {
        files.emplace_back(stem(p.file), stem(p.target));
    }
    for (const Pairing& p : pairings()) {
        if (std::none_of(files.begin(), files.end(), [&](const auto& f) { return f.first == p.measurement; })) {
            files.emplace_back(p.measurement, p.target);
        }
    }
    return files;
}

}  // namespace zemb::fixtures
