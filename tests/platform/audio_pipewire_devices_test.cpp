#include "platform/audio_pipewire_devices.hpp"

#include "platform/machine_setup.hpp"
#include "platform/other_processes.hpp"
#include "platform/process.hpp"
#include "platform/services.hpp"

#include "audio_sandbox.hpp"
#include "endpoint_events.hpp"
#include "private_pipewire.hpp"

#include <condition_variable>
#include <mutex>

namespace audio_pipewire_devices_cases {

using namespace platform;

class PipeWireDevicesTest : public AudioSandboxTest {
protected:
    void TearDown() override {
        notifications_.reset();
        engine_.reset();
        follower_.reset();
        pipewire_.reset();
        AudioSandboxTest::TearDown();
    }

    // Runs one of PipeWire's tools against the private daemon (this process points at it).
    static void runTool(const std::string& tool, std::vector<std::string> arguments) {
        std::filesystem::path program;
        for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"})
            if (std::filesystem::exists(std::filesystem::path(folder) / tool)) program = std::filesystem::path(folder) / tool;
        ASSERT_FALSE(program.empty()) << tool;
        auto child = spawnProcess({.program = program, .arguments = std::move(arguments)});
        ASSERT_TRUE(child) << child.status().message;
        auto ended = child->waitForExit();
        ASSERT_TRUE(ended);
        ASSERT_EQ(ended->exitCode, 0) << tool;
    }

    // A device plugged in: a sink of its own, as a USB headphone's node.
    static void plugIn(const std::string& name, const std::string& description) {
        runTool("pw-cli", {"create-node", "adapter",
                           "{ factory.name = support.null-audio-sink node.name = " + name + " node.description = \"" +
                               description +
                               "\" media.class = Audio/Sink audio.position = [ FL FR ] object.linger = true "
                               "device.form-factor = headphone device.bus = usb }"});
    }
    static void pullOut(const std::string& name) { runTool("pw-cli", {"destroy", name}); }
    static void chooseDefaultSink(const std::string& name) {
        runTool("pw-metadata", {"-n", "default", "0", "default.audio.sink", "{ \"name\": \"" + name + "\" }"});
    }

    static std::string renderEndpointOf(const std::string& node) {
        return "{0.0.0.00000000}." + pipeWireEndpointGuid(PipeWireNode{node, node, eRender});
    }
    static std::vector<std::string> activeIds(EDataFlow flow) {
        std::vector<std::string> ids;
        const auto endpoints = enumerateAudioEndpoints(flow, DEVICE_STATE_ACTIVE);
        EXPECT_TRUE(endpoints);
        if (endpoints)
            for (const auto& endpoint : *endpoints) ids.push_back(endpoint.id());
        return ids;
    }
    static bool listed(const std::string& id, EDataFlow flow = eRender) {
        const auto ids = activeIds(flow);
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }

    void listen() {
        auto started = EndpointNotifications::start(heard_);
        ASSERT_TRUE(started) << started.status().message;
        notifications_ = std::move(*started);
    }

