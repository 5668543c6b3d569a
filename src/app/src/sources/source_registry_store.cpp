#include "sources/source_registry_store.hpp"

namespace zemb {

SourceRegistryStore::SourceRegistryStore() : current_(std::make_shared<const SourceRegistryState>()) {}

SourceRegistryStore& SourceRegistryStore::instance() {
    static SourceRegistryStore store;
    return store;
}

std::shared_ptr<const SourceRegistryState> SourceRegistryStore::current() const {
    std::lock_guard guard(lock_);
    return current_;
}

std::uint64_t SourceRegistryStore::revision() const {
    std::lock_guard guard(lock_);
    return revision_;
}

void SourceRegistryStore::install(std::shared_ptr<const SourceRegistryState> state) {
    if (!state) state = std::make_shared<const SourceRegistryState>();
    std::lock_guard guard(lock_);
    current_ = std::move(state);
    ++revision_;
}

void SourceRegistryStore::rememberMeasurementSource(const std::string& pathKey, RememberedMeasurementSource facts) {
    std::lock_guard guard(lock_);
    remembered_[pathKey] = std::move(facts);
}

std::optional<RememberedMeasurementSource> SourceRegistryStore::recalledMeasurementSource(
    const std::string& pathKey) const {
    std::lock_guard guard(lock_);
    const auto it = remembered_.find(pathKey);
    if (it == remembered_.end()) return std::nullopt;
    return it->second;
}

}  // namespace zemb
