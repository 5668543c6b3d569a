/*
 * Sets out the records and function tables through which the host and a separately built module
 * call each other. A module exports a descriptor, an open and a close function; open receives a
 * ZEMBHostV1, whose acquireCapability hands out the capability tables by id and version. Each
 * table operation takes the table's context as its first argument and answers with a ZEMBResult.
 * The checks at the end pin sizes and offsets, so an edit that moves a pinned field stops the
 * build instead of breaking modules already built.
 */
#pragma once
// The binary interface between the main program and extension modules, version 1.
//
// Plain records with fixed little-endian layouts and C function pointers: nothing with virtual
// functions, no exception, no container and no allocation that the other side must free
// crosses it. Every record and table begins with a u32 size and a u32 version (1); readers
// accept a larger size and read only what they know. Modules include this header too, so it
// needs nothing but the C++ standard headers below.
//
// Contents
//   1. Results, strings and the size-and-version header
//   2. Descriptor, capability requirements, host record and exports
//   3. Worker, storage and status records and tables
//   4. Artifact delivery, endpoint and head pose
//   5. UI: panels, images, canvas, widgets and scopes
//   6. Immediate UI
#include <cstddef>
#include <cstdint>

extern "C" {

// =============================================================================================
// 1. Results, strings and the size-and-version header
// =============================================================================================

typedef std::int32_t ZEMBResult;
// The numbers themselves cross the interface, so an existing value must keep its meaning. The
// endpoint capability, for example, answers 1 for a refused record, 3 without a callback, 5 when
// the callback declines or throws, and 7 when the snapshot query itself throws.
enum : ZEMBResult {
    ZEMB_RESULT_OK = 0,
    ZEMB_RESULT_INVALID_ARGUMENT = 1,
    ZEMB_RESULT_UNSUPPORTED_VERSION = 2,
    ZEMB_RESULT_UNAVAILABLE = 3,
    ZEMB_RESULT_NOT_FOUND = 4,
    ZEMB_RESULT_FAILED = 5,
    ZEMB_RESULT_STALE = 6,
    ZEMB_RESULT_INTERNAL_ERROR = 7,
    ZEMB_RESULT_VERIFICATION_FAILED = 8,
};

// UTF-8 text, not NUL-terminated; a null `data` reads as the empty string.
struct ZEMBStringViewV1 {
    // With no terminator, a reader has to stop at size and must not pass data to functions that
    // expect a C string.
    const char* data;
    std::uint32_t size;
    // Fills the record to 16 bytes (8 + 4 + 4), so the layout holds no hidden padding.
    std::uint32_t alignment;  // not read
};

// The first eight bytes of every record and table.
struct ZEMBRecordHeaderV1 {
    // Counts the whole record, these eight bytes included, so a reader can judge how much is
    // present before it touches a later field.
    std::uint32_t size;
    std::uint32_t version;
};

// =============================================================================================
// 2. Descriptor, capability requirements, host record and exports
// =============================================================================================

struct ZEMBCapabilityRequirementV1 {
    // 56 is 8 for the header, 16 for the id, 16 for the four numbers and 16 reserved.
    std::uint32_t size;  // at least 56
    std::uint32_t version;
    ZEMBStringViewV1 capabilityId;
    std::uint32_t major;
    // Both ends are included. Storage is offered with minors 0 to 1, so a range of 1 to 3 is
    // granted 1 and a range of 2 to 3 gets nothing.
    std::uint32_t minMinor;
    std::uint32_t maxMinor;
    std::uint32_t required;  // 1: the load fails without it
    std::uint64_t reserved[2];
};

// The offsets run 8 for extensionId, 24 for displayName, 40 for extensionData and 72 for the host
// interface range.
struct ZEMBExtensionDescriptorV1 {
    std::uint32_t size;  // at least 136
    std::uint32_t version;
    ZEMBStringViewV1 extensionId;
    ZEMBStringViewV1 displayName;
    std::uint8_t extensionData[32];
    std::uint32_t hostInterfaceMajor;     // 1
    std::uint32_t hostInterfaceMinMinor;  // at most 1
    std::uint32_t hostInterfaceMaxMinor;
    // The fourth number after offset 72, which brings the next pointer to 88, a multiple of 8.
    std::uint32_t alignment;
    // Points at an array without an end marker; requirementCount alone says where it stops.
    const ZEMBCapabilityRequirementV1* requirements;
    std::uint32_t requirementCount;
    std::uint32_t reserved0;
    std::uint64_t reserved1[4];
};

// Takes the same id, major and minor range that CapabilityRegistry::acquire negotiates. The result
// is untyped, so the caller must cast it to the table type that belongs to the id it asked for; a
// wrong cast still compiles.
typedef const void* (*ZEMBAcquireCapabilityFnV1)(void* host, const ZEMBStringViewV1* capabilityId, std::uint32_t major,
                                                 std::uint32_t minMinor, std::uint32_t maxMinor,
                                                 std::uint32_t* grantedMinor);
typedef std::int32_t (*ZEMBAddTokenFnV1)(void* host, std::uint64_t token);
typedef void (*ZEMBRemoveTokenFnV1)(void* host, std::uint64_t token);
// The unused argument still has to be passed, because leaving it out would put message in another
// position.
typedef void (*ZEMBSetLastErrorFnV1)(void* host, std::uint64_t unused, const ZEMBStringViewV1* message);

// The header, two pointers and two 64-bit numbers take 40 bytes, the four functions reach 72, and
// the reserved pointers end at 104.
struct ZEMBHostV1 {
    std::uint32_t size;  // 104
    std::uint32_t version;
    // Passed back as the first argument of the four functions below.
    void* host;
    void* hostContext;
    std::uint64_t instanceId;
    std::uint64_t reserved0;
    ZEMBAcquireCapabilityFnV1 acquireCapability;
    ZEMBAddTokenFnV1 addToken;
    ZEMBRemoveTokenFnV1 removeToken;
    ZEMBSetLastErrorFnV1 setLastError;
    void* reserved1[4];
};

// The three exports of a module, by these names.
typedef ZEMBResult (*ZEMBExtensionDescriptorFnV1)(ZEMBExtensionDescriptorV1* descriptor);
// Whatever open stores through instance is the value the close function takes.
typedef ZEMBResult (*ZEMBExtensionOpenFnV1)(const ZEMBHostV1* host, void** instance);
typedef void (*ZEMBExtensionCloseFnV1)(void* instance);
// These names are looked up as text, so an export must be spelled exactly so and have C linkage; a
// C++ mangled name would not match.
#define ZEMB_EXTENSION_DESCRIPTOR_EXPORT_V1 "zemb_extension_descriptor_v1"
#define ZEMB_EXTENSION_OPEN_EXPORT_V1 "zemb_extension_open_v1"
#define ZEMB_EXTENSION_CLOSE_EXPORT_V1 "zemb_extension_close_v1"

// =============================================================================================
// 3. Worker, storage and status records and tables
// =============================================================================================

struct ZEMBWorkerLaunchRequestV1 {
    // The executable view ends at 24 and the arguments pointer at 32, where argumentCount stands;
    // the reserved fields fill the rest up to 56.
    std::uint32_t size;  // at least 56
    std::uint32_t version;
    ZEMBStringViewV1 executable;  // relative to the extension package folder
    // An array of views, one per argument, so an argument may contain spaces without quoting at
    // this level.
    const ZEMBStringViewV1* arguments;
    std::uint32_t argumentCount;
    std::uint32_t reserved0;
    std::uint64_t reserved1;
    std::uint64_t reserved2;
};

struct ZEMBWorkerLaunchResultV1 {
    std::uint32_t size;  // 80
    std::uint32_t version;
    // Identifies the worker in the three later calls of ZEMBHostWorkerV1, so the module has to
    // keep it.
    std::uint64_t workerId;
    ZEMBStringViewV1 localEndpoint;
    // Raw bytes from offset 32 to 64, not text: a zero byte inside does not end it.
    std::uint8_t launchToken[32];
    std::uint64_t reserved[2];
};

// Written through the state pointer of queryWorkerExit, beside a separate exitCode.
enum : std::uint32_t {
    ZEMB_WORKER_STATE_NONE = 0,
    ZEMB_WORKER_STATE_RUNNING = 1,
    ZEMB_WORKER_STATE_EXITED = 2,
};

// The host registers one such table for all modules, so the context does not tell modules apart.
// Its 80 bytes are 16 up to the first function, 32 for four functions and 32 reserved.
struct ZEMBHostWorkerV1 {
    std::uint32_t size;  // 80
    std::uint32_t version;
    void* context;
    ZEMBResult (*launchWorker)(void* context, const ZEMBWorkerLaunchRequestV1* request, ZEMBWorkerLaunchResultV1* result);
    ZEMBResult (*queryWorkerExit)(void* context, std::uint64_t workerId, std::uint32_t* state, std::int32_t* exitCode);
    ZEMBResult (*requestWorkerStop)(void* context, std::uint64_t workerId);
    ZEMBResult (*terminateWorker)(void* context, std::uint64_t workerId);
    void* reserved[4];
};

// Storage permission bits.
enum : std::uint32_t {
    // Each permission has its own bit, so they combine with a bitwise or: read, commit-into and
    // seal together are 0x01 + 0x10 + 0x40 = 0x51.
    ZEMB_STORAGE_READ = 0x01,
    ZEMB_STORAGE_WRITE = 0x02,
    ZEMB_STORAGE_DESCRIBED = 0x04,
    ZEMB_STORAGE_CREATE_TEMPORARY = 0x08,
    ZEMB_STORAGE_COMMIT_INTO = 0x10,
    ZEMB_STORAGE_QUERY_SPACE = 0x20,
    ZEMB_STORAGE_SEAL = 0x40,
};

// Two views after the header bring permissions to offset 40.
struct ZEMBStorageAreaV1 {
    std::uint32_t size;  // 64
    std::uint32_t version;
    ZEMBStringViewV1 name;
    ZEMBStringViewV1 root;
    std::uint32_t permissions;
    std::uint32_t reserved0;
    std::uint64_t reserved1[2];
};

struct ZEMBStorageAreaListV1 {
    std::uint32_t size;  // 48
    std::uint32_t version;
    // count gives the number of elements here. The array is not handed over: as with everything
    // crossing this interface, the reader does not free it.
    const ZEMBStorageAreaV1* areas;
    std::uint32_t count;
    std::uint32_t reserved0;
    std::uint64_t one;  // the value 1
    std::uint64_t reserved1[2];
};

// Like the worker table, this one is shared by all modules. A write starts with beginWrite, whose
// handle then goes to either commitWrite or discardWrite, while sealFile produces a handle of its
// own kind.
struct ZEMBHostStorageV1 {
    std::uint32_t size;  // 88
    std::uint32_t version;
    void* context;
    ZEMBResult (*listAreas)(void* context, ZEMBStorageAreaListV1* out);
    ZEMBResult (*queryAvailableBytes)(void* context, const ZEMBStringViewV1* area, std::uint64_t* bytesOut);
    ZEMBResult (*beginWrite)(void* context, const ZEMBStringViewV1* area, const ZEMBStringViewV1* name,
                             std::uint64_t* handleOut);
    ZEMBResult (*commitWrite)(void* context, std::uint64_t handle, const ZEMBStringViewV1* area,
                              const ZEMBStringViewV1* name);
    ZEMBResult (*discardWrite)(void* context, std::uint64_t handle);
    // sha256 carries no length and must point at the 32 bytes of a raw digest, not at hexadecimal
    // text. The handle written here is what a ZEMBArtifactDeliveryV1 names as its sealed file.
    ZEMBResult (*sealFile)(void* context, const ZEMBStringViewV1* area, const ZEMBStringViewV1* name,
                           std::uint64_t size, const std::uint8_t* sha256, std::uint64_t* handleOut);
    void* reserved[3];
};

// The five values end at 56, where flag stands; reserved0 then brings text to 64, a multiple of 8.
struct ZEMBStatusV1 {
    std::uint32_t size;  // at least 96
    std::uint32_t version;
    std::uint32_t kind;   // 0 to 7
    std::uint32_t level;  // 0 to 2
    std::uint64_t values[5];
    std::uint32_t flag;
    std::uint32_t reserved0;
    ZEMBStringViewV1 text;  // 1 to 512 bytes
    std::uint64_t reserved1[2];
};

// Registered through a provider, so each module gets its table by its own handle, unlike the
// shared storage and worker tables.
struct ZEMBHostStatusV1 {
    std::uint32_t size;  // 64
    std::uint32_t version;
    void* context;
    ZEMBResult (*publishStatus)(void* context, const ZEMBStringViewV1* key, std::uint64_t sequence,
                                const ZEMBStatusV1* status);
    ZEMBResult (*clearStatus)(void* context, const ZEMBStringViewV1* key, std::uint64_t sequence);
    void* reserved[4];
};

// =============================================================================================
// 4. Artifact delivery, endpoint and head pose
// =============================================================================================

#define ZEMB_PREPARED_AUDIO_FIR_MATRIX_V1 "com.zembroline.prepared-audio.fir-matrix/1"

// Two 32-byte ids after the content type put userData at 88, and its size with reserved0 brings
// byteSize to 104.
struct ZEMBPreparedAudioArtifactV1 {
    std::uint32_t size;  // at least 128
    std::uint32_t version;
    ZEMBStringViewV1 contentType;
    std::uint8_t artifactId[32];
    std::uint8_t secondaryId[32];
    const void* userData;
    std::uint32_t userDataSize;
    std::uint32_t reserved0;
    std::uint64_t byteSize;  // at least 128
    std::uint64_t reserved1[2];
};

// Four 64-bit steps, the header counted as one, place the digest at 32. Size and digest stand
// beside the sealed handle so that the file can be checked against them.
struct ZEMBArtifactDeliveryV1 {
    std::uint32_t size;  // at least 80
    std::uint32_t version;
    std::uint64_t reserved0;
    std::uint64_t sealedFile;
    std::uint64_t byteSize;
    std::uint8_t sha256[32];
    std::uint64_t reserved1[2];
};

// The latest and the active artifact have separate fields, so the two handles can differ. The
// active id starts at 40 and runs to 72.
struct ZEMBArtifactActivationStatusV1 {
    std::uint32_t size;  // 88
    std::uint32_t version;
    std::uint64_t latestHandle;
    std::uint32_t latestState;
    std::uint32_t activationAvailable;
    std::uint64_t activeHandle;
    std::uint64_t activeGeneration;
    std::uint8_t activeArtifactId[32];
    std::uint64_t reserved[2];
};

// artifactHandle sits at 8 and prewarmValue at 24, both multiples of 8; reserved keeps the second
// one there.
struct ZEMBArtifactPrewarmStatusV1 {
    std::uint32_t size;  // 32
    std::uint32_t version;
    std::uint64_t artifactHandle;
    std::uint32_t prewarmState;
    std::uint32_t reserved;
    std::uint64_t prewarmValue;
};

// Everything starts from the handle that declareArtifact writes: delivery, activation and the
// three prewarm operations all name it. queryActivation takes none and reports on the module as a
// whole.
struct ZEMBHostArtifactDeliveryV1 {
    std::uint32_t size;  // 112
    std::uint32_t version;
    void* context;
    ZEMBResult (*declareArtifact)(void* context, const ZEMBPreparedAudioArtifactV1* artifact, std::uint64_t* handleOut);
    ZEMBResult (*deliverArtifact)(void* context, std::uint64_t handle, const ZEMBArtifactDeliveryV1* delivery);
    // Holds its place in the table; without it activateArtifact and all later functions would move
    // up by eight bytes.
    ZEMBResult (*unavailable2)(void* context);  // always 3
    ZEMBResult (*activateArtifact)(void* context, std::uint64_t handle, std::uint64_t generation);
    ZEMBResult (*unavailable4)(void* context);  // always 3
    ZEMBResult (*queryActivation)(void* context, ZEMBArtifactActivationStatusV1* status);
    void* reserved[3];
    // Stands after the reserved pointers: 16 + 6 functions of 8 + 3 reserved of 8 = 88.
    ZEMBResult (*prewarmArtifact)(void* context, std::uint64_t handle);
    ZEMBResult (*queryPrewarm)(void* context, std::uint64_t handle, ZEMBArtifactPrewarmStatusV1* status);
    ZEMBResult (*releasePrewarm)(void* context, std::uint64_t handle);
};

// The sample rate is given by pointer. It and the endpoint name lead into memory the host keeps
// for the module, which the next successful query overwrites and the module's release frees, so a
// module should copy what it needs.
struct ZEMBEndpointSnapshotV1 {
    std::uint32_t size;  // at least 136
    std::uint32_t version;
    ZEMBStringViewV1 endpointId;
    // 20 bytes bring one0 to 44 and so the pointer after it to 48, a multiple of 8.
    std::uint8_t reserved0[20];
    std::uint32_t one0;  // written as 1
    const std::uint32_t* sampleRate;
    std::uint32_t one1;  // written as 1
    std::uint8_t reserved1[76];
};

// No size field of its own, so arrays are stepped by a fixed 20 bytes and entry 3 starts at byte
// 60. The id must not be all zero or occur twice in a record, and the gain must be finite.
struct ZEMBPreparedAudioGainEntryV1 {
    std::uint8_t entryId[16];
    float gain;
};

// artifactId must not be all zero. A gainCount of 0 is accepted, and gains may then be null.
struct ZEMBPreparedAudioGainsV1 {
    std::uint32_t size;  // exactly 56
    std::uint32_t version;
    std::uint8_t artifactId[32];
    const ZEMBPreparedAudioGainEntryV1* gains;
    std::uint32_t gainCount;  // at most 4096
    std::uint32_t reserved;
};

// All three must be finite, x not below 0 and higher than in the point before, and y within -240
// to 240.
struct ZEMBPreparedAudioPointV1 {
    float x, y, z;
};

// Entries are read at a fixed step of 72 bytes, so a field cannot be added here without breaking
// version 1. Coefficients and points may each be null when their count is 0.
struct ZEMBPreparedAudioPresentationEntryV1 {
    std::uint8_t entryId[16];
    std::uint64_t value;
    const float* coefficients;
    std::uint32_t coefficientCount;  // at most 64
    // Keeps the points pointer at 40 rather than 36.
    std::uint32_t unread;
    const ZEMBPreparedAudioPointV1* points;
    std::uint32_t pointCount;  // at most 512
    float levelDb;             // -240 to 240
    std::uint32_t mask;        // 1, 2 or 3
    std::uint32_t valueC;
    std::uint32_t valueD;
    std::uint32_t reserved;
};

// Also 72 bytes, like the presentation entry, but different from offset 40 on. The equal size
// means that a mix-up of the two types would not show in the step between entries.
struct ZEMBPreparedAudioCausalEntryV1 {
    std::uint8_t entryId[16];
    std::uint64_t value;
    const float* coefficients;
    std::uint32_t coefficientCount;  // at most 64
    std::uint32_t unread;
    // Must not be null, since at least one tap is required; each value must be finite.
    const float* taps;
    std::uint32_t tapCount;  // 1 to 4194304
    std::uint32_t valueB;    // not 0
    std::uint32_t valueC;
    float valueD;            // finite, not above 0
    std::uint32_t valueE;
    std::uint32_t tapIndex;  // below tapCount
};

// Accepted only with a nonzero artifactId, valueA and valueB, a zero reserved field, and entries
// whose ids all differ. An empty entry list passes.
struct ZEMBPreparedAudioPresentationV1 {
    std::uint32_t size;  // exactly 72
    std::uint32_t version;
    std::uint8_t artifactId[32];
    std::uint64_t valueA;
    std::uint64_t valueB;
    const ZEMBPreparedAudioPresentationEntryV1* entries;
    std::uint32_t entryCount;  // at most 4096
    std::uint32_t reserved;
};

// Laid out like ZEMBPreparedAudioPresentationV1 apart from what entries points at. Nothing in the
// record tells the two apart, so the function called decides how the entries are read.
struct ZEMBPreparedAudioCausalPresentationV1 {
    std::uint32_t size;  // exactly 72
    std::uint32_t version;
    std::uint8_t artifactId[32];
    std::uint64_t valueA;
    std::uint64_t valueB;
    const ZEMBPreparedAudioCausalEntryV1* entries;
    std::uint32_t entryCount;  // at most 4096
    std::uint32_t reserved;
};

// The host starts from a zeroed table, so the reserved slots are null and must not be called. They
// hold the operations in place: the switch at 56, gains at 88 and the causal presentation at 120.
struct ZEMBHostEndpointV1 {
    std::uint32_t size;  // 144
    std::uint32_t version;
    void* context;
    ZEMBResult (*querySnapshot)(void* context, ZEMBEndpointSnapshotV1* snapshot);
    void* reserved0[4];
    // Takes 0 or 1; other values are refused as a bad argument.
    ZEMBResult (*setPreparedAudioSwitch)(void* context, std::uint32_t on);
    void* reserved1[3];
    ZEMBResult (*publishGains)(void* context, const ZEMBPreparedAudioGainsV1* gains);
    ZEMBResult (*publishPresentation)(void* context, const ZEMBPreparedAudioPresentationV1* presentation);
    void* reserved2[2];
    ZEMBResult (*publishCausalPresentation)(void* context, const ZEMBPreparedAudioCausalPresentationV1* presentation);
    void* reserved3[2];
};

// Five 4-byte fields follow the header up to 28; the unread bytes from there are part of the
// required size, so a caller must still provide them.
struct ZEMBHeadPoseConfigV1 {
    std::uint32_t size;  // at least 56
    std::uint32_t version;
    std::uint32_t source;  // 0 off, 1 UDP, 2 submitted
    std::uint32_t port;
    std::uint32_t axisFlags;
    float smoothingMs;
    std::uint8_t unread[32];
};

struct ZEMBHeadPoseStateV1 {
    std::uint32_t size;  // at least 112
    std::uint32_t version;
    // The scalar part comes first, the same order in which submitHeadPose takes its four numbers.
    double orientation[4];  // w, x, y, z
    std::uint64_t lastSampleTime;
    std::uint64_t sampleCount;
    std::uint64_t recenterCount;
    // Four doubles and three 64-bit counters after the header put this at 8 + 32 + 24 = 64.
    std::uint32_t status;
    std::uint32_t source;
    std::uint32_t claimed;
    std::uint8_t reserved[36];
};

// The host offers this capability only after the program has handed over its hub; a module asking
// earlier gets no table.
struct ZEMBHostHeadPoseV1 {
    std::uint32_t size;  // 120
    std::uint32_t version;
    void* context;
    ZEMBResult (*readHeadPose)(void* context, ZEMBHeadPoseStateV1* state);
    ZEMBResult (*configureHeadPose)(void* context, const ZEMBHeadPoseConfigV1* config);
    ZEMBResult (*recenterHeadPose)(void* context);
    // Passes four doubles by value instead of a record, so there is no size or version to check
    // and the signature itself is fixed.
    ZEMBResult (*submitHeadPose)(void* context, double w, double x, double y, double z);
    ZEMBResult (*setHeadPoseClaim)(void* context, std::uint32_t claim);
    void* reserved[8];
};

// =============================================================================================
// 5. UI: panels, images, canvas, widgets and scopes
// =============================================================================================

struct ZEMBUiPanelFrameV1 {
    // 32 bytes of header and values plus 16 reserved give 48, with frameCounter at 24.
    std::uint32_t size;  // 48
    std::uint32_t version;
    float width;
    float height;
    float uiScale;
    std::uint32_t active;
    std::uint64_t frameCounter;
    std::uint64_t reserved[2];
};
// Called by the host into the module. userData comes back as an untyped pointer, so the callback
// must know its real type, and no exception may leave the function.
typedef void (*ZEMBUiPanelDrawFnV1)(void* userData, const ZEMBUiPanelFrameV1* frame);

// At 4 bytes a pixel, a row 256 wide holds 1024 bytes of colour, and the largest image, 8192 by
// 8192, holds 268435456.
struct ZEMBUiImageDataV1 {
    std::uint32_t size;  // at least 64
    std::uint32_t version;
    const std::uint8_t* pixels;
    std::uint64_t byteSize;
    std::uint32_t width;   // 1 to 8192
    std::uint32_t height;  // 1 to 8192
    std::uint32_t stride;
    std::uint32_t format;  // 0: RGBA, 8 bits a channel
    std::uint64_t revision;
    std::uint8_t reserved[16];
};

struct ZEMBUiCanvasInputV1 {
    std::uint32_t size;  // 64
    std::uint32_t version;
    float width, height;
    float pointerX, pointerY;
    float wheelX, wheelY;
    std::uint32_t hovered;
    std::uint32_t active;
    // Several bits may be set at once: left and middle together read 1 + 4 = 5. modifiers works
    // the same way, so Ctrl with Shift reads 3.
    std::uint32_t buttons;    // bit 0 left, 1 right, 2 middle
    std::uint32_t modifiers;  // bit 0 Ctrl, 1 Shift, 2 Alt, 3 system key
    std::uint8_t reserved[16];
};

struct ZEMBUiCanvasLineV1 {
    std::uint32_t size;  // at least 48
    std::uint32_t version;
    float x1, y1, x2, y2;
    float thickness;
    // A role number rather than a packed colour, so an RGBA value does not belong here.
    std::uint32_t color;  // role 0 to 7
    std::uint8_t reserved[16];
};

struct ZEMBUiCanvasCircleV1 {
    std::uint32_t size;  // at least 48
    std::uint32_t version;
    float centerX, centerY;
    float radius;
    float thickness;
    std::uint32_t color;
    std::uint32_t filled;
    std::uint8_t reserved[16];
};

// x and y end at 16, where the text view can start without padding; colour and reserved bytes fill
// the rest up to 56.
struct ZEMBUiCanvasTextV1 {
    std::uint32_t size;  // at least 56
    std::uint32_t version;
    float x, y;
    ZEMBStringViewV1 text;
    std::uint32_t color;
    std::uint8_t reserved[20];
};

// Seven 4-byte fields after the header end at 36, and 20 reserved bytes round the record to 56.
struct ZEMBUiCanvasRectV1 {
    std::uint32_t size;  // at least 56
    std::uint32_t version;
    float x, y, width, height;
    float thickness;
    std::uint32_t color;
    std::uint32_t filled;
    std::uint8_t reserved[20];
};

// points takes 8 to 16 and the four fields after it end at 32, leaving 16 reserved bytes.
struct ZEMBUiCanvasPolylineV1 {
    std::uint32_t size;  // at least 48
    std::uint32_t version;
    const float* points;
    std::uint32_t pointCount;  // 2 to 8192
    std::uint32_t closed;
    float thickness;
    std::uint32_t color;
    std::uint8_t reserved[16];
};

// Has neither thickness nor a closed flag, so it is one field shorter than the polyline; 20
// reserved bytes make up the same 48.
struct ZEMBUiCanvasConvexFillV1 {
    std::uint32_t size;  // at least 48
    std::uint32_t version;
    const float* points;
    std::uint32_t pointCount;  // 3 to 8192
    std::uint32_t color;
    float opacity;  // 0 to 1
    std::uint8_t reserved[20];
};

// The id ends at 24 and the rectangle at 40, so the four state fields run from 40 to 56.
struct ZEMBUiCanvasHitRegionV1 {
    std::uint32_t size;  // at least 72
    std::uint32_t version;
    ZEMBStringViewV1 id;
    float x, y, width, height;
    std::uint32_t hovered;
    std::uint32_t clicked;
    std::uint32_t down;
    std::uint32_t released;
    std::uint8_t reserved[16];
};

struct ZEMBUiCanvasImageV1 {
    std::uint32_t size;  // at least 72
    std::uint32_t version;
    std::uint64_t image;
    float x, y, width, height;
    // Given as edges in the order left, top, right, bottom, unlike the position above, which uses
    // width and height.
    float uvLeft, uvTop, uvRight, uvBottom;
    std::uint32_t tint;
    std::uint32_t flags;
    std::uint8_t reserved[16];
};

// One count stands for both arrays; there is no separate length for colors.
struct ZEMBUiCanvasColoredPolylineV1 {
    std::uint32_t size;  // at least 56
    std::uint32_t version;
    const float* points;
    const std::uint32_t* colors;
    std::uint32_t pointCount;  // 2 to 8192
    std::uint32_t closed;
    float thickness;
    std::uint8_t reserved[20];
};

// Each item has its own header and its own pointers, so the item array and every array it refers
// to must stay alive during the call. At its limits a batch covers 4096 times 8192 = 33554432
// points.
struct ZEMBUiCanvasColoredPolylineBatchV1 {
    std::uint32_t size;  // at least 40
    std::uint32_t version;
    const ZEMBUiCanvasColoredPolylineV1* items;
    std::uint32_t itemCount;  // 1 to 4096
    std::uint8_t reserved[20];
};

}  // extern "C"

