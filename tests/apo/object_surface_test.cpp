// The object's COM surface: the library's two exports, the class factory, the identity rules with
// and without aggregation, the return codes of Initialize and LockForProcess for good and bad
// records and formats, which endpoint an object finds from its slots and how it maps that
// endpoint's runtime file, and the real-time entry's handling of odd buffers.
#include "apo_sandbox.hpp"
#include "apo_test_objects.hpp"
#include "platform/audio_device_collection.hpp"
#include "tallomir/windows/apo-runtime/class_factory.hpp"
#include "tallomir/windows/apo-runtime/object/tallomir_apo.hpp"
#include "tallomir/windows/endpoint_effect_inspection.hpp"
#include "tallomir/windows/prepared_audio_channel.hpp"

#include <dlfcn.h>

#include <cstring>

namespace {

using namespace platform;
using namespace platform::com;
using tallomir::apo::TallomirAPO;

// Calls the effect objects as an audio host would and compares return codes, output buffers and,
// through impl, state that the COM interfaces do not show. A typical case gets an object from
// create, passes Initialize a record built around a device collection, locks through a TestStream
// and gives back each reference it took. Tables run Initialize, LockForProcess and discovery row
// by row, while single cases follow longer sequences where each answer depends on the calls before
// it. One case loads the library with dlopen; the others use the runtime linked into this program.
constexpr GUID kCommunicationsMode{0x98951333, 0xB9CD, 0x48B1, {0xA0, 0xA3, 0xFF, 0x40, 0x68, 0x2D, 0x73, 0xF7}};
constexpr GUID kRawMode{0x9E90EA20, 0xB493, 0x4FD1, {0xA1, 0xA8, 0x7E, 0x13, 0x61, 0xA9, 0x56, 0xCF}};

class ApoSurfaceTest : public ApoSandboxTest {
protected:
    // A new object of `clsid` from this process's copy of the runtime, as its primary interface.
    IAudioProcessingObject* create(const CLSID& clsid = tallomir::apo::kEndpointEffectClass) {
        IClassFactory* factory = nullptr;
        // ASSERT macros return without a value, so a helper that returns a pointer has to use
        // EXPECT.
        EXPECT_EQ(tallomir::apo::getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        IAudioProcessingObject* object = nullptr;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IAudioProcessingObject, reinterpret_cast<void**>(&object)), S_OK);
        // The object does not depend on this reference; the factory is needed only for the call
        // above.
        factory->Release();
        return object;
    }
    // The downcast is not checked at run time, so pass only objects that come from create, not
    // ones made by the library loaded with dlopen.
    static TallomirAPO* impl(IAudioProcessingObject* object) { return static_cast<TallomirAPO*>(object); }
    // A successful query adds a reference that the caller must release. The result is cast
    // straight from void*, so T must be the interface that iid names or, as with IUnknown, a base
    // at the same address.
    template <typename T>
    static T* query(IUnknown* object, const IID& iid) {
        void* out = nullptr;
        EXPECT_EQ(object->QueryInterface(iid, &out), S_OK);
        return static_cast<T*>(out);
    }

    // An 88-byte record for `clsid` with the endpoint's collection and a processing mode.
    APOInitSystemEffects2 record(const CLSID& clsid, IMMDeviceCollection* devices, const GUID& mode,
                                 bool discovery = false) {
        APOInitSystemEffects2 r{};
        // Initialize refuses a record whose own size field exceeds the byte count passed with it,
        // so both are taken from this struct.
        r.APOInit.cbSize = sizeof r;
        r.APOInit.clsid = clsid;
        // The record only borrows the collection: no reference is added here, so the case must
        // keep its own until Initialize has returned.
        r.pDeviceCollection = devices;
        r.AudioProcessingMode = mode;
        r.InitializeForDiscoveryOnly = discovery ? 1 : 0;
        return r;
    }
};

