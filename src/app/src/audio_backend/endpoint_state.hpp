#pragma once
// What the machine knows about the processing object on one endpoint and direction: the
// configurator's state file, the endpoint's effect slots and the registration behind them, the
// runtime control file, and what the object reported about loading and processing. Read afresh
// on every call; nothing is written and nothing is kept.
#include <cstdint>
#include <string>
#include <string_view>

namespace zemb {

// The object's three classes.
inline constexpr const char* kEndpointClassId = "{1D128F47-C151-425E-A388-153D958BBD7E}";
inline constexpr const char* kModeClassId = "{4729880E-B181-4984-8801-BAA84F25FBFA}";
inline constexpr const char* kStreamClassId = "{8D4DA10A-44F5-4B38-8714-5B89127C6519}";

enum class EffectSlotKind : std::uint8_t { LFX = 0, GFX = 1, SFX = 2, MFX = 3, EFX = 4, CSFX = 5, CMFX = 6, CEFX = 7 };

struct EndpointState {
    bool stateRecorded = false;
    bool apoLibraryPresent = false;
    bool classInSlot = false;
    bool leadSlotUsed = false;
    bool verifiedApoLoaded = false;
    bool verificationBypassed = false;
    bool loadLocked = false;
    bool processedAudio = false;
    bool passthroughOnly = false;
    bool captureModesComplete = false;
    bool autoConfigured = false;
    bool transactionsVerified = false;
    bool disableSysFxPresent = false;
    bool systemEffectsEnabled = false;
    bool propertyValue3Set = false;
    bool propertyValue4Set = false;
    bool propertyValuesClear = false;
    bool protectedAudioDisabled = false;
    bool runtimeFilePresent = false;
    bool runtimeOutdated = false;
    // The runtime control file is there but does not start with its header (shortened or
    // overwritten by another writer): the object keeps what it read last.
    bool runtimeFileDamaged = false;
    // Where the endpoint is heard through a virtual node (a PipeWire virtual sink or source): the
    // node is not there, or it is there but not linked to its device; or a virtual sink is linked
    // but an application's stream that should play into it is linked to no sink. All false elsewhere.
    bool virtualNodeMissing = false;
    bool virtualNodeUnlinked = false;
    bool streamUnlinked = false;
    // That node is not heard because the audio service is stopped (after repeated crashes its
    // recovery settings leave it stopped): no engine runs the endpoint's chain until it starts.
    bool audioServiceStopped = false;
    std::uint64_t slotCount = 0;
    std::uint64_t modernSlotCount = 0;
    bool registrationMismatch = false;
    std::string slotList;
    std::string selectedSlot;
    std::string sampleFormat;
    std::string classId;
    std::string registeredPath;
};

struct LoadMarkers {
    bool initialized = false;
    bool runtimeMapped = false;
    bool locked = false;
    bool passthroughOnly = false;
    std::uint64_t processCalls = 0;
    std::string sampleFormat;
};

EndpointState readEndpointState(const std::string& endpointId, bool capture);

// The part of an endpoint id from its last "{" to its last "}"; empty when they are missing or
// out of order.
std::string endpointGuidFromId(std::string_view endpointId);
// HKLM key paths of the endpoint's effect slots and properties; empty without a GUID.
std::string fxPropertiesKeyPath(std::string_view endpointId, bool capture);
std::string propertiesKeyPath(std::string_view endpointId, bool capture);

// The load facts of a report text.
LoadMarkers parseLoadReportMarkers(std::string_view text);
// The state file's markers merged with a matching report's.
LoadMarkers mergeLoadMarkers(const LoadMarkers& state, const LoadMarkers& report);

// Whether the processing-mode value of a slot ("{d3993a3f-…},<number>") under the HKLM key lists
// every required mode (all five capture modes, or only the default mode); false when the key or
// value cannot be read or the value is not a list.
bool processingModesComplete(const std::string& keyPath, int modeNumber, bool allModes);
// The run of decimal digits at the start of a text; 0 without one.
std::uint64_t leadingDecimal(std::string_view text);

// The default value of the class's InprocServer32 key; empty when there is none.
std::string classInprocServerPath(std::string_view classId);

}  // namespace zemb
