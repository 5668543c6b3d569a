#pragma once
// Reads the parts of a minidump that the tests check: streams, threads, modules, exception.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace zemb::test {

struct DumpView {
    bool valid = false;
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> streams;  // type -> (size, offset)
    std::vector<std::uint32_t> threadIds;
    std::vector<std::uint64_t> threadInstructionPointers;  // 0 when no registers
    std::vector<std::uint32_t> stackSizes;
    std::vector<std::string> moduleNames;
    std::vector<std::uint32_t> moduleCodeViewSignatures;  // 0 when a module has no record
    std::uint32_t memoryCount = 0;
    std::uint32_t exceptionThread = 0;
    std::uint32_t exceptionCode = 0;
    std::uint64_t exceptionParameters[2] = {};
};

inline std::uint32_t le32(const std::string& d, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, d.data() + at, 4);
    return v;
}

inline std::uint64_t le64(const std::string& d, std::size_t at) {
    std::uint64_t v;
    std::memcpy(&v, d.data() + at, 8);
    return v;
}

inline std::string nameAt(const std::string& d, std::uint32_t at) {
    const auto length = le32(d, at);
    std::string name;
    for (std::uint32_t i = 0; i < length; i += 2) name.push_back(d[at + 4 + i]);  // ASCII paths in tests
    return name;
}

inline DumpView readDump(const std::string& d) {
    DumpView v;
    if (d.size() < 32 || d.compare(0, 4, "MDMP") != 0) return v;
    const auto count = le32(d, 8);
    const auto dir = le32(d, 12);
    for (std::uint32_t i = 0; i < count; ++i)
        v.streams[le32(d, dir + i * 12)] = {le32(d, dir + i * 12 + 4), le32(d, dir + i * 12 + 8)};
    if (auto it = v.streams.find(3); it != v.streams.end()) {
        const auto at = it->second.second;
        for (std::uint32_t i = 0; i < le32(d, at); ++i) {
            const auto t = at + 4 + i * 48;
            v.threadIds.push_back(le32(d, t));
            v.stackSizes.push_back(le32(d, t + 32));
            const auto ctxSize = le32(d, t + 40);
            v.threadInstructionPointers.push_back(ctxSize ? le64(d, le32(d, t + 44) + 248) : 0);
        }
    }
    if (auto it = v.streams.find(4); it != v.streams.end()) {
        const auto at = it->second.second;
        for (std::uint32_t i = 0; i < le32(d, at); ++i) {
            const auto rec = at + 4 + i * 108;
            v.moduleNames.push_back(nameAt(d, le32(d, rec + 20)));
            v.moduleCodeViewSignatures.push_back(le32(d, rec + 76) >= 4 ? le32(d, le32(d, rec + 80)) : 0);
        }
    }
    if (auto it = v.streams.find(5); it != v.streams.end()) v.memoryCount = le32(d, it->second.second);
    if (auto it = v.streams.find(6); it != v.streams.end()) {
        const auto at = it->second.second;
        v.exceptionThread = le32(d, at);
        v.exceptionCode = le32(d, at + 8);
        v.exceptionParameters[0] = le64(d, at + 40);
        v.exceptionParameters[1] = le64(d, at + 48);
    }
    v.valid = true;
    return v;
}

}  // namespace zemb::test