// The order of the steps matters, because canUnloadNow gives one answer for the whole library.
// Each lock or object that makes it S_FALSE is undone before the next S_OK is expected, and the
// last object is released before dlclose takes its code away.
TEST_F(ApoSurfaceTest, TheLibraryExportsOnlyItsTwoEntryPointsAndItsFactoriesKeepTheRules) {
    // RTLD_NOW resolves symbols at load time, so a missing one fails here and not in a later call;
    // RTLD_LOCAL keeps the library's names out of the global lookup.
    void* library = ::dlopen(TALLOMIR_APO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    const auto getClassObject = reinterpret_cast<DllGetClassObjectFunction>(::dlsym(library, "DllGetClassObject"));
    const auto canUnloadNow = reinterpret_cast<DllCanUnloadNowFunction>(::dlsym(library, "DllCanUnloadNow"));
    ASSERT_TRUE(getClassObject && canUnloadNow);
    EXPECT_EQ(::dlsym(library, "_ZN8tallomir3apo13canUnloadNowEv"), nullptr);  // the runtime stays inside

    // Starts non-null, so the null checks after the refused calls prove that the pointer was
    // cleared.
    void* out = &out;
    EXPECT_EQ(getClassObject(kGainEffectClass, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(getClassObject(tallomir::apo::kModeEffectClass, IID_IAudioProcessingObject, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(getClassObject(tallomir::apo::kModeEffectClass, IID_IClassFactory, nullptr), E_POINTER);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(tallomir::apo::kModeEffectClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    TestOuter outer;
    // With an outer object the first interface asked for must be IUnknown, as the aggregation case
    // below does; any other request is refused.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IAudioProcessingObject, &out), CLASS_E_NOAGGREGATION);
    // The factory is still held at this point, so S_OK also shows that a factory reference alone
    // does not keep the library in use.
    EXPECT_EQ(canUnloadNow(), S_OK);  // nothing was created
    EXPECT_EQ(factory->LockServer(1), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(0), S_OK);
    EXPECT_EQ(canUnloadNow(), S_OK);

    IAudioProcessingObject* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IAudioProcessingObject, reinterpret_cast<void**>(&object)), S_OK);
    // An object left behind by this refused request would keep the last canUnloadNow at S_FALSE.
    EXPECT_EQ(factory->CreateInstance(nullptr, kGainEffectClass, &out), E_NOINTERFACE);
    factory->Release();
    APO_REG_PROPERTIES* properties = nullptr;
    ASSERT_EQ(object->GetRegistrationProperties(&properties), S_OK);
    EXPECT_EQ(properties->clsid, tallomir::apo::kModeEffectClass);
    EXPECT_EQ(properties->Flags, 13u);
    EXPECT_EQ(properties->u32MaxInstances, 0xFFFFFFFFu);
    EXPECT_EQ(std::u16string(properties->szFriendlyName), u"Tallomir Mode Effect");
    // The properties are a separate block that the caller owns and must return to the COM task
    // allocator.
    CoTaskMemFree(properties);
    // With the factory gone, the object alone must hold the library.
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    object->Release();
    EXPECT_EQ(canUnloadNow(), S_OK);
    ::dlclose(library);
}

TEST_F(ApoSurfaceTest, IdentityIsTheInnerUnknownStandaloneAndAggregated) {
    IAudioProcessingObject* object = create();
    auto* effects = query<IUnknown>(object, IID_IAudioSystemEffects);
    auto* effects2 = query<IUnknown>(object, IID_IAudioSystemEffects2);
    // Both interface ids lead to the same pointer.
    EXPECT_EQ(effects, effects2);
    auto* unknown = query<IUnknown>(object, IID_IUnknown);
    // The identity pointer is a separate inner unknown and not the primary interface. The casts to
    // void* compare raw addresses; without them object would first be converted to its IUnknown
    // base.
    EXPECT_NE(static_cast<void*>(unknown), static_cast<void*>(object));
    auto* viaRt = query<IAudioProcessingObjectRT>(unknown, IID_IAudioProcessingObjectRT);
    IUnknown* again = query<IUnknown>(viaRt, IID_IUnknown);
    // COM identity rule: a query for IUnknown gives the same pointer whichever interface it starts
    // from.
    EXPECT_EQ(again, unknown);
    void* none = &none;
    EXPECT_EQ(object->QueryInterface(kGainEffectClass, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    // These are the five references that query added. Once they are gone only the one from create
    // remains, so the Release below must report 0; a higher number means a leaked reference.
    for (IUnknown* held : {effects, effects2, unknown, again, static_cast<IUnknown*>(viaRt)}) held->Release();
    EXPECT_EQ(object->Release(), 0u);

    // Aggregated: the inner unknown is what the outer holds; queries through it raise both counts.
    TestOuter outer;
    IClassFactory* factory = nullptr;
    ASSERT_EQ(tallomir::apo::getClassObject(tallomir::apo::kStreamEffectClass, IID_IClassFactory,
                                            reinterpret_cast<void**>(&factory)),
              S_OK);
    IUnknown* inner = nullptr;
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    factory->Release();
    // Creating the inner object leaves the outer's count at 1. A lasting reference from inner to
    // outer would form a cycle that keeps both alive.
    EXPECT_EQ(outer.references.load(), 1u);
    void* rt = nullptr;
    // An interface other than the inner unknown counts on the outer as well, so the outer goes
    // from 1 to 2 here and back to 1 on the Release below.
    ASSERT_EQ(inner->QueryInterface(IID_IAudioProcessingObjectRT, &rt), S_OK);
    EXPECT_EQ(outer.references.load(), 2u);
    static_cast<IAudioProcessingObjectRT*>(rt)->Release();  // lowers both
    EXPECT_EQ(outer.references.load(), 1u);
    void* second = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IUnknown, &second), S_OK);  // only the own count
    EXPECT_EQ(outer.references.load(), 1u);
    // The inner count was 1 from creation and 2 after the query, so this Release reports 1 and the
    // next one 0.
    EXPECT_EQ(static_cast<IUnknown*>(second)->Release(), 1u);
    EXPECT_EQ(inner->Release(), 0u);  // destroyed while the outer lives on
    EXPECT_EQ(tallomir::apo::canUnloadNow(), S_OK);
}

// Initialize: each record size and content gives its code and decides whether the slot processes.
struct InitializeCase {
    const char* name;
    CLSID clsid;
    int kind;  // 0 no data, 1 data of `size` bytes naming the class, 2 naming another class, 3 the
               // 88-byte record with `mode`, 4 size and data disagree, 5 own size field too large
    std::uint32_t size;
    // Used only by kind 3; the other kinds pass no processing mode.
    GUID mode;
    // Chooses the endpoint in the collection, which reaches the object only with kind 3.
    bool capture;
    HRESULT expected;
    // Expected after a refusal too: the E_INVALIDARG rows have true here, so a failed Initialize
    // must leave processing switched on.
    bool processing;
};

class InitializeTableTest : public ApoSurfaceTest, public ::testing::WithParamInterface<InitializeCase> {};

TEST_P(InitializeTableTest, GivesItsCodeAndProcessingDecision) {
    const auto& row = GetParam();
    IAudioProcessingObject* object = create(row.clsid);
    IMMDeviceCollection* devices = createAudioDeviceCollection({endpoint(row.capture ? captureId() : renderId())});
    // At least 88 zeroed bytes, so the full record fits and whatever a row does not fill reads as
    // zero.
    std::vector<std::uint8_t> bytes(std::max<std::uint32_t>(row.size, 88), 0);
    APOInitBaseStruct base{row.size, row.kind == 2 ? kGainEffectClass : row.clsid};
    // The row with 56 bytes claims 57, one more than it passes.
    if (row.kind == 5) base.cbSize = row.size + 1;
    // Copies no more than the row's size. With 19 bytes the last byte of the 20-byte base record
    // is left out and stays zero; with 21 the extra byte is zero.
    std::memcpy(bytes.data(), &base, std::min<std::size_t>(sizeof base, row.size));
    if (row.kind == 3) {
        const auto r = record(row.clsid, devices, row.mode);
        std::memcpy(bytes.data(), &r, sizeof r);
    }
    // Kinds 0 and 4 both pass a size of 0. Only kind 4 adds a data pointer, and that mismatch is
    // what must give E_INVALIDARG.
    const HRESULT result = row.kind == 0   ? object->Initialize(0, nullptr)
                           : row.kind == 4 ? object->Initialize(0, bytes.data())
                                           : object->Initialize(row.size, bytes.data());
    EXPECT_EQ(result, row.expected);
    EXPECT_EQ(impl(object)->processingEnabled(), row.processing);
    if (result == S_OK) {
        // Checked only after a success, since that is what uses up the one permitted call; even a
        // call without a record then counts as a second one.
        EXPECT_EQ(object->Initialize(0, nullptr), APOERR_ALREADY_INITIALIZED);
    }
    // The direction is learnt from the record's collection, so without a full record the answer
    // stays false.
    EXPECT_EQ(impl(object)->captureEndpoint(), row.kind == 3 && row.capture);
    devices->Release();
    object->Release();
}

const CLSID kEndpoint = tallomir::apo::kEndpointEffectClass;
const CLSID kMode = tallomir::apo::kModeEffectClass;
const CLSID kStream = tallomir::apo::kStreamEffectClass;

// Raw mode switches processing off for the stream and endpoint classes. Communications mode
// separates the directions for the mode class: off for render, on for capture. Sizes 19, 20 and 21
// are accepted and leave processing on. Each name becomes part of a test name, so it must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Records, InitializeTableTest,
    ::testing::Values(
        InitializeCase{"NoRecord", kEndpoint, 0, 0, {}, false, S_OK, true},
        InitializeCase{"SizeWithoutData", kEndpoint, 4, 20, {}, false, E_INVALIDARG, true},
        InitializeCase{"NineteenBytes", kEndpoint, 1, 19, {}, false, S_OK, true},
        InitializeCase{"BaseRecordOnly", kEndpoint, 1, 20, {}, false, S_OK, true},
        InitializeCase{"OddSize", kEndpoint, 1, 21, {}, false, S_OK, true},
        InitializeCase{"AnotherClass", kEndpoint, 2, 20, {}, false, E_INVALIDARG, true},
        InitializeCase{"OwnSizeTooLarge", kEndpoint, 5, 56, {}, false, E_INVALIDARG, true},
        InitializeCase{"StreamEffectRawMode", kStream, 3, 88, kRawMode, false, S_OK, false},
        InitializeCase{"EndpointEffectRawMode", kEndpoint, 3, 88, kRawMode, false, S_OK, false},
        InitializeCase{"ModeEffectRenderCommunications", kMode, 3, 88, kCommunicationsMode, false, S_OK, false},
        InitializeCase{"ModeEffectCaptureCommunications", kMode, 3, 88, kCommunicationsMode, true, S_OK, true},
        InitializeCase{"EndpointEffectDefaultMode", kEndpoint, 3, 88, AUDIO_SIGNALPROCESSINGMODE_DEFAULT, false, S_OK,
                       true}),
    [](const auto& info) { return std::string(info.param.name); });

// LockForProcess: the sample format decided from the input format, and the refusals.
struct LockCase {
    const char* name;
    WAVEFORMATEXTENSIBLE format;
    HRESULT expected;
    // In the rows below, 0 stands for a format that is only passed through, 1 for float, 2 for
    // 16-bit, 3 for packed 24-bit and 4 for PCM in a 32-bit container.
    std::uint32_t sampleFormat;
    // Independent of sampleFormat: 8-bit PCM has format 0 but still 1 byte per sample, which
    // passing audio through needs to know.
    std::uint32_t bytesPerSample;
};

class LockTableTest : public ApoSurfaceTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockTableTest, DecidesTheSampleFormat) {
    const auto& row = GetParam();
    IAudioProcessingObject* object = create();
    // Initialising without a record is enough for a lock.
    ASSERT_EQ(object->Initialize(0, nullptr), S_OK);
    auto* config = query<IAudioProcessingObjectConfiguration>(object, IID_IAudioProcessingObjectConfiguration);
    TestStream stream(row.format);
    EXPECT_EQ(stream.lock(config), row.expected);
    // A refused lock must leave both values at 0, as the row without channels expects.
    EXPECT_EQ(impl(object)->sampleFormat(), row.sampleFormat);
    EXPECT_EQ(impl(object)->bytesPerSample(), row.bytesPerSample);
    // Follows from format 0 alone, so it also holds after a refused lock.
    EXPECT_EQ(impl(object)->passthroughOnly(), row.sampleFormat == 0);
    config->Release();
    // The accepted rows do not unlock first, so here the last Release meets an object that is
    // still locked.
    object->Release();
}

// An unsuitable format is normally no reason to refuse the lock: it succeeds with format 0. Two
// 16-bit channels need 2 x 2 = 4 bytes a frame, so a block alignment of 5 does not fit and the
// audio is passed through. Only the row without channels is refused.
INSTANTIATE_TEST_SUITE_P(
    Formats, LockTableTest,
    ::testing::Values(
        LockCase{"Float32", waveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32), S_OK, 1, 4},
        LockCase{"Pcm16Stereo", waveFormat(WAVE_FORMAT_PCM, 2, 48000, 16), S_OK, 2, 2},
        LockCase{"Pcm24Packed", waveFormat(WAVE_FORMAT_PCM, 2, 48000, 24), S_OK, 3, 3},
        LockCase{"Pcm32With24ValidBits", extensibleFormat(KSDATAFORMAT_SUBTYPE_PCM, 2, 32, 24), S_OK, 4, 4},
        LockCase{"ExtensibleFloat", extensibleFormat(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 32, 32), S_OK, 1, 4},
        LockCase{"ShortExtensible", extensibleFormat(KSDATAFORMAT_SUBTYPE_PCM, 2, 16, 16, 10), S_OK, 0, 2},
        LockCase{"EightBitPcm", waveFormat(WAVE_FORMAT_PCM, 2, 48000, 8), S_OK, 0, 1},
        LockCase{"BlockAlignFive", waveFormat(WAVE_FORMAT_PCM, 2, 48000, 16, 5), S_OK, 0, 2},
        LockCase{"NoChannels", waveFormat(WAVE_FORMAT_PCM, 0, 48000, 16, 4), APOERR_INVALID_CONNECTION_FORMAT, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApoSurfaceTest, LockRefusalsAndTheMethodsThatAnswerOnlyWhileLocked) {
    IAudioProcessingObject* object = create();
    ASSERT_EQ(object->Initialize(0, nullptr), S_OK);
    auto* config = query<IAudioProcessingObjectConfiguration>(object, IID_IAudioProcessingObjectConfiguration);
    // Starts at -1, so the 0 expected after the lock must have been written by GetLatency.
    HNSTIME latency = -1;
    UINT32 channels = 0;
    EXPECT_EQ(object->GetLatency(&latency), APOERR_ALREADY_UNLOCKED);
    // Before a lock this getter answers "not initialised" even though Initialize succeeded, while
    // GetLatency answers "already unlocked".
    EXPECT_EQ(object->GetInputChannelCount(&channels), APOERR_NOT_INITIALIZED);
    EXPECT_EQ(config->UnlockForProcess(), APOERR_ALREADY_UNLOCKED);

    TestStream stream(waveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32));
    APO_CONNECTION_DESCRIPTOR* two[] = {&stream.input, &stream.input};
    APO_CONNECTION_DESCRIPTOR* one[] = {&stream.output};
    EXPECT_EQ(config->LockForProcess(2, two, 1, one), APOERR_NUM_CONNECTIONS_INVALID);
    EXPECT_EQ(config->LockForProcess(1, nullptr, 1, one), APOERR_NUM_CONNECTIONS_INVALID);
    TestMediaType other(waveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32));
    // A copy of the good output that differs only in its format, 44100 against 48000, so the
    // refusal can come only from input and output not matching.
    APO_CONNECTION_DESCRIPTOR otherOutput = stream.output;
    otherOutput.pFormat = &other;
    APO_CONNECTION_DESCRIPTOR* differing[] = {&otherOutput};
    APO_CONNECTION_DESCRIPTOR* input[] = {&stream.input};
    EXPECT_EQ(config->LockForProcess(1, input, 1, differing), APOERR_INVALID_CONNECTION_FORMAT);
    // Half of the 480 put back below. The output's limit is too small for this stream, and it must
    // be restored before the lock that has to succeed.
    stream.output.u32MaxFrameCount = 240;
    EXPECT_EQ(stream.lock(config), APOERR_INVALID_OUTPUT_MAXFRAMECOUNT);
    stream.output.u32MaxFrameCount = 480;

    // Succeeds only if each refusal above left the object unlocked; otherwise the answer would be
    // APOERR_APO_LOCKED.
    ASSERT_EQ(stream.lock(config), S_OK);
    EXPECT_EQ(stream.lock(config), APOERR_APO_LOCKED);
    EXPECT_EQ(object->GetLatency(&latency), S_OK);
    EXPECT_EQ(latency, 0);
    EXPECT_EQ(object->GetInputChannelCount(&channels), S_OK);
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(object->IsInputFormatSupported(nullptr, nullptr, nullptr), E_POINTER);
    // The first argument is the format on the opposite side, so 48000 is refused here because the
    // other side runs at 44100.
    EXPECT_EQ(object->IsInputFormatSupported(&other, &stream.type, nullptr), APOERR_FORMAT_NOT_SUPPORTED);
    // The format itself equals the stream's; only the extra flag differs. With no opposite format
    // to compare against, the refusal below must come from that flag.
    TestMediaType compressed(waveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32), true);
    EXPECT_EQ(object->IsOutputFormatSupported(nullptr, &compressed, nullptr), APOERR_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(object->IsOutputFormatSupported(&stream.type, &stream.type, nullptr), S_OK);
    EXPECT_EQ(config->UnlockForProcess(), S_OK);
    EXPECT_EQ(config->UnlockForProcess(), APOERR_ALREADY_UNLOCKED);
    config->Release();
    object->Release();
}

TEST_F(ApoSurfaceTest, TheRealTimeEntryPassesUnsupportedAudioAndRefusesOddBuffers) {
    IAudioProcessingObject* object = create();
    ASSERT_EQ(object->Initialize(0, nullptr), S_OK);
    auto* config = query<IAudioProcessingObjectConfiguration>(object, IID_IAudioProcessingObjectConfiguration);
    auto* rt = query<IAudioProcessingObjectRT>(object, IID_IAudioProcessingObjectRT);
    TestStream stream(waveFormat(WAVE_FORMAT_PCM, 2, 48000, 8));  // passthrough
    ASSERT_EQ(stream.lock(config), S_OK);
    // A frame of 8-bit stereo takes 2 bytes, so 480 frames fill the 960 bytes exactly. The output
    // starts with a filler value, so equality later proves that a copy was made.
    std::vector<std::uint8_t> in(960), out(960, 0xEE);
    // The values wrap at 256: index 37 gives 259, stored as 3. A varied pattern reveals shifted or
    // repeated bytes that a constant would hide.
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 7);
    auto result = stream.process(rt, in.data(), out.data(), 480);
    EXPECT_EQ(result.u32BufferFlags, BUFFER_VALID);
    EXPECT_EQ(result.u32ValidFrameCount, 480u);
    EXPECT_EQ(out, in);
    // The input still holds the pattern, so zeros in the output can come only from the silent
    // flag.
    result = stream.process(rt, in.data(), out.data(), 480, BUFFER_SILENT);
    EXPECT_EQ(result.u32BufferFlags, BUFFER_SILENT);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));
    // A 481st frame would lie past the end of both buffers, so the call has to refuse before it
    // copies.
    result = stream.process(rt, in.data(), out.data(), 481);  // above the most frames
    EXPECT_EQ(result.u32BufferFlags, BUFFER_INVALID);
    EXPECT_EQ(result.u32ValidFrameCount, 0u);
    result = stream.process(rt, nullptr, out.data(), 480);  // valid without a buffer
    EXPECT_EQ(result.u32BufferFlags, BUFFER_INVALID);
    result = stream.process(rt, in.data(), out.data(), 480, BUFFER_INVALID);
    EXPECT_EQ(result.u32BufferFlags, BUFFER_INVALID);
    // Input and output frames map one to one.
    EXPECT_EQ(rt->CalcInputFrames(480), 480u);
    EXPECT_EQ(rt->CalcOutputFrames(480), 480u);
    rt->APOProcess(0, nullptr, 0, nullptr);  // no connections: nothing touched
    rt->Release();
    config->Release();
    object->Release();
}

