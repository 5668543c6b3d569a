#pragma once
// Which endpoint state files an elevated command may act on. A restore writes the registry
// values a state file names, so a file someone else could have written would let that person
// choose what an administrator writes: the "endpoints" folder must let only SYSTEM and the
// administrators write (users still read it, as the main program does), and a document may only
// name its own endpoint's FxProperties key.
//
// Threads: the command's thread, under the machine transaction lock.

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace tallomir::windows {

inline constexpr std::string_view kUntrustedEndpointStateFolder =
    "The endpoint state folder can be written by non-administrators; its files are not used.\n";

// Creates "endpoints" under the data folder when missing, writable by SYSTEM and the
// administrators only; an existing folder must already be so (it is never adopted).
bool ensureEndpointStateFolder();
// A missing folder is trusted (it holds nothing); an existing one only when nobody else may write.
bool isEndpointStateFolderTrusted();
// The document's "endpointRegistryPath" is the FxProperties key of its own "endpointId" (render
// or capture), compared without regard to ASCII case.
bool namesOwnEndpointKey(const nlohmann::json& document);

}  // namespace tallomir::windows
