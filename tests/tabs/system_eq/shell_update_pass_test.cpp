// The application's update pass steps the System EQ tab on every frame, whichever page is shown:
// a preset sent from the Equalizer reaches the endpoint without the System EQ page being drawn.
#include <cstring>
#include <fstream>

#include "app.hpp"
#include "audio_backend/windows_apo_backend.hpp"
#include "backend_sandbox.hpp"
#include "measurement_test_support.hpp"
#include "sources/source_registry_store.hpp"
#include "system_eq_test_support.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/model/profile_measurements.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"

namespace zemb {
namespace shell_update_pass_test_cases {

using test::peak;
using test::presetNamed;
namespace tw = tallomir::windows;

class ShellUpdatePass : public test::BackendSandboxTest {
protected:
    void SetUp() override {
        BackendSandboxTest::SetUp();
        section = temporary_->path() / "System EQ";
        fixture = std::make_unique<test::SystemEqTabFixture>(section);
    }

    std::uint32_t publishedBandCount() const {
        std::ifstream in(tw::runtimeControlFilePath(renderId()), std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        std::uint32_t count = 0;
        if (bytes.size() >= 24u) std::memcpy(&count, bytes.data() + 20, 4);
        return count;
    }

    // One update pass of the shell while another page is shown, then the publication it started
    // is waited for and collected by the next pass.
    void passes(App& app, SystemEQTab& tab) {
        fixture->time += 0.05;
        app.update(0.05f);
        tab.waitForTasks();
        fixture->time += 0.05;
        app.update(0.05f);
    }

    std::filesystem::path section;
    std::unique_ptr<test::SystemEqTabFixture> fixture;
};

TEST_F(ShellUpdatePass, APresetSentFromTheEqualizerIsPublishedWhileAnotherPageIsShown) {
    attachVerified(renderId());
    test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3)})});
    std::shared_ptr<SystemEQTab> tab = fixture->make(std::make_shared<WindowsAPOBackend>());
    ASSERT_TRUE(tab->outputEndpoint().outputActive());
    App app;
    app.systemEqTab = tab;

    passes(app, *tab);
    EXPECT_EQ(tab->publisher().publicationsStarted(), 1u);
    EXPECT_EQ(publishedBandCount(), 1u);

    const Preset sent = presetNamed("From the Equalizer", {peak(100, 2), peak(2000, -4), peak(9000, 1)});
    ASSERT_TRUE(tab->storeIncomingPreset(tab->library().activeProfile()->id, sent, sent.name, nullptr));
    passes(app, *tab);
    EXPECT_EQ(tab->publisher().publicationsStarted(), 2u);
    EXPECT_EQ(publishedBandCount(), 3u);
    EXPECT_FALSE(tab->publisher().publishPending());
}

// A source registered after the profile's measurement was taken (a calibration trained, a source
// imported) gives the profile its rig on the next pass, whichever page is shown.
TEST_F(ShellUpdatePass, ARegistryChangeReachesTheProfilesMeasurement) {
    test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3)})});
    std::shared_ptr<SystemEQTab> tab = fixture->make(std::make_shared<WindowsAPOBackend>());
    const std::shared_ptr<const SourceRegistryState> saved = SourceRegistryStore::instance().current();
    SourceRegistryStore::instance().install(std::make_shared<SourceRegistryState>());
    auto measurement = std::make_shared<Measurement>();
    measurement->name = "Phones";
    measurement->sourceUrl = testing::anchor711;
    measurement->frequencies = {20.0f, 1000.0f, 20000.0f};
    measurement->levelsDb = {4.0f, 0.0f, -4.0f};
    ASSERT_TRUE(tab->profileMeasurements().assignMeasurementToProfile(0, measurement));
    App app;
    app.systemEqTab = tab;
    passes(app, *tab);
    EXPECT_EQ(tab->library().activeProfile()->measurementRig, RigFamily::Unknown);

    auto registered = std::make_shared<SourceRegistryState>();
    registered->sources = {testing::sourceOf(testing::anchor711, "Anchor 711", RigFamily::Iec711)};
    SourceRegistryStore::instance().install(registered);
    passes(app, *tab);
    EXPECT_EQ(tab->library().activeProfile()->measurementRig, RigFamily::Iec711);
    SourceRegistryStore::instance().install(saved);
}

}  // namespace shell_update_pass_test_cases
}  // namespace zemb