// Discovery: the slots each class reads, how their values are compared and what switches effects
// off. The record's collection lists the capture endpoint first, so the render endpoint is found
// only through its own slots.
enum class SlotText { Own, OwnLowerCase, OwnInAList, Another };
enum class Disable { None, DwordOne, DwordTwo, String };
struct DiscoveryCase {
    const char* name;
    CLSID clsid;
    // The slot that receives the class text. In the rows that succeed, the endpoint class is found
    // in 2, 7 and 15, the stream class in 5 and the mode class in 6.
    int slot;
    std::uint32_t type;
    SlotText text;
    Disable disable;
    // Stands for two results at once: the render endpoint's id together with a mapped file, or an
    // empty id and no mapping.
    bool found;
};

class DiscoveryTableTest : public ApoSurfaceTest, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(DiscoveryTableTest, FindsTheEndpointOnlyThroughItsOwnSlots) {
    const auto& row = GetParam();
    std::string own = guidToString(row.clsid);
    // Class texts must match whatever their letter case.
    if (row.text == SlotText::OwnLowerCase)
        std::transform(own.begin(), own.end(), own.begin(), [](unsigned char c) { return std::tolower(c); });
    // The list puts another class first, so a reader that stops at the first entry would miss the
    // object's own.
    const std::vector<std::string> classes = row.text == SlotText::OwnInAList ? std::vector<std::string>{kGainEffectText, own}
                                             : row.text == SlotText::Another  ? std::vector<std::string>{kGainEffectText}
                                                                              : std::vector<std::string>{own};
    placeSlot(renderId(), row.slot, row.type, classes);
    if (row.disable != Disable::None) {
        auto key = openRegistryKey(RegistryHive::LocalMachine, endpoint(renderId()).fxPropertiesKey(), KEY_SET_VALUE);
        ASSERT_TRUE(key);
        // The text row gets 1 here as well but does not use it; it stores the string "1" instead.
        const std::uint32_t word = row.disable == Disable::DwordTwo ? 2 : 1;
        std::vector<std::uint8_t> bytes(4);
        std::memcpy(bytes.data(), &word, 4);
        const std::string name(tallomir::windows::disableSysFxPropertyName());
        // The same name with two value types: the double-word switches effects off, while text
        // under that name must be ignored.
        ASSERT_TRUE(row.disable == Disable::String ? setRegistryValue(*key, name, REG_SZ, registryStringBytes("1"))
                                                   : setRegistryValue(*key, name, REG_DWORD, bytes));
    }
    // Made for each row, so a result without a mapping comes from discovery and not from an absent
    // file.
    createRuntimeFile(renderId());
    IAudioProcessingObject* object = create(row.clsid);
    IMMDeviceCollection* devices = createAudioDeviceCollection({endpoint(captureId()), endpoint(renderId())});
    auto r = record(row.clsid, devices, AUDIO_SIGNALPROCESSINGMODE_DEFAULT);
    ASSERT_EQ(object->Initialize(sizeof r, reinterpret_cast<std::uint8_t*>(&r)), S_OK);
    EXPECT_EQ(impl(object)->endpointId(), row.found ? renderId() : std::string());
    EXPECT_EQ(impl(object)->runtimeMapped(), row.found);
    devices->Release();
    object->Release();
}