    std::unique_ptr<PrivatePipeWire> pipewire_ = std::make_unique<PrivatePipeWire>();
    std::unique_ptr<PipeWireDeviceFollower> follower_;
    EndpointEvents heard_;
    std::unique_ptr<EndpointNotifications> notifications_;
};

TEST(PipeWireDeviceDescription, FormFactorAndEnumeratorFromTheNodesProperties) {
    struct Case {
        const char* name;
        EDataFlow flow;
        std::map<std::string, std::string> properties;
        std::uint32_t formFactor;
        const char* enumerator;
    };
    const Case cases[] = {
        {"bluez_output.00_1B_66.1", eRender, {{"device.api", "bluez5"}, {"device.form-factor", "headphone"}},
         Headphones, "BTHENUM"},
        {"bluez_input.00_1B_66.0", eCapture, {{"device.bus", "bluetooth"}, {"device.form-factor", "headset"}}, Headset,
         "BTHENUM"},
        {"alsa_output.usb-Focusrite.analog-stereo", eRender, {{"device.bus", "usb"}}, Speakers, "USB"},
        {"alsa_input.usb-Cam.mono", eCapture, {{"device.bus", "usb"}, {"device.form-factor", "webcam"}}, Microphone,
         "USB"},
        {"alsa_output.pci-0000_00_1f.3.hdmi-stereo", eRender, {{"device.api", "alsa"}, {"device.bus", "pci"}},
         DigitalAudioDisplayDevice, "HDAUDIO"},
        {"alsa_output.pci-0000_00_1f.3.iec958-stereo", eRender, {{"device.bus", "pci"}}, SPDIF, "HDAUDIO"},
        {"alsa_input.pci-0000_00_1f.3.analog-stereo", eCapture, {{"device.form-factor", "internal"}}, Microphone, "SWD"},
        {"alsa_output.pci.analog-stereo", eRender, {{"device.bus", "pci"}, {"device.icon-name", "audio-headset-analog"}},
         Headset, "HDAUDIO"},
        {"zemb-test-null", eRender, {}, UnknownFormFactor, "SWD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto device = describePipeWireNode(PipeWireNode{c.name, c.name, c.flow}, c.properties);
        EXPECT_EQ(device.formFactor, c.formFactor);
        EXPECT_EQ(device.enumerator, c.enumerator);
    }
}

// The endpoint builder service (zplat dev follow, as LocalSystem) follows a device plugged in,
// out and in again while another process listens for endpoint notifications: it appears with
// its name and form factor, leaves the active list as not present, and comes back under the
// same id. A builder that crashes is started again by its service's recovery and still follows.
TEST_F(PipeWireDevicesTest, ADevicePluggedInAndOutAppearsAndDisappearsUnderOneId) {
    pipewire_->start();
    if (IsSkipped() || HasFatalFailure()) return;
    MachineSetup machine;
    machine.endpointBuilderProgram = ZPLAT_PROGRAM;
    auto setUp = setUpMachine(machine);
    ASSERT_TRUE(setUp) << setUp.status().message;
    ASSERT_TRUE(setUp->pipeWire);
    ASSERT_TRUE(startService("AudioEndpointBuilder"));
    listen();

    const std::string plug = renderEndpointOf("zemb-test-plug");
    plugIn("zemb-test-plug", "USB Headphones");
    ASSERT_TRUE(heard_.hear("added " + plug));
    EXPECT_TRUE(listed(plug));
    // The endpoint is heard whole: its properties came in the same change.
    const auto store = endpoint(plug).openPropertyStore().value();
    EXPECT_EQ(store.text(PKEY_Device_FriendlyName), "USB Headphones");
    EXPECT_EQ(store.text(PKEY_Device_EnumeratorName), "USB");
    const auto formFactor = store.value(PKEY_AudioEndpoint_FormFactor);
    ASSERT_TRUE(formFactor);
    EXPECT_EQ(formFactor->bytes, (std::vector<std::uint8_t>{Headphones, 0, 0, 0}));
    EXPECT_EQ(endpointPolicy(plug).backing, "pipewire");

    pullOut("zemb-test-plug");
    ASSERT_TRUE(heard_.hear("state " + plug + " " + std::to_string(DEVICE_STATE_NOTPRESENT)));
    EXPECT_FALSE(listed(plug));

    // The builder crashes; its recovery starts it again at the next look at the services.
    const auto builder = queryServiceStatus("AudioEndpointBuilder").value().processId;
    ASSERT_NE(builder, 0u);
    ASSERT_TRUE(terminateProcess(builder));
    auto gone = ProcessWaiter::open(builder);
    if (gone) gone->waitForExit(10'000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::uint32_t restarted = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        auto status = queryServiceStatus("AudioEndpointBuilder");
        if (status && status->currentState == SERVICE_RUNNING && status->processId != 0) {
            restarted = status->processId;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the recovery delay is on the clock
    }
    ASSERT_NE(restarted, 0u);
    EXPECT_NE(restarted, builder);

    plugIn("zemb-test-plug", "USB Headphones");
    ASSERT_TRUE(heard_.hear("state " + plug + " " + std::to_string(DEVICE_STATE_ACTIVE)));
    EXPECT_TRUE(listed(plug));
}

// The session manager's default sink is the default endpoint; the endpoint's own virtual sink as
// the default (after Apply) still means that endpoint.
TEST_F(PipeWireDevicesTest, TheSessionManagersDefaultSinkIsTheDefaultEndpoint) {
    pipewire_->start();
    if (IsSkipped() || HasFatalFailure()) return;
    plugIn("zemb-test-plug", "USB Headphones");
    auto follower = PipeWireDeviceFollower::start();
    ASSERT_TRUE(follower) << follower.status().message;
    follower_ = std::move(*follower);
    for (ERole role : {eConsole, eCommunications}) ASSERT_TRUE(setDefaultAudioEndpoint(renderId(), role));
    listen();
    const std::string null = renderEndpointOf("zemb-test-null");
    const std::string plug = renderEndpointOf("zemb-test-plug");

    chooseDefaultSink("zemb-test-plug");
    ASSERT_TRUE(heard_.hear("default 0 0 " + plug));
    ASSERT_TRUE(heard_.hear("default 0 2 " + plug));  // both roles follow the one default
    EXPECT_EQ(defaultAudioEndpoint(eRender, eCommunications)->id(), plug);

    chooseDefaultSink(pipeWireVirtualSinkName(endpoint(null)));
    ASSERT_TRUE(heard_.hear("default 0 0 " + null));
    EXPECT_EQ(defaultAudioEndpoint(eRender, eMultimedia)->id(), null);
}

// The engine hears a device pulled out as applications do: its streams end as invalidated, and
// the endpoint opens again once the device is back. The engine plays the endpoint through its
// virtual sink and chain node, so the stream's event is set every cycle; only the stream's
// answer tells that it ended.
TEST_F(PipeWireDevicesTest, AStreamOnADevicePulledOutIsInvalidatedByTheEngine) {
    pipewire_->start();
    if (IsSkipped() || HasFatalFailure()) return;
    plugIn("zemb-test-plug", "USB Headphones");
    auto follower = PipeWireDeviceFollower::start();
    ASSERT_TRUE(follower) << follower.status().message;
    follower_ = std::move(*follower);
    const std::string plug = renderEndpointOf("zemb-test-plug");
    startEngine();
    AudioStreamEvent event;
    auto client = openRenderStream(plug, event);
    ASSERT_TRUE(client);
    listen();

    pullOut("zemb-test-plug");
    ASSERT_TRUE(heard_.hear("state " + plug + " " + std::to_string(DEVICE_STATE_NOTPRESENT)));
    // The engine hears the same notification on its own client: the stream's next wake-up says so.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::uint32_t padding = 0;
    HRESULT answer = client->getCurrentPadding(padding);
    while (answer != AUDCLNT_E_DEVICE_INVALIDATED && std::chrono::steady_clock::now() < deadline) {
        event.wait(1'000);
        answer = client->getCurrentPadding(padding);
    }
    EXPECT_EQ(answer, AUDCLNT_E_DEVICE_INVALIDATED);
    std::unique_ptr<AudioClient> again;
    EXPECT_EQ(AudioClient::activate(endpoint(plug), again), AUDCLNT_E_DEVICE_INVALIDATED);

    plugIn("zemb-test-plug", "USB Headphones");
    ASSERT_TRUE(heard_.hear("state " + plug + " " + std::to_string(DEVICE_STATE_ACTIVE)));
    EXPECT_EQ(AudioClient::activate(endpoint(plug), again), S_OK);
}

// Another client's virtual source (a noise-suppressed microphone, a loopback) is a microphone as
// a device's source is, both when the machine is read and when it arrives while followed; the
// engine's own virtual source stands for its endpoint and is never one of its own.
TEST_F(PipeWireDevicesTest, AnotherClientsVirtualSourceIsListedAsAMicrophone) {
    pipewire_->start();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(pipewire_->createSource("noise-suppressed-mic", "Audio/Source/Virtual"));
    ASSERT_TRUE(pipewire_->createSource("zemb-virtual-ours", "Audio/Source/Virtual"));
    auto nodes = listPipeWireNodes();
    ASSERT_TRUE(nodes) << nodes.status().message;
    std::vector<std::string> sources;
    for (const auto& node : *nodes)
        if (node.flow == eCapture) sources.push_back(node.name);
    std::sort(sources.begin(), sources.end());
    EXPECT_EQ(sources, (std::vector<std::string>{"noise-suppressed-mic", "zemb-test-mic"}));

    auto follower = PipeWireDeviceFollower::start();
    ASSERT_TRUE(follower) << follower.status().message;
    follower_ = std::move(*follower);
    listen();
    const auto captureEndpointOf = [](const std::string& node) {
        return "{0.0.1.00000000}." + pipeWireEndpointGuid(PipeWireNode{node, node, eCapture});
    };
    EXPECT_TRUE(listed(captureEndpointOf("noise-suppressed-mic"), eCapture));
    ASSERT_TRUE(pipewire_->createSource("zemb-virtual-later", "Audio/Source/Virtual"));
    ASSERT_TRUE(pipewire_->createSource("loopback-mic", "Audio/Source/Virtual"));
    ASSERT_TRUE(heard_.hear("added " + captureEndpointOf("loopback-mic")));
    EXPECT_TRUE(listed(captureEndpointOf("loopback-mic"), eCapture));
    for (const char* ours : {"zemb-virtual-ours", "zemb-virtual-later"})
        EXPECT_FALSE(listed(captureEndpointOf(ours), eCapture)) << ours;
}

// Setting a machine up on a desktop lists its devices, not the sandbox's; without PipeWire the
// sandbox endpoints are the machine's again and PipeWire's are not present.
TEST_F(PipeWireDevicesTest, SettingTheMachineUpListsItsOwnDevices) {
    pipewire_->start();
    if (IsSkipped() || HasFatalFailure()) return;
    auto withPipeWire = setUpMachine({});
    ASSERT_TRUE(withPipeWire) << withPipeWire.status().message;
    EXPECT_TRUE(withPipeWire->pipeWire);
    const std::string null = renderEndpointOf("zemb-test-null");
    EXPECT_EQ(activeIds(eRender), std::vector<std::string>{null});
    ASSERT_EQ(activeIds(eCapture).size(), 1u);
    EXPECT_EQ(pipeWireNodeOf(endpoint(activeIds(eCapture)[0])), "zemb-test-mic");
    EXPECT_EQ(withPipeWire->endpoints.size(), 2u);

    pipewire_.reset();
    PrivatePipeWire nothing;
    nothing.pointAtNothing();
    auto without = registerMachineDevices();
    ASSERT_TRUE(without) << without.status().message;
    EXPECT_FALSE(without->pipeWire);
    EXPECT_NE(without->pipeWireReason.find("PipeWire is not available"), std::string::npos);
    EXPECT_FALSE(listed(null));
    EXPECT_EQ(activeIds(eAll).size(), 4u);
    EXPECT_TRUE(listed(renderId()));
    EXPECT_TRUE(listed(captureId(), eCapture));
}

}  // namespace audio_pipewire_devices_cases
