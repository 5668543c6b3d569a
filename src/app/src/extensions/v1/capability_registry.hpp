#pragma once
// The host's list of capabilities: identifier, major version, offered minor range, and either
// one static table or a provider that makes (and caches) a table per module.
//
// Thread: the UI thread (construction, loading, unloading); no lock.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zemb::extensions::v1 {

// A module's host handle: the address of its host state, opaque to everything but the loader.
using ModuleHandle = void*;

class CapabilityRegistry {
public:
    using Provider = std::function<const void*(ModuleHandle)>;
    using Release = std::function<void(ModuleHandle)>;

    struct Entry {
        std::string id;
        std::int32_t major = 0;
        std::uint32_t minMinor = 0;
        std::uint32_t maxMinor = 0;
        const void* table = nullptr;  // static capability
        Provider provider;            // per-module capability
        Release release;              // may be empty
    };

    // --- registration: false (and nothing added) for an empty id, no table or provider, an
    //     inverted range, or an id and major already registered ---
    bool registerTable(std::string id, std::int32_t major, std::uint32_t minMinor, std::uint32_t maxMinor,
                       const void* table);
    bool registerProvider(std::string id, std::int32_t major, std::uint32_t minMinor, std::uint32_t maxMinor,
                          Provider provider, Release release);

    // --- use ---
    // Version negotiation: the table, with the agreed minor in `grantedMinor`, or null.
    const void* acquire(ModuleHandle module, std::string_view id, std::uint32_t major, std::uint32_t minMinor,
                        std::uint32_t maxMinor, std::uint32_t& grantedMinor) const;
    // Drops what every capability keeps for the module, in registration order.
    void releaseModule(ModuleHandle module) const;

    const std::vector<Entry>& entries() const { return entries_; }

private:
    bool accepts(const std::string& id, std::int32_t major, std::uint32_t minMinor, std::uint32_t maxMinor) const;
    std::vector<Entry> entries_;
};

}  // namespace zemb::extensions::v1