#include "extensions/v1/extension_ui_records.hpp"

extern "C" {

struct ZEMBHostUiV1 {
    std::uint32_t size;  // 592
    std::uint32_t version;
    void* context;
    // The slots are untyped, so a caller must cast each one to the signature that belongs to its
    // number; the compiler cannot catch a wrong slot. 16 + 72 * 8 gives the 592 bytes.
    void* slots[72];  // the operations, by slot number (see extension_ui_slots.hpp)
};

// =============================================================================================
// 6. Immediate UI
// =============================================================================================

struct ZEMBImmediateUiCommandV1 {
    // One record serves every kind of command, with inputs and results side by side. The unused
    // blocks are part of the layout: they hold color at 136, f0 at 200 and value at 264.
    std::uint32_t size;  // at least 392
    std::uint32_t version;
    std::uint32_t kind;
    std::uint32_t flags;
    std::uint32_t acknowledged;
    std::uint32_t unused0;
    ZEMBStringViewV1 text0;
    ZEMBStringViewV1 text1;
    ZEMBStringViewV1 text2;
    float pos0[2];
    float pos1[2];
    float pos2[2];
    std::uint8_t unused1[40];
    float color[4];
    std::uint8_t unused2[48];
    float f0, f1, f2, f3;
    std::uint8_t unused3[48];
    std::uint64_t value;
    std::uint64_t out1, out2, out3, out4, out5, out6;
    std::uint64_t unused4;
    const void* input;
    std::uint32_t inputSize;
    std::uint32_t inputCount;
    // The buffer belongs to the caller and outputCapacity states its room, so no memory has to be
    // handed over or freed across the interface.
    void* output;
    std::uint32_t outputCapacity;
    std::uint32_t outputSize;
    std::uint64_t reserved[4];
};

// A single function carries all commands. It takes the record without const, so the host can write
// results into it.
struct ZEMBHostImmediateUiV1 {
    std::uint32_t size;  // 56
    std::uint32_t version;
    void* context;
    ZEMBResult (*submitCommand)(void* context, ZEMBImmediateUiCommandV1* command);
    void* reserved[4];
};

}  // extern "C"

