#pragma once
// The status capability: named status records that a module publishes and withdraws, the
// newest per module and key, ordered by the module's sequence numbers.
//
// Thread: the caller's; no lock (a module calls it from one thread at a time).
#include "extensions/v1/capability_registry.hpp"
#include "extensions/v1/extension_interface.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zemb::extensions::v1 {

struct ExtensionStatus {
    std::uint32_t kind = 0;
    std::uint32_t level = 0;
    std::array<std::uint64_t, 5> values{};
    bool flag = false;
    std::string text;
};

struct StatusEntry {
    ModuleHandle owner = nullptr;
    std::string key;
    std::uint64_t sequence = 0;
    ExtensionStatus status;
};

class ExtensionStatusService {
public:
    // --- host side (provider and release) ---
    const ZEMBHostStatusV1* tableFor(ModuleHandle module);
    void release(ModuleHandle module);
    const std::vector<StatusEntry>& entries() const { return entries_; }

    // --- the table's operations ---
    ZEMBResult publishStatus(ModuleHandle module, const ZEMBStringViewV1* key, std::uint64_t sequence,
                             const ZEMBStatusV1* status);
    ZEMBResult clearStatus(ModuleHandle module, const ZEMBStringViewV1* key, std::uint64_t sequence);

private:
    struct StatusModule {
        ExtensionStatusService* service = nullptr;
        ModuleHandle module = nullptr;
        ZEMBHostStatusV1 table{};
    };
    std::vector<StatusEntry> entries_;
    std::vector<std::unique_ptr<StatusModule>> modules_;
};

}  // namespace zemb::extensions::v1
