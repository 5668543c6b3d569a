#pragma once
// Every audio backend is made here: the real backend when this run may write the machine-wide
// state, otherwise the same backend behind a wrapper that answers every read and refuses every
// write with a sentence naming the reason and the way to allow writing.
#include "audio_backend/audio_backend.hpp"

#include <memory>
#include <string>

namespace zemb {

// The backend for the policy in force now (backendWritePolicy()).
std::unique_ptr<AudioBackend> createAudioBackend();

// The same around a given backend, for callers that made their own: `inner` itself when the
// policy allows writing, else the read-only wrapper owning it.
std::unique_ptr<AudioBackend> wrapForWritePolicy(std::unique_ptr<AudioBackend> inner);

// "This run only reads Tallomir (<reason>). Set ZEMBROLINE_TALLOMIR_WRITES=1 to let it write."
std::string readOnlyRefusalMessage();
// A failed task result carrying that sentence.
EndpointConfigResult readOnlyConfigResult();

}  // namespace zemb