// Layout checks: these sizes and offsets are what modules built elsewhere rely on.
static_assert(sizeof(ZEMBStringViewV1) == 16);
// The numbers assume 8-byte pointers, so a 32-bit build stops here. Offsets are checked besides
// the size because two swapped fields of equal width would leave the size unchanged.
static_assert(sizeof(ZEMBCapabilityRequirementV1) == 56 && offsetof(ZEMBCapabilityRequirementV1, required) == 36);
static_assert(sizeof(ZEMBExtensionDescriptorV1) == 136);
static_assert(offsetof(ZEMBExtensionDescriptorV1, hostInterfaceMajor) == 72 &&
              offsetof(ZEMBExtensionDescriptorV1, requirements) == 88 &&
              offsetof(ZEMBExtensionDescriptorV1, reserved0) == 100 && offsetof(ZEMBExtensionDescriptorV1, reserved1) == 104);
// Checks the first function and the first reserved pointer, which together fix the four functions
// between them.
static_assert(sizeof(ZEMBHostV1) == 104 && offsetof(ZEMBHostV1, acquireCapability) == 40 &&
              offsetof(ZEMBHostV1, reserved1) == 72);
static_assert(sizeof(ZEMBWorkerLaunchRequestV1) == 56 && offsetof(ZEMBWorkerLaunchRequestV1, argumentCount) == 32);
static_assert(sizeof(ZEMBWorkerLaunchResultV1) == 80 && offsetof(ZEMBWorkerLaunchResultV1, launchToken) == 32);
static_assert(sizeof(ZEMBHostWorkerV1) == 80);
static_assert(sizeof(ZEMBStorageAreaV1) == 64 && offsetof(ZEMBStorageAreaV1, permissions) == 40);
static_assert(sizeof(ZEMBStorageAreaListV1) == 48 && offsetof(ZEMBStorageAreaListV1, one) == 24);
static_assert(sizeof(ZEMBHostStorageV1) == 88);
static_assert(sizeof(ZEMBStatusV1) == 96 && offsetof(ZEMBStatusV1, flag) == 56 && offsetof(ZEMBStatusV1, text) == 64);
static_assert(sizeof(ZEMBHostStatusV1) == 64);
static_assert(sizeof(ZEMBPreparedAudioArtifactV1) == 128 && offsetof(ZEMBPreparedAudioArtifactV1, userData) == 88 &&
              offsetof(ZEMBPreparedAudioArtifactV1, byteSize) == 104);
