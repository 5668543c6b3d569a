#pragma once
// The process-wide holder of the current source registry snapshot. A published
// snapshot is never changed; installing a new one replaces the pointer and moves
// the revision on. Any thread may read; the store's lock guards the pointer and
// the remembered measurement sources only for the length of one call.

#include "sources/source_registry_state.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zemb {

// Source facts remembered for a measurement file (by its lexically normal path).
struct RememberedMeasurementSource {
    std::string sourceUrl;
    std::string sourceId;
    std::string sourceFileStem;
    std::string variantLabel;
    std::string category;
    std::string driverType;
    std::string rig;
    bool calibrationBypass = false;
};

class SourceRegistryStore {
public:
    static SourceRegistryStore& instance();

    // The current snapshot (a default registry until one is installed); never null.
    std::shared_ptr<const SourceRegistryState> current() const;
    // Grows whenever a new snapshot is installed.
    std::uint64_t revision() const;
    // Publishes a new snapshot.
    void install(std::shared_ptr<const SourceRegistryState> state);

    // Remembers or recalls the source facts of a measurement file.
    void rememberMeasurementSource(const std::string& pathKey, RememberedMeasurementSource facts);
    std::optional<RememberedMeasurementSource> recalledMeasurementSource(const std::string& pathKey) const;

private:
    SourceRegistryStore();

    mutable std::mutex lock_;
    std::shared_ptr<const SourceRegistryState> current_;
    std::uint64_t revision_ = 0;
    std::map<std::string, RememberedMeasurementSource> remembered_;
};

}  // namespace zemb
