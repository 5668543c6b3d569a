// The source registry document, as stored and as a shared registry brings it: accepted states
// write back and read again to the same document; a wrong document ends with the registry's
// message or the JSON library's error, as the reader's contract says.
#include "fuzz_input.hpp"
#include "sources/source_registry_state.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

using namespace zemb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nlohmann::json document = nlohmann::json::parse(fuzz::asText(data, size), nullptr, false);
    if (document.is_discarded()) return 0;
    for (const std::string_view builtIn : {std::string_view{}, std::string_view{"https://graph.example/5128/"}}) {
        SourceRegistryState state;
        try {
            readSourceRegistryState(document, state, builtIn);
        } catch (const std::invalid_argument&) {
            continue;
        } catch (const nlohmann::json::exception&) {
            continue;
        }
        const nlohmann::json written = writeSourceRegistryState(state);
        SourceRegistryState again;
        readSourceRegistryState(written, again);
        if (writeSourceRegistryState(again) != written) std::abort();
        SourceRegistryState merged;
        std::vector<std::string> messages;
        (void)mergeSourceRegistry(merged, state, messages);
    }
    return 0;
}