static_assert(sizeof(ZEMBArtifactDeliveryV1) == 80 && offsetof(ZEMBArtifactDeliveryV1, sha256) == 32);
static_assert(sizeof(ZEMBArtifactActivationStatusV1) == 88 && offsetof(ZEMBArtifactActivationStatusV1, activeArtifactId) == 40);
static_assert(sizeof(ZEMBArtifactPrewarmStatusV1) == 32);
static_assert(sizeof(ZEMBHostArtifactDeliveryV1) == 112 && offsetof(ZEMBHostArtifactDeliveryV1, prewarmArtifact) == 88);
// Pins the fields around the embedded pointer, whose place depends on the length of the reserved
// bytes before it.
static_assert(sizeof(ZEMBEndpointSnapshotV1) == 136 && offsetof(ZEMBEndpointSnapshotV1, one0) == 44 &&
              offsetof(ZEMBEndpointSnapshotV1, sampleRate) == 48 && offsetof(ZEMBEndpointSnapshotV1, one1) == 56);
static_assert(sizeof(ZEMBPreparedAudioGainEntryV1) == 20 && sizeof(ZEMBPreparedAudioGainsV1) == 56);
static_assert(sizeof(ZEMBPreparedAudioPointV1) == 12);
// Here the total alone would not do: this entry and the causal one below are both 72 bytes, and
// only the offsets tell their layouts apart.
static_assert(sizeof(ZEMBPreparedAudioPresentationEntryV1) == 72 && offsetof(ZEMBPreparedAudioPresentationEntryV1, levelDb) == 52);
static_assert(sizeof(ZEMBPreparedAudioCausalEntryV1) == 72 && offsetof(ZEMBPreparedAudioCausalEntryV1, tapIndex) == 68);
static_assert(sizeof(ZEMBPreparedAudioPresentationV1) == 72 && sizeof(ZEMBPreparedAudioCausalPresentationV1) == 72);
// One offset is taken after each run of reserved pointers, so a slot used up without shortening
// its run is noticed.
static_assert(sizeof(ZEMBHostEndpointV1) == 144 && offsetof(ZEMBHostEndpointV1, setPreparedAudioSwitch) == 56 &&
              offsetof(ZEMBHostEndpointV1, publishGains) == 88 && offsetof(ZEMBHostEndpointV1, publishCausalPresentation) == 120);
