#include "platform/com/audio_processing.hpp"
#include "platform/com/runtime.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/modules.hpp"
#include "temporary_root.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

using namespace platform;
using namespace platform::com;

constexpr CLSID kGainEffectClass{0x7A3B5C10, 0x2D4E, 0x4F60, {0x8A, 0x91, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x01}};

TEST(Guids, TextFormRoundTrips) {
    EXPECT_EQ(guidToString(IID_IAudioProcessingObject), "{FD7F2B29-24D0-4B5C-B177-592C39F9CA10}");
    EXPECT_EQ(guidToString(IID_IClassFactory), "{00000001-0000-0000-C000-000000000046}");
    EXPECT_EQ(parseGuid("{fd7f2b29-24d0-4b5c-b177-592c39f9ca10}"), IID_IAudioProcessingObject);
    for (const char* bad : {"FD7F2B29-24D0-4B5C-B177-592C39F9CA10", "{FD7F2B29-24D0-4B5C-B177-592C39F9CA1}",
                            "{FD7F2B29-24D0-4B5C+B177-592C39F9CA10}", "{GD7F2B29-24D0-4B5C-B177-592C39F9CA10}"})
        EXPECT_FALSE(parseGuid(bad).has_value()) << bad;
}

TEST(Guids, NewGuidsAreRandomVersionFourAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const GUID guid = createGuid();
        EXPECT_EQ(guid.data3 >> 12, 4);
        EXPECT_EQ(guid.data4[0] >> 6, 2);
        EXPECT_EQ(parseGuid(guidToString(guid)), guid);
        seen.insert(guidToString(guid));
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Apartments, FirstRepeatAndOtherModelTable) {
    std::thread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);  // left: a new model
        CoUninitialize();
    }).join();
    std::thread([] {  // apartments are per thread
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        CoUninitialize();
    })
        .join();
    void* object = nullptr;
    std::thread([&] {
        EXPECT_EQ(CoCreateInstance(kGainEffectClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
                  CO_E_NOTINITIALIZED);
    }).join();
}

class ComTest : public TemporaryRootTest {
protected:
    void SetUp() override {
        TemporaryRootTest::SetUp();
        savedToken_ = environmentVariable("ZEMB_PLATFORM_TOKEN");
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    }
    void TearDown() override {
        CoFreeUnusedLibraries();
        CoUninitialize();
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", savedToken_);
        TemporaryRootTest::TearDown();
    }
    std::optional<std::string> savedToken_;
};

TEST_F(ComTest, CreatesTheGainEffectThroughTheRegistry) {
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(kGainEffectClass, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioProcessingObjectRT, &object),
              REGDB_E_CLASSNOTREG);
    ASSERT_TRUE(registerInprocServer(kGainEffectClass, GAIN_EFFECT_LIBRARY));
    ASSERT_EQ(CoCreateInstance(kGainEffectClass, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioProcessingObjectRT, &object),
              S_OK);
    auto* effect = static_cast<IAudioProcessingObjectRT*>(object);

    float input[4] = {1.0f, -0.5f, 0.25f, 2.0f};
    float output[4] = {};
    APO_CONNECTION_PROPERTY in{reinterpret_cast<std::uintptr_t>(input), 4, BUFFER_VALID,
                               APO_CONNECTION_PROPERTY_SIGNATURE};
    APO_CONNECTION_PROPERTY out{reinterpret_cast<std::uintptr_t>(output), 0, BUFFER_INVALID,
                                APO_CONNECTION_PROPERTY_SIGNATURE};
    APO_CONNECTION_PROPERTY* inputs[] = {&in};
    APO_CONNECTION_PROPERTY* outputs[] = {&out};
    effect->APOProcess(1, inputs, 1, outputs);
    EXPECT_EQ(out.u32ValidFrameCount, 4u);
    EXPECT_EQ(output[0], 0.5f);
    EXPECT_EQ(output[1], -0.25f);
    EXPECT_EQ(output[3], 1.0f);

    void* other = nullptr;
    EXPECT_EQ(effect->QueryInterface(IID_IAudioDeviceModulesClient, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(
        CoCreateInstance(kGainEffectClass, static_cast<IUnknown*>(effect), CLSCTX_INPROC_SERVER, IID_IUnknown, &other),
        CLASS_E_NOAGGREGATION);
    EXPECT_EQ(effect->Release(), 0u);
}

TEST_F(ComTest, LoadingFailuresBecomeHresults) {
    const CLSID missing{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    ASSERT_TRUE(registerInprocServer(missing, folder() / "Missing.dll"));
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(missing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              hresultFromWin32(ERROR_MOD_NOT_FOUND));
    ASSERT_TRUE(replaceFileAtomically(folder() / "NotALibrary.dll", "text"));
    ASSERT_TRUE(registerInprocServer(missing, folder() / "NotALibrary.dll"));
    EXPECT_EQ(CoCreateInstance(missing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              hresultFromWin32(ERROR_BAD_EXE_FORMAT));
    ASSERT_TRUE(registerInprocServer(missing, GAIN_EFFECT_LIBRARY));  // a library without that class
    EXPECT_EQ(CoCreateInstance(missing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
}

TEST(Modules, VersionNoteAndTokenOfABuiltLibrary) {
    auto bytes = readFile(GAIN_EFFECT_LIBRARY).value();
    const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(parseVersionNote(data), "T.0.5");
    EXPECT_FALSE(parseVersionNote(data.first(63)).has_value());
    auto damaged = bytes;
    damaged[5] = 2;  // big-endian
    EXPECT_FALSE(parseVersionNote(std::span(reinterpret_cast<const std::uint8_t*>(damaged.data()), damaged.size())));

    auto token = moduleToken(GAIN_EFFECT_LIBRARY).value();
    EXPECT_EQ(token.text, "T.0.5");
    EXPECT_EQ(token.size, bytes.size());
    EXPECT_EQ(token.writeTime, lastWriteFileTime(GAIN_EFFECT_LIBRARY).value());

    auto module = loadModule(GAIN_EFFECT_LIBRARY).value();
    void* entry = module.symbol("DllGetClassObject");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(modulePathOfAddress(entry).value(), std::filesystem::canonical(GAIN_EFFECT_LIBRARY));
    EXPECT_EQ(module.symbol("NoSuchExport"), nullptr);
    EXPECT_EQ(loadModule("/nonexistent/x.dll").code(), ERROR_MOD_NOT_FOUND);
}

}  // namespace
