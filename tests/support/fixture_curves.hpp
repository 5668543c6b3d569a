// The frequency-response fixtures of tests/data/frequency-responses: "frequency,level" rows after
// one header line.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zemb::test {

// Reads a two-column fixture into parallel vectors: hz[i] and db[i] come from the same row, in
// file order.
struct FixtureCurve {
    std::vector<float> hz;
    std::vector<float> db;
};

// A row that does not parse, such as a blank line, is skipped, and a file that cannot be opened
// gives an empty curve.
inline FixtureCurve readFixtureCurve(const std::string& name) {
    std::ifstream in(std::string(ZEMB_FIXTURES_DIR) + "/" + name + ".csv");
    FixtureCurve c;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        float f = 0, v = 0;
        char comma = 0;
        if (fields >> f >> comma >> v) {
            c.hz.push_back(f);
            c.db.push_back(v);
        }
    }
    return c;
}

}  // namespace zemb::test
