/*
 * Declares the binary contract between an audio engine and its processing objects; there is no
 * logic here, just layouts, constants and pure virtual slots. An object receives one of the
 * APOInit records through Initialize, agrees on formats through IAudioMediaType, and gets its
 * connection descriptors in LockForProcess. From then until UnlockForProcess, APOProcess is handed
 * connection properties for each pass. Since both sides are compiled apart, changing a field, its
 * order or a method's position breaks the other side without a compile error, except where a
 * static_assert catches it.
 */
#pragma once
// The audio engine's contract with a processing object, declared from what the object's code
// uses: the interfaces in slot order, the records in the engine's byte layout (64-bit), with a
// check on every size and offset the object relies on.
#include "platform/com/unknown.hpp"

#include <cstddef>
#include <cstdint>

namespace platform::com {

using UINT32 = std::uint32_t;
using HNSTIME = std::int64_t;  // 100-ns units

// ---------------------------------------------------------------------------------------------
// Identifiers
// ---------------------------------------------------------------------------------------------

inline constexpr IID IID_IAudioProcessingObject{
    0xFD7F2B29, 0x24D0, 0x4B5C, {0xB1, 0x77, 0x59, 0x2C, 0x39, 0xF9, 0xCA, 0x10}};
inline constexpr IID IID_IAudioProcessingObjectRT{
    0x9E1D6A6D, 0xDDBC, 0x4E95, {0xA4, 0xC7, 0xAD, 0x64, 0xBA, 0x37, 0x84, 0x6C}};
inline constexpr IID IID_IAudioProcessingObjectConfiguration{
    0x0E5ED805, 0xABA6, 0x49C3, {0x8F, 0x9A, 0x2B, 0x8C, 0x88, 0x9C, 0x4F, 0xA8}};
inline constexpr IID IID_IAudioSystemEffects{
    0x5FA00F27, 0xADD6, 0x499A, {0x8A, 0x9D, 0x6B, 0x98, 0x52, 0x1F, 0xA7, 0x5B}};
// The interface derives from IAudioSystemEffects but has its own identifier, so an object's
// QueryInterface has to answer to both.
inline constexpr IID IID_IAudioSystemEffects2{
    0xBAFE99D2, 0x7436, 0x44CE, {0x9E, 0x0E, 0x4D, 0x89, 0xAF, 0xBF, 0xFF, 0x56}};
inline constexpr IID IID_IAudioDeviceModulesClient{
    0x98F37DAC, 0xD0B6, 0x49F5, {0x89, 0x6A, 0xAA, 0x4D, 0x16, 0x9A, 0x4C, 0x48}};
inline constexpr IID IID_IAudioMediaType{0x4E997F73, 0xB71F, 0x4798, {0x87, 0x3B, 0xED, 0x7D, 0xFC, 0xF1, 0x5B, 0x4D}};

// ---------------------------------------------------------------------------------------------
// Results of the processing-object methods
// ---------------------------------------------------------------------------------------------

inline constexpr HRESULT APOERR_ALREADY_INITIALIZED = static_cast<HRESULT>(0x887D0001u);
// The top bit marks a failure and makes the signed value negative, hence the cast from an unsigned
// literal. The numbers are part of the contract, so the gap between 3 and 6 has to stay.
inline constexpr HRESULT APOERR_NOT_INITIALIZED = static_cast<HRESULT>(0x887D0002u);
inline constexpr HRESULT APOERR_FORMAT_NOT_SUPPORTED = static_cast<HRESULT>(0x887D0003u);
inline constexpr HRESULT APOERR_ALREADY_UNLOCKED = static_cast<HRESULT>(0x887D0006u);
inline constexpr HRESULT APOERR_NUM_CONNECTIONS_INVALID = static_cast<HRESULT>(0x887D0007u);
inline constexpr HRESULT APOERR_INVALID_OUTPUT_MAXFRAMECOUNT = static_cast<HRESULT>(0x887D0008u);
inline constexpr HRESULT APOERR_INVALID_CONNECTION_FORMAT = static_cast<HRESULT>(0x887D0009u);
inline constexpr HRESULT APOERR_APO_LOCKED = static_cast<HRESULT>(0x887D000Au);

// The flags IAudioMediaType::IsEqual reports.
inline constexpr std::uint32_t AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES = 0x2;
// Each flag is a single bit and they combine: equal types and equal data together give 0x6.
inline constexpr std::uint32_t AUDIOMEDIATYPE_EQUAL_FORMAT_DATA = 0x4;
inline constexpr std::uint32_t AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA = 0x8;

// ---------------------------------------------------------------------------------------------
// Formats
// ---------------------------------------------------------------------------------------------

#pragma pack(push, 1)
struct WAVEFORMATEX {
    std::uint16_t wFormatTag;
    std::uint16_t nChannels;
    std::uint32_t nSamplesPerSec;
    // For uncompressed data this is nSamplesPerSec times nBlockAlign: 48,000 frames of 8 bytes
    // make 384,000.
    std::uint32_t nAvgBytesPerSec;
    // Bytes of one frame across all channels: 2 channels of 32 bits give 8.
    std::uint16_t nBlockAlign;
    std::uint16_t wBitsPerSample;
    // Bytes that follow this record, not its own size: 22 for WAVEFORMATEXTENSIBLE, which is 40 -
    // 18.
    std::uint16_t cbSize;
};
// Begins with the plain record, so a WAVEFORMATEX pointer may be read as this type once wFormatTag
// is WAVE_FORMAT_EXTENSIBLE and cbSize is at least 22. Reading further without that check runs
// past the end of a plain record.
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    // May be smaller than the container in wBitsPerSample, as with 24 valid bits in 32.
    std::uint16_t wValidBitsPerSample;  // the Samples union
    // One bit for each speaker position: 0x3 is front left and front right.
    std::uint32_t dwChannelMask;
    GUID SubFormat;
};
#pragma pack(pop)
// Natural alignment would round 18 up to 20 and move each field that follows in the extensible
// record; the packing prevents that.
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(offsetof(WAVEFORMATEX, nBlockAlign) == 12 && offsetof(WAVEFORMATEX, cbSize) == 16);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, wValidBitsPerSample) == 18);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask) == 20);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr std::uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
// With this tag the real sample type stands in SubFormat.
inline constexpr std::uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
// The first field of these two subtypes repeats the plain format tag, 1 for PCM and 3 for float;
// the remaining fields are the same.
inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM{
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT{
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// The processing mode of ordinary streams.
inline constexpr GUID AUDIO_SIGNALPROCESSINGMODE_DEFAULT{
    0xC18E2F7E, 0x933D, 0x4965, {0xB7, 0xD1, 0x1E, 0xEF, 0x22, 0x8D, 0x2A, 0xF3}};

struct UNCOMPRESSEDAUDIOFORMAT {
    GUID guidFormatType;
    std::uint32_t dwSamplesPerFrame;
    // Counted in bytes, while the next field is in bits: 24-bit samples in 32-bit containers are 4
    // and 24.
    std::uint32_t dwBytesPerSampleContainer;
    std::uint32_t dwValidBitsPerSample;
    // A float here but an integer in WAVEFORMATEX, so comparing the two rates needs a conversion.
    float fFramesPerSecond;
    std::uint32_t dwChannelMask;
};
// 16 bytes of GUID and five 4-byte fields, with no padding.
static_assert(sizeof(UNCOMPRESSEDAUDIOFORMAT) == 36);
static_assert(offsetof(UNCOMPRESSEDAUDIOFORMAT, fFramesPerSecond) == 28);

// ---------------------------------------------------------------------------------------------
// Registration and initialisation records
// ---------------------------------------------------------------------------------------------

inline constexpr std::uint32_t APO_FLAG_INPLACE = 0x1;
// Flags combine by bitwise or; the three MUST_MATCH bits make 0xE and bind the input format to the
// output format in channels, rate and sample size.
inline constexpr std::uint32_t APO_FLAG_SAMPLESPERFRAME_MUST_MATCH = 0x2;
inline constexpr std::uint32_t APO_FLAG_FRAMESPERSECOND_MUST_MATCH = 0x4;
inline constexpr std::uint32_t APO_FLAG_BITSPERSAMPLE_MUST_MATCH = 0x8;

struct APO_REG_PROPERTIES {
    CLSID clsid;
    std::uint32_t Flags;
    // 256 two-byte units, terminator included. wchar_t has four bytes on Linux and would double
    // the field.
    char16_t szFriendlyName[256];
    char16_t szCopyrightInfo[256];
    std::uint32_t u32MajorVersion;
    std::uint32_t u32MinorVersion;
    std::uint32_t u32MinInputConnections;
    std::uint32_t u32MaxInputConnections;
    std::uint32_t u32MinOutputConnections;
    std::uint32_t u32MaxOutputConnections;
    std::uint32_t u32MaxInstances;
    std::uint32_t u32NumAPOInterfaces;
    // Declared with one entry but holds u32NumAPOInterfaces of them, so a record with three
    // interfaces needs 1092 + 2 * 16 = 1124 bytes.
    IID iidAPOInterfaceList[1];
};
// 16 + 4 + 512 + 512 + eight 4-byte counts puts the list at 1076; one IID ends the record at 1092.
static_assert(sizeof(APO_REG_PROPERTIES) == 1092);
static_assert(offsetof(APO_REG_PROPERTIES, Flags) == 16);
static_assert(offsetof(APO_REG_PROPERTIES, szFriendlyName) == 20);
static_assert(offsetof(APO_REG_PROPERTIES, szCopyrightInfo) == 532);
static_assert(offsetof(APO_REG_PROPERTIES, u32MajorVersion) == 1044);
static_assert(offsetof(APO_REG_PROPERTIES, u32MinInputConnections) == 1052);
static_assert(offsetof(APO_REG_PROPERTIES, u32MaxInstances) == 1068);
static_assert(offsetof(APO_REG_PROPERTIES, u32NumAPOInterfaces) == 1072);
static_assert(offsetof(APO_REG_PROPERTIES, iidAPOInterfaceList) == 1076);

struct APOInitBaseStruct {
    // Size of the whole record that starts with this header, which lets an object tell the
    // variants below apart: 56, 88 or 80 bytes.
    std::uint32_t cbSize;
    CLSID clsid;
};
static_assert(sizeof(APOInitBaseStruct) == 20);

// The records hold just pointers to these, so their layout does not depend on the definitions.
class IPropertyStore;
class IMMDeviceCollection;
class IServiceProvider;

struct APOInitSystemEffects {
    APOInitBaseStruct APOInit;
    IPropertyStore* pAPOEndpointProperties;
    IPropertyStore* pAPOSystemEffectsProperties;
    void* pReserved;
    IMMDeviceCollection* pDeviceCollection;
};
static_assert(sizeof(APOInitSystemEffects) == 56);
// The 20-byte header is followed by 4 bytes of padding, since pointers align to 8.
static_assert(offsetof(APOInitSystemEffects, pAPOEndpointProperties) == 24);
static_assert(offsetof(APOInitSystemEffects, pDeviceCollection) == 48);

// The first 56 bytes match APOInitSystemEffects, so code that knows the shorter record can read
// them here too.
struct APOInitSystemEffects2 {
    APOInitBaseStruct APOInit;
    IPropertyStore* pAPOEndpointProperties;
    IPropertyStore* pAPOSystemEffectsProperties;
    void* pReserved;
    IMMDeviceCollection* pDeviceCollection;
    std::uint32_t nSoftwareIoDeviceInCollection;
    std::uint32_t nSoftwareIoConnectorIndex;
    GUID AudioProcessingMode;
    // Nonzero when the object is created to be asked about its effects and not to process a
    // stream.
    BOOL InitializeForDiscoveryOnly;
};
static_assert(sizeof(APOInitSystemEffects2) == 88);
static_assert(offsetof(APOInitSystemEffects2, pDeviceCollection) == 48);
static_assert(offsetof(APOInitSystemEffects2, AudioProcessingMode) == 64);
static_assert(offsetof(APOInitSystemEffects2, InitializeForDiscoveryOnly) == 80);

// Not an extension of the second record: there is no pReserved, a service provider takes the place
// of the effects store, and the fields from pDeviceCollection on sit 8 bytes earlier. It is also
// smaller, 80 bytes against 88, so a test for "at least this size" does not order the versions.
struct APOInitSystemEffects3 {
    APOInitBaseStruct APOInit;
    IPropertyStore* pAPOEndpointProperties;
    IServiceProvider* pServiceProvider;
    IMMDeviceCollection* pDeviceCollection;
    std::uint32_t nSoftwareIoDeviceInCollection;
    std::uint32_t nSoftwareIoConnectorIndex;
    GUID AudioProcessingMode;
    BOOL InitializeForDiscoveryOnly;
};
static_assert(sizeof(APOInitSystemEffects3) == 80);
static_assert(offsetof(APOInitSystemEffects3, pDeviceCollection) == 40);
static_assert(offsetof(APOInitSystemEffects3, AudioProcessingMode) == 56);
static_assert(offsetof(APOInitSystemEffects3, InitializeForDiscoveryOnly) == 72);

// ---------------------------------------------------------------------------------------------
// Connections
// ---------------------------------------------------------------------------------------------

class IAudioMediaType;

inline constexpr std::uint32_t APO_CONNECTION_BUFFER_TYPE_ALLOCATED = 0;
inline constexpr std::uint32_t APO_CONNECTION_BUFFER_TYPE_EXTERNAL = 1;
inline constexpr std::uint32_t APO_CONNECTION_BUFFER_TYPE_DEPENDANT = 2;
inline constexpr std::uint32_t BUFFER_INVALID = 0;
inline constexpr std::uint32_t BUFFER_VALID = 1;
// A value of its own and not a bit added to BUFFER_VALID. The frames count as silence whatever the
// memory holds.
inline constexpr std::uint32_t BUFFER_SILENT = 2;
// Stored little-endian, the bytes in memory read 41 44 43 44, which spells the name in order.
inline constexpr std::uint32_t APO_CONNECTION_DESCRIPTOR_SIGNATURE = 0x44434441;  // "ADCD"
inline constexpr std::uint32_t APO_CONNECTION_PROPERTY_SIGNATURE = 0x50434441;    // "ADCP"

// Describes a connection for the whole locked period; the data of a single pass comes in
// APO_CONNECTION_PROPERTY.
struct APO_CONNECTION_DESCRIPTOR {
    std::uint32_t Type;
    std::uintptr_t pBuffer;
    // Upper bound for the frames of one pass, from which an object can size its own buffers while
    // locking.
    std::uint32_t u32MaxFrameCount;
    IAudioMediaType* pFormat;
    std::uint32_t u32Signature;
};
// Each 4-byte field is padded to 8 because a pointer-sized field or the end of the record follows.
static_assert(sizeof(APO_CONNECTION_DESCRIPTOR) == 40);
static_assert(offsetof(APO_CONNECTION_DESCRIPTOR, pBuffer) == 8);
static_assert(offsetof(APO_CONNECTION_DESCRIPTOR, u32MaxFrameCount) == 16);
static_assert(offsetof(APO_CONNECTION_DESCRIPTOR, pFormat) == 24);
static_assert(offsetof(APO_CONNECTION_DESCRIPTOR, u32Signature) == 32);

struct APO_CONNECTION_PROPERTY {
    std::uintptr_t pBuffer;
    // Counts frames, not samples or bytes: 480 stereo float frames fill 480 * 2 * 4 = 3,840 bytes.
    std::uint32_t u32ValidFrameCount;
    std::uint32_t u32BufferFlags;
    std::uint32_t u32Signature;
};
// 8 + 3 * 4 = 20, rounded up to 24 by the alignment of pBuffer.
static_assert(sizeof(APO_CONNECTION_PROPERTY) == 24);
static_assert(offsetof(APO_CONNECTION_PROPERTY, u32ValidFrameCount) == 8);
static_assert(offsetof(APO_CONNECTION_PROPERTY, u32BufferFlags) == 12);
static_assert(offsetof(APO_CONNECTION_PROPERTY, u32Signature) == 16);

// ---------------------------------------------------------------------------------------------
// Interfaces (slots after IUnknown's three, in order)
// ---------------------------------------------------------------------------------------------

class IAudioMediaType : public IUnknown {
public:
    // Slot 3, after the three of IUnknown. Callers reach methods by position, so new ones cannot
    // be inserted or reordered.
    virtual HRESULT IsCompressedFormat(BOOL* compressed) = 0;
    virtual HRESULT IsEqual(IAudioMediaType* other, std::uint32_t* flags) = 0;
    // The format still belongs to the media type: the caller neither frees it nor uses it after
    // releasing the object.
    virtual const WAVEFORMATEX* GetAudioFormat() = 0;
    virtual HRESULT GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* format) = 0;

protected:
    // Not virtual, because a virtual destructor would take up table slots and shift the contract.
    // Being protected, it also stops a delete through the interface; Release ends the lifetime.
    ~IAudioMediaType() = default;
};

class IAudioProcessingObject : public IUnknown {
public:
    virtual HRESULT Reset() = 0;
    // In 100-ns units: 10 ms is 100,000.
    virtual HRESULT GetLatency(HNSTIME* latency) = 0;
    // The object allocates the record and the caller frees it with the COM task allocator.
    virtual HRESULT GetRegistrationProperties(APO_REG_PROPERTIES** properties) = 0;
    // The bytes begin with APOInitBaseStruct; dataSize and cbSize need checking before any
    // variant's fields are read.
    virtual HRESULT Initialize(UINT32 dataSize, std::uint8_t* data) = 0;
    // `opposite` is the format on the output side. The format handed back in `supported` carries a
    // reference that the caller releases.
    virtual HRESULT IsInputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                           IAudioMediaType** supported) = 0;
    virtual HRESULT IsOutputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                            IAudioMediaType** supported) = 0;
    virtual HRESULT GetInputChannelCount(UINT32* channels) = 0;

