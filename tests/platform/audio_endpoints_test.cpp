#include "platform/audio_endpoints.hpp"

#include "audio_sandbox.hpp"
#include "endpoint_events.hpp"
#include "platform/faults.hpp"
#include "platform/files.hpp"
#include "platform/registry.hpp"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>

namespace {

using namespace platform;

// Scripted registry faults, on from failThirdWrite until this goes. Made before the watcher's
// thread starts and gone after it ends: the environment is not changed while another thread reads
// it. The script touches only writes to one endpoint.
class ScriptedFaults {
public:
    ScriptedFaults() = default;
    ~ScriptedFaults() { setEnvironmentVariable(kScriptedFaultsVariable, std::nullopt); }
    ScriptedFaults(const ScriptedFaults&) = delete;
    ScriptedFaults& operator=(const ScriptedFaults&) = delete;

    // The third write to the keys of the endpoint whose id ends in `idTail` fails; false when the
    // script could not be written (faults then stay off).
    bool failThirdWrite(const std::filesystem::path& root, const std::string& idTail) {
        const nlohmann::json script = {{"faults",
                                        {{{"operation", "registry-write"},
                                          {"path", "HKLM\\*" + idTail + "*"},
                                          {"skip", 2},
                                          {"count", 1},
                                          {"error", ERROR_ACCESS_DENIED}}}}};
        if (!replaceFileAtomically(root / "faults.json", script.dump())) return false;
        setEnvironmentVariable(kScriptedFaultsVariable, "1");
        return true;
    }
};

class AudioEndpointsTest : public AudioSandboxTest {
protected:
    void SetUp() override {
        AudioSandboxTest::SetUp();
        setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    }
};

TEST_F(AudioEndpointsTest, EnumeratesByDirectionAndStateWithPropertiesAndDefaults) {
    auto render = enumerateAudioEndpoints(eRender, DEVICE_STATE_ACTIVE).value();
    ASSERT_EQ(render.size(), 2u);
    EXPECT_EQ(render[0].id(), renderId());
    EXPECT_EQ(enumerateAudioEndpoints(eAll, DEVICE_STATEMASK_ALL)->size(), 4u);
    EXPECT_EQ(render[0].openPropertyStore()->text(PKEY_Device_FriendlyName), "Speakers (Sandbox 1)");
    EXPECT_FALSE(render[0].openPropertyStore()->value(PKEY_Device_DeviceDesc));  // an empty property

    // The first active endpoint is the default until the policy names one; console and
    // multimedia are one default, communications its own.
    EXPECT_EQ(defaultAudioEndpoint(eRender, eMultimedia)->id(), renderId());
    ASSERT_TRUE(setDefaultAudioEndpoint(secondRenderId(), eConsole));
    EXPECT_EQ(defaultAudioEndpoint(eRender, eMultimedia)->id(), secondRenderId());
    EXPECT_EQ(defaultAudioEndpoint(eRender, eCommunications)->id(), renderId());
    ASSERT_TRUE(setAudioEndpointState(secondRenderId(), DEVICE_STATE_DISABLED));
    EXPECT_EQ(enumerateAudioEndpoints(eRender, DEVICE_STATE_ACTIVE)->size(), 1u);
    EXPECT_EQ(enumerateAudioEndpoints(eRender, DEVICE_STATE_DISABLED)->at(0).id(), secondRenderId());
    EXPECT_EQ(defaultAudioEndpoint(eRender, eConsole)->id(), renderId());  // a disabled default falls back

    EXPECT_EQ(AudioEndpoint::find("{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}").code(), ERROR_NOT_FOUND);
    EXPECT_EQ(AudioEndpoint::find("not an id").code(), ERROR_NOT_FOUND);

    EXPECT_EQ(endpointPolicy(renderId()).volume, 1.0f);
    ASSERT_TRUE(setEndpointVolume(renderId(), 0.25f));
    ASSERT_TRUE(setEndpointMute(renderId(), true));
    EXPECT_EQ(endpointPolicy(renderId()).volume, 0.25f);
    EXPECT_TRUE(endpointPolicy(renderId()).mute);
    EXPECT_EQ(setEndpointVolume(renderId(), 1.5f).code, ERROR_INVALID_PARAMETER);

    // A user may look but not change the endpoints.
    setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "user");
    EXPECT_EQ(enumerateAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE)->size(), 2u);
    EXPECT_EQ(setAudioEndpointState(renderId(), DEVICE_STATE_DISABLED).code, ERROR_ACCESS_DENIED);
}

