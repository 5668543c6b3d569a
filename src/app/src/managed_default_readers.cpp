#include "managed_default_readers.hpp"

#include "sources/source_registry_state.hpp"

namespace zemb {

storage::ManagedDefaultReaders shellManagedDefaultReaders() {
    storage::ManagedDefaultReaders readers;
    // Throws with the registry's message when the shipped source calibration is not accepted.
    readers.readSourceRegistry = [](const nlohmann::json& document) {
        SourceRegistryState state;
        readSourceRegistryState(document, state);
    };
    return readers;
}

}  // namespace zemb