static_assert(sizeof(ZEMBHeadPoseConfigV1) == 56 && sizeof(ZEMBHeadPoseStateV1) == 112 &&
              offsetof(ZEMBHeadPoseStateV1, status) == 64);
static_assert(sizeof(ZEMBHostHeadPoseV1) == 120);
static_assert(sizeof(ZEMBUiPanelFrameV1) == 48 && sizeof(ZEMBUiImageDataV1) == 64);
static_assert(sizeof(ZEMBUiCanvasInputV1) == 64 && sizeof(ZEMBUiCanvasLineV1) == 48 && sizeof(ZEMBUiCanvasCircleV1) == 48);
static_assert(sizeof(ZEMBUiCanvasTextV1) == 56 && sizeof(ZEMBUiCanvasRectV1) == 56 && sizeof(ZEMBUiCanvasPolylineV1) == 48);
static_assert(sizeof(ZEMBUiCanvasConvexFillV1) == 48 && sizeof(ZEMBUiCanvasHitRegionV1) == 72);
static_assert(sizeof(ZEMBUiCanvasImageV1) == 72 && sizeof(ZEMBUiCanvasColoredPolylineV1) == 56 &&
              sizeof(ZEMBUiCanvasColoredPolylineBatchV1) == 40);
static_assert(sizeof(ZEMBHostUiV1) == 592);
// Each offset checked lies just after an unused block or in the buffer fields at the end, where a
// wrong block length would show.
static_assert(sizeof(ZEMBImmediateUiCommandV1) == 392 && offsetof(ZEMBImmediateUiCommandV1, color) == 136 &&
              offsetof(ZEMBImmediateUiCommandV1, f0) == 200 && offsetof(ZEMBImmediateUiCommandV1, value) == 264 &&
              offsetof(ZEMBImmediateUiCommandV1, input) == 328 && offsetof(ZEMBImmediateUiCommandV1, outputSize) == 356);
static_assert(sizeof(ZEMBHostImmediateUiV1) == 56);