TEST_F(AudioEndpointsTest, NotificationsAsATable) {
    const std::string added = "{0.0.0.00000000}.{6c1e3f2a-0b5d-4e7a-9a10-5a0d000000aa}";
    // The capture endpoints take turns as the communications default: the change reported last.
    const std::string markers[] = {sandbox_->endpoints()[3].id, captureId()};
    EndpointEvents client;
    auto watch = EndpointNotifications::start(client);
    ASSERT_TRUE(watch);

    struct Row {
        const char* change;
        std::function<Status()> apply;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"add",
         [&] {
             NewEndpoint endpoint{"{6c1e3f2a-0b5d-4e7a-9a10-5a0d000000aa}", eRender, "USB Speakers"};
             auto result = addAudioEndpoint(endpoint);
             return result ? Status::success() : result.status();
         },
         {"added " + added}},
        {"disable", [&] { return setAudioEndpointState(added, DEVICE_STATE_DISABLED); }, {"state " + added + " 2"}},
        {"default change",
         [&] { return setDefaultAudioEndpoint(secondRenderId(), eConsole); },
         {"default 0 0 " + secondRenderId(), "default 0 1 " + secondRenderId()}},
        {"rename",
         [&] { return setEndpointProperty(renderId(), PKEY_Device_FriendlyName, REG_SZ, registryStringBytes("Desk")); },
         {"property " + renderId() + " " + PKEY_Device_FriendlyName}},
        {"other property",
         [&] {
             return setEndpointProperty(renderId(), PKEY_Device_DeviceDesc, REG_SZ, registryStringBytes("Speakers"));
         },
         {}},
        {"volume", [&] { return setEndpointVolume(renderId(), 0.5f); }, {}},
        {"remove", [&] { return removeAudioEndpoint(added); }, {"removed " + added}},
    };
    std::size_t turn = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.change);
        ASSERT_TRUE(row.apply());
        // A counted change after each row shows that everything before it has been reported.
        const auto& marker = markers[turn++ % 2];
        ASSERT_TRUE(setDefaultAudioEndpoint(marker, eCommunications));
        EXPECT_EQ(client.takeUntil("default 1 2 " + marker), row.expected);
    }
}

// An addition is one change too: with any third write to the new endpoint's keys scripted to
// fail, an addition made of several writes stops where a slow adder under load paused (the
// endpoint there, its name and properties not yet), the watcher reports it nameless and its name
// later. The watcher reports exactly one addition, of the whole endpoint: its name, format,
// effect slots key, backing and the values it was given.
TEST_F(AudioEndpointsTest, AdditionIsOneChangeReportedOnce) {
    const std::string added = "{0.0.0.00000000}.{6c1e3f2a-0b5d-4e7a-9a10-5a0d000000ac}";
    ScriptedFaults faults;
    ASSERT_TRUE(faults.failThirdWrite(root(), "5a0d000000ac"));
    EndpointEvents client;
    auto watch = EndpointNotifications::start(client);
    ASSERT_TRUE(watch);

    NewEndpoint endpoint{"{6c1e3f2a-0b5d-4e7a-9a10-5a0d000000ac}", eRender, "USB Headset"};
    endpoint.sampleRate = 44100;
    endpoint.backing = "pipewire";
    endpoint.values = {{"PipeWireNode", {REG_SZ, registryStringBytes("usb-headset")}}};
    endpoint.properties = {{PKEY_Device_EnumeratorName, {REG_SZ, registryStringBytes("USB")}}};
    const auto result = addAudioEndpoint(endpoint);
    ASSERT_TRUE(result) << result.status().message;

    const std::string marker = sandbox_->endpoints()[3].id;
    ASSERT_TRUE(setDefaultAudioEndpoint(marker, eCommunications));
    EXPECT_EQ(client.takeUntil("default 1 2 " + marker), std::vector<std::string>{"added " + added});

    const auto store = result->openPropertyStore().value();
    EXPECT_EQ(store.text(PKEY_Device_FriendlyName), "USB Headset");
    EXPECT_EQ(store.text(PKEY_Device_EnumeratorName), "USB");
    EXPECT_EQ(endpointMixFormat(*result).Format.nSamplesPerSec, 44100u);
    EXPECT_EQ(result->state().value(), DEVICE_STATE_ACTIVE);
    EXPECT_EQ(endpointPolicy(added).backing, "pipewire");
    auto key = openRegistryKey(RegistryHive::LocalMachine, result->registryKey(), KEY_QUERY_VALUE);
    ASSERT_TRUE(key);
    std::uint32_t type = 0, size = 0;
    EXPECT_TRUE(queryRegistryValue(*key, "PipeWireNode", type, nullptr, size));
    EXPECT_TRUE(openRegistryKey(RegistryHive::LocalMachine, result->fxPropertiesKey(), KEY_READ));
}

// A removal is one change, whatever moment the watcher reads at: any third write to the
// endpoint's keys is scripted to fail, which stops a removal made of several writes just where a
// slow remover under load paused (property store gone, endpoint still there) while the watcher
// read and reported a rename first. The watcher reports exactly one removal.
TEST_F(AudioEndpointsTest, RemovalIsOneChangeReportedOnce) {
    const std::string added = "{0.0.0.00000000}.{6c1e3f2a-0b5d-4e7a-9a10-5a0d000000ab}";
    NewEndpoint endpoint{"{6c1e3f2a-0b5d-4e7a-9a10-5a0d000000ab}", eRender, "USB Headset"};
    ASSERT_TRUE(addAudioEndpoint(endpoint));
    ASSERT_TRUE(setEndpointProperty(added, PKEY_Device_DeviceDesc, REG_SZ, registryStringBytes("Headset")));
    ScriptedFaults faults;
    ASSERT_TRUE(faults.failThirdWrite(root(), "5a0d000000ab"));
    EndpointEvents client;
    auto watch = EndpointNotifications::start(client);
    ASSERT_TRUE(watch);

    const Status removed = removeAudioEndpoint(added);
    EXPECT_TRUE(removed);
    EXPECT_EQ(AudioEndpoint::find(added).code(), ERROR_NOT_FOUND);

    // A counted change after it shows that everything before it has been reported.
    const std::string marker = sandbox_->endpoints()[3].id;
    ASSERT_TRUE(setDefaultAudioEndpoint(marker, eCommunications));
    EXPECT_EQ(client.takeUntil("default 1 2 " + marker), std::vector<std::string>{"removed " + added});
}

}  // namespace
