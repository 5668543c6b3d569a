#pragma once
// Which processing-object library an output endpoint really uses (the one the audio engine
// loaded, the one the registry names for the next load, the one this installation deploys) and
// whether they are this build's.
#include "audio_backend/audio_backend.hpp"

#include <string>

namespace zemb {

struct ProvenanceEvidence {
    bool classInSlot = false;
    bool expectedPresent = false;
    bool registeredPresent = false;
    bool loadReportMatches = false;
    bool loadedByAudioEngine = false;
    bool loadedIdentityKnown = false;
    bool registeredIsExpected = false;
    bool loadedIsExpected = false;
    std::string buildVersion;
    std::string loadedVersion;
    std::string registeredVersion;
    bool registrationInspected = false;
    std::string expectedPath;
    std::string registeredPath;
    std::string loadedPath;
};

EndpointDiagnosis describeProvenance(const ProvenanceEvidence& evidence);
ProvenanceEvidence gatherProvenanceEvidence(const std::string& endpointId);

}  // namespace zemb
