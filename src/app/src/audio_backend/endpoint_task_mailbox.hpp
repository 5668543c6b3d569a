#pragma once
// What the tabs show about an endpoint task: the single-slot mailbox that carries the newest
// progress record from the task's worker thread to the UI thread, and the status line, its
// colour class and the "Not configured - " reasons built from the backend's texts.
#include "audio_backend/audio_backend.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace zemb {

// The newest progress record of a running task. `post` on the worker, `clear` and `take` on the
// UI thread; the mutex is held only for the copy.
class EndpointTaskMailbox {
public:
    void clear();
    void post(EndpointAutoConfigProgress record);
    // The newest record; it stays until a newer one is posted or the box is cleared.
    std::optional<EndpointAutoConfigProgress> take() const;

private:
    mutable std::mutex lock_;
    std::optional<EndpointAutoConfigProgress> slot_;
};

enum class EndpointStatusKind : std::uint8_t { Neutral = 0, Working = 1, Active = 2, Attention = 3 };

struct EndpointStatusInputs {
    std::string statusText;
    std::string taskText;
    bool taskRunning = false;
    bool taskFinished = false;
    bool taskSucceeded = false;
    std::uint8_t progressPhase = 0;
    bool hasProgressPhase = false;
    bool diagnosisAlert = false;
    std::string diagnosisText;
};

struct EndpointStatusLine {
    std::string headline;
    std::string detail;
    std::string fullText;
    EndpointStatusKind kind = EndpointStatusKind::Neutral;
};

struct NotConfiguredInputs {
    std::string statusText;
    std::string detailSuffix;
    bool isInput = false;
    bool hasBackend = false;
    bool hasEndpoint = false;
};

EndpointStatusKind endpointStateName(const std::string& statusText);
EndpointStatusLine endpointErrorText(const EndpointStatusInputs& inputs);
std::string notConfiguredReason(const NotConfiguredInputs& inputs);
std::string apoDisplayName(const std::string& loadedBuild, const std::string& shippedBuild);

}  // namespace zemb