protected:
    ~IAudioProcessingObject() = default;
};

// Called on the engine's real-time thread.
class IAudioProcessingObjectRT : public IUnknown {
public:
    // Blocking or allocating here can make the engine miss its deadline. Both arrays hold pointers
    // to records, and the object fills in the valid frame count and flags of its outputs.
    virtual void APOProcess(UINT32 inputCount, APO_CONNECTION_PROPERTY** inputs, UINT32 outputCount,
                            APO_CONNECTION_PROPERTY** outputs) = 0;
    // Gives the input frames needed for a number of output frames; without a rate change both are
    // equal.
    virtual UINT32 CalcInputFrames(UINT32 outputFrames) = 0;
    virtual UINT32 CalcOutputFrames(UINT32 inputFrames) = 0;

protected:
    ~IAudioProcessingObjectRT() = default;
};

class IAudioProcessingObjectConfiguration : public IUnknown {
public:
    // Fixes the formats and largest frame counts until the unlock, so buffers are allocated here
    // and not in APOProcess.
    virtual HRESULT LockForProcess(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                                   APO_CONNECTION_DESCRIPTOR** outputs) = 0;
    virtual HRESULT UnlockForProcess() = 0;

protected:
    ~IAudioProcessingObjectConfiguration() = default;
};

// Adds no method: supporting the interface is itself the message.
class IAudioSystemEffects : public IUnknown {
protected:
    ~IAudioSystemEffects() = default;
};

class IAudioSystemEffects2 : public IAudioSystemEffects {
public:
    // Takes slot 3, as the base adds none. The array is allocated by the object and freed by the
    // caller.
    virtual HRESULT GetEffectsList(GUID** effects, UINT32* count, void* event) = 0;

protected:
    ~IAudioSystemEffects2() = default;
};

class IAudioDeviceModulesClient : public IUnknown {
public:
    virtual HRESULT SetAudioDeviceModulesManager(IUnknown* manager) = 0;

protected:
    ~IAudioDeviceModulesClient() = default;
};

}  // namespace platform::com