// The rows that ignore a slot place a class's own text where that class does not look, for
// instance the stream class in slot 7, which does work for the endpoint class. The match must
// therefore depend on the slot as well as on the text.
INSTANTIATE_TEST_SUITE_P(
    Slots, DiscoveryTableTest,
    ::testing::Values(
        DiscoveryCase{"EndpointClassInSlot7", kEndpoint, 7, REG_SZ, SlotText::Own, Disable::None, true},
        DiscoveryCase{"EndpointClassInSlot2LowerCase", kEndpoint, 2, REG_SZ, SlotText::OwnLowerCase, Disable::None, true},
        DiscoveryCase{"EndpointClassInAListInSlot15", kEndpoint, 15, REG_MULTI_SZ, SlotText::OwnInAList, Disable::None,
                      true},
        DiscoveryCase{"EndpointClassAsExpandableString", kEndpoint, 7, REG_EXPAND_SZ, SlotText::Own, Disable::None, true},
        DiscoveryCase{"AnotherClassInTheSlot", kEndpoint, 7, REG_SZ, SlotText::Another, Disable::None, false},
        DiscoveryCase{"EffectsSwitchedOff", kEndpoint, 7, REG_SZ, SlotText::Own, Disable::DwordOne, false},
        // One reader decides "switched off" for every program: a 4-byte double-word other than 0.
        DiscoveryCase{"EffectsSwitchedOffWithTwo", kEndpoint, 7, REG_SZ, SlotText::Own, Disable::DwordTwo, false},
        DiscoveryCase{"SwitchStoredAsText", kEndpoint, 7, REG_SZ, SlotText::Own, Disable::String, true},
        DiscoveryCase{"StreamClassIgnoresTheEndpointSlot", kStream, 7, REG_SZ, SlotText::Own, Disable::None, false},
        DiscoveryCase{"StreamClassIgnoresTheModeList", kStream, 14, REG_MULTI_SZ, SlotText::Own, Disable::None, false},
        DiscoveryCase{"StreamClassInSlot5", kStream, 5, REG_SZ, SlotText::Own, Disable::None, true},
        DiscoveryCase{"ModeClassInSlot6", kMode, 6, REG_SZ, SlotText::Own, Disable::None, true},
        DiscoveryCase{"ModeClassIgnoresThePreMixSlot", kMode, 1, REG_SZ, SlotText::Own, Disable::None, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The runtime file's size and header decide whether the found endpoint's file is mapped.
TEST_F(ApoSurfaceTest, OnlyARuntimeFileWithALayoutAndAValidHeaderIsMapped) {
    placeSlot(renderId(), 7, REG_SZ, {kEndpointEffectText});
    struct FileCase {
        std::uint64_t bytes;
        std::uint32_t version;
        bool mapped;
    };
    // The first three rows pin both limits: 13503 bytes fail and 13504 pass, version 49 fails and
    // 50 passes. The last row shows that a larger file with version 50 is mapped too.
    for (const FileCase file : {FileCase{13503, 50, false}, FileCase{13504, 49, false}, FileCase{13504, 50, true},
                                FileCase{14895, 50, true}}) {
        // A shorter layout as an older main program wrote it: zeros under the tag and version.
        const auto path = tallomir::windows::runtimeControlFilePath(renderId());
        // Each round begins with a new file, so neither size nor header carries over from the
        // round before.
        std::filesystem::remove(path);
        ASSERT_TRUE(createSharedRuntimeFile(path, file.bytes));
        {
            // The inner scope closes this view and file before the object opens the file itself.
            auto opened = openSharedFile(path, MapAccess::ReadWrite);
            ASSERT_TRUE(opened);
            auto view = opened->map(MapAccess::ReadWrite);
            ASSERT_TRUE(view);
            const std::uint32_t header[2] = {0x51455254u, file.version};  // "TREQ"
            // The tag fills bytes 0 to 3 and the version bytes 4 to 7.
            std::memcpy(view->data(), header, sizeof header);
        }
        IAudioProcessingObject* object = create();
        IMMDeviceCollection* devices = createAudioDeviceCollection({endpoint(renderId())});
        auto r = record(kEndpoint, devices, AUDIO_SIGNALPROCESSINGMODE_DEFAULT);
        ASSERT_EQ(object->Initialize(sizeof r, reinterpret_cast<std::uint8_t*>(&r)), S_OK);
        // Expected in each round: finding the endpoint does not depend on whether its file can be
        // mapped.
        EXPECT_EQ(impl(object)->endpointId(), renderId());
        EXPECT_EQ(impl(object)->runtimeMapped(), file.mapped) << file.bytes << " bytes, version " << file.version;
        devices->Release();
        object->Release();
    }
}

// While locked, the workers map the head pose and the endpoint's prepared-audio channel once the
// main program has made them; unlocking lets the channel go.
TEST_F(ApoSurfaceTest, LockedWorkersMapTheHeadPoseAndThePreparedAudioChannel) {
    placeSlot(renderId(), 7, REG_SZ, {kEndpointEffectText});
    createRuntimeFile(renderId());
    IAudioProcessingObject* object = create();
    IMMDeviceCollection* devices = createAudioDeviceCollection({endpoint(renderId())});
    auto r = record(kEndpoint, devices, AUDIO_SIGNALPROCESSINGMODE_DEFAULT);
    ASSERT_EQ(object->Initialize(sizeof r, reinterpret_cast<std::uint8_t*>(&r)), S_OK);
    // The collection can go before the lock, because it is needed only during Initialize.
    devices->Release();
    auto* config = query<IAudioProcessingObjectConfiguration>(object, IID_IAudioProcessingObjectConfiguration);
    TestStream stream(waveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32));
    ASSERT_EQ(stream.lock(config), S_OK);
    // Borrowed from the object: the pointer is read again after unlocking but must not be used
    // after the last Release.
    const auto* files = impl(object)->lightUpdateFiles();
    ASSERT_NE(files, nullptr);

    const auto dataRoot = tallomir::windows::machineDataDirectory();
    // Made only after the lock, so the workers have to notice files that appear while they are
    // already running.
    auto headPose = createFeedFile(tallomir::windows::headPoseFilePath(dataRoot), 96, "HEADPOS1");
    auto channel = createFeedFile(tallomir::windows::preparedAudioChannelPath(dataRoot, renderId()),
                                  tallomir::windows::kPreparedAudioChannelBytes, "PREPAUD1");
    const std::uint32_t version = tallomir::windows::kPreparedAudioChannelVersion;
    // The version follows the eight characters of the tag, hence offset 8.
    std::memcpy(channel.data() + 8, &version, 4);
    // The workers map the files in their own time, so the case waits for both pointers and does
    // not check just once.
    EXPECT_TRUE(waitForWorker([&] { return files->headPose() != nullptr && files->channel() != nullptr; }));

    EXPECT_EQ(config->UnlockForProcess(), S_OK);
    // Checked without waiting, so the channel must already be released when UnlockForProcess
    // returns. The head pose mapping outlives the lock.
    EXPECT_EQ(files->channel(), nullptr);
    EXPECT_NE(files->headPose(), nullptr);
    config->Release();
    object->Release();
}

}  // namespace
