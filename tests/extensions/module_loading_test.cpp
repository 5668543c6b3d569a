// Loading real extension modules: the statuses of the refusals (each a module that gets one
// thing wrong), the host record and its functions, version negotiation, and the host going on
// after every refusal.
#include "extension_test_support.hpp"

#include <gtest/gtest.h>

namespace zemb::extensions::v1::test {
namespace {

// Checks how the host loads modules, from whole libraries down to single host functions. The first
// tests run built modules through a host made from the fixture's config and compare status,
// result, message and module count, while the sample module's exported state shows what it was
// granted and how often it was closed. The last two tests need no library: they fill in a
// ModuleHostState and a CapabilityRegistry by hand and call the host functions directly. Each row
// of this table pairs a module with the refusal expected for it.
struct Refusal {
    const char* module;
    ExtensionLoadStatus status;
    ZEMBResult result;
    const char* message;
    const char* extensionId;
};

class ModuleLoading : public ExtensionHostFixture {};

TEST_F(ModuleLoading, EachFaultyModuleIsRefusedWithItsStatusAndTheHostGoesOn) {
    // The id is expected only in rows whose descriptor is accepted, so earlier refusals leave it
    // empty. The result may be the module's own, such as the 9 its descriptor export returns, and
    // the message may be the text it set before failing to open.
    const Refusal refusals[] = {
        {"ext_faulty_missing_close", ExtensionLoadStatus::ExportMissing, 7, "required-v1-export-missing", ""},
        {"ext_faulty_descriptor_refuses", ExtensionLoadStatus::DescriptorRejected, 9, "descriptor-export-rejected", ""},
        {"ext_faulty_newer_major", ExtensionLoadStatus::UnsupportedHostInterface, 2, "descriptor-validation-failed", ""},
        {"ext_faulty_newer_minor_range", ExtensionLoadStatus::UnsupportedHostInterface, 2, "descriptor-validation-failed", ""},
        {"ext_faulty_short_descriptor", ExtensionLoadStatus::DescriptorRejected, 1, "descriptor-validation-failed", ""},
        {"ext_faulty_overlong_id", ExtensionLoadStatus::DescriptorRejected, 1, "descriptor-validation-failed", ""},
        {"ext_faulty_empty_display_name", ExtensionLoadStatus::DescriptorRejected, 1, "descriptor-validation-failed", ""},
        {"ext_faulty_requires_old_ui", ExtensionLoadStatus::CapabilityUnavailable, 3, "zemb.host.ui", "com.zembroline.faulty"},
        {"ext_faulty_open_without_instance", ExtensionLoadStatus::OpenFailed, 7, "extension-open-failed", "com.zembroline.faulty"},
        {"ext_faulty_open_fails_with_message", ExtensionLoadStatus::OpenFailed, 5, "no audio device for the faulty module",
         "com.zembroline.faulty"},
        {"no_such_module", ExtensionLoadStatus::ModuleOpenFailed, 7, "module-open-failed", ""},
    };
    // One host serves every row, so anything a refusal left behind would show in the rows after
    // it.
    ExtensionHostV1 host(config());
    ASSERT_TRUE(host.isReady());
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.module);
        const ExtensionLoadResult result = host.loadModule(modulePath(refusal.module));
        EXPECT_EQ(result.status, refusal.status);
        EXPECT_EQ(result.result, refusal.result);
        EXPECT_EQ(result.message, refusal.message);
        EXPECT_EQ(result.extensionId, refusal.extensionId);
        EXPECT_EQ(host.moduleCount(), 0u);
    }
    // An optional capability that cannot be granted lets loading go on; the host still works.
    EXPECT_EQ(host.loadModule(modulePath("ext_faulty_optional_old_ui")).status, ExtensionLoadStatus::Loaded);
    // The module loaded just before shares the id com.zembroline.faulty with several refused ones,
    // so a refusal must not reserve an id. The sample has an id of its own, which makes two
    // modules.
    EXPECT_EQ(host.loadModule(modulePath("ext_sample_module")).status, ExtensionLoadStatus::Loaded);
    EXPECT_EQ(host.moduleCount(), 2u);
}

// The output bar names the spatial stage only while a module renders: no host, a host without a
// module (every refusal leaves none) and a host with the sample loaded.
TEST_F(ModuleLoading, TheSpatialStageIsNamedOnlyOnceAModuleIsLoaded) {
    EXPECT_EQ(spatialRendererName(nullptr), "");
    ExtensionHostV1 host(config());
    EXPECT_EQ(spatialRendererName(&host), "");
    ASSERT_NE(host.loadModule(modulePath("ext_faulty_missing_close")).status, ExtensionLoadStatus::Loaded);
    EXPECT_EQ(spatialRendererName(&host), "");
    ASSERT_EQ(host.loadModule(modulePath("ext_sample_module")).status, ExtensionLoadStatus::Loaded);
    EXPECT_EQ(spatialRendererName(&host), "ZIRK");
}

TEST_F(ModuleLoading, TheSampleModuleIsGrantedEveryCapabilityAndASecondLoadIsADuplicate) {
    // Declared before the host so that it is destroyed after it, as the host is given this hub by
    // reference.
    head_tracking::HeadPoseHub hub({}, {});
    ExtensionHostV1 host(config());
    // Offered before the load, so that the module can find head pose among its capabilities when
    // it opens. A second offer is refused.
    ASSERT_TRUE(host.offerHeadPose(hub));
    EXPECT_FALSE(host.offerHeadPose(hub));
    const ExtensionLoadResult loaded = host.loadModule(modulePath("ext_sample_module"));
    ASSERT_EQ(loaded.status, ExtensionLoadStatus::Loaded);
    EXPECT_EQ(loaded.message, "loaded");
    EXPECT_EQ(loaded.extensionId, "com.zembroline.sample");
    const SampleModuleState& state = sampleState();
    // The sizes 104 and 592 pin the layout of records that separately built modules read, so a
    // change to either table shows up here.
    EXPECT_EQ(state.host->size, 104u);
    EXPECT_EQ(state.host->instanceId, 1u);
    EXPECT_NE(state.storage, nullptr);
    EXPECT_NE(state.worker, nullptr);
    EXPECT_NE(state.status, nullptr);
    EXPECT_NE(state.artifacts, nullptr);
    EXPECT_NE(state.immediateUi, nullptr);
    EXPECT_NE(state.endpoint, nullptr);
    EXPECT_NE(state.headPose, nullptr);
    ASSERT_NE(state.ui, nullptr);
    EXPECT_EQ(state.uiMinor, 6u);
    EXPECT_EQ(state.ui->size, 592u);
    EXPECT_EQ(host.loader().modules()[0]->extensionData[0], 0x5A);

    const ExtensionLoadResult again = host.loadModule(modulePath("ext_sample_module"));
    // The refused second load leaves the first one in place, so the count stays at 1.
    EXPECT_EQ(again.status, ExtensionLoadStatus::DuplicateExtensionId);
    EXPECT_EQ(again.result, 1);
    EXPECT_EQ(again.extensionId, "com.zembroline.sample");
    EXPECT_EQ(host.moduleCount(), 1u);
}

TEST_F(ModuleLoading, AHostWhosePackageFolderIsMissingIsNotReadyAndRefusesEveryLoad) {
    head_tracking::HeadPoseHub hub({}, {});
    // One path is relative and the other is absolute but names no folder; both must leave the host
    // not ready.
    for (const std::filesystem::path& root : {std::filesystem::path("relative/package"), folder_ / "missing"}) {
        ExtensionHostV1Config c = config();
        c.workerRoot = root;
        ExtensionHostV1 host(std::move(c));
        EXPECT_FALSE(host.isReady());
        const ExtensionLoadResult result = host.loadModule(modulePath("ext_sample_module"));
        // The sample loads elsewhere, so this refusal comes from the host. Status and result match
        // those of an ungranted capability, and only the message tells them apart.
        EXPECT_EQ(result.status, ExtensionLoadStatus::CapabilityUnavailable);
        EXPECT_EQ(result.result, 3);
        EXPECT_EQ(result.message, "host-capability-registration-failed");
        // Refused on the first offer to this host, so the cause is that it is not ready and not a
        // repeated offer.
        EXPECT_FALSE(host.offerHeadPose(hub));
    }
}

TEST_F(ModuleLoading, ModulesAreClosedOnceWhenTheHostEnds) {
    // The counter lives in the library's image, which sampleState keeps loaded, so it survives the
    // host and may already count closes from other tests. Only the difference from this value is
    // compared.
    const std::uint64_t before = sampleState().closes;
    {
        ExtensionHostV1 host(config());
        ASSERT_EQ(host.loadModule(modulePath("ext_sample_module")).status, ExtensionLoadStatus::Loaded);
        // Still unchanged while the host lives; the close must come from the host's destruction at
        // the end of this block.
        EXPECT_EQ(sampleState().closes, before);
    }
    EXPECT_EQ(sampleState().closes, before + 1);
}

TEST_F(ModuleLoading, HostFunctionsKeepTokensAndTheLastErrorOnlyWhileTheModuleIsLive) {
    CapabilityRegistry registry;
    ModuleHostState state;
    state.registry = &registry;
    state.live = true;
    void* host = &state;
    // A token can be held once: adding 7 again gives 0 until it is removed. Token 0 and a null
    // host are refused as well.
    EXPECT_EQ(hostAddToken(host, 7), 1);
    EXPECT_EQ(hostAddToken(host, 7), 0);
    hostRemoveToken(host, 7);
    EXPECT_EQ(hostAddToken(host, 7), 1);
    EXPECT_EQ(hostAddToken(host, 0), 0);
    EXPECT_EQ(hostAddToken(nullptr, 8), 0);

    // 4096 bytes is the longest message kept. One byte more is dropped whole and not cut short, so
    // the earlier text of e's must remain.
    const std::string longest(4096, 'e'), tooLong(4097, 'f');
    ZEMBStringViewV1 message = sv(longest);
    hostSetLastError(host, 0, &message);
    EXPECT_EQ(state.lastError.size(), 4096u);
    message = sv(tooLong);
    hostSetLastError(host, 0, &message);
    EXPECT_EQ(state.lastError, longest);

    state.live = false;
    // Token 9 was not added before, so only the cleared live flag can explain the refusal.
    EXPECT_EQ(hostAddToken(host, 9), 0);
    // Starts at 99 so that the 0 expected below proves the call wrote it even though it granted
    // nothing.
    std::uint32_t granted = 99;
    ZEMBStringViewV1 id = sv("zemb.host.worker");
    EXPECT_EQ(hostAcquireCapability(host, &id, 1, 0, 0, &granted), nullptr);
    EXPECT_EQ(granted, 0u);
}

TEST(CapabilityNegotiation, TheAgreedMinorIsTheHighestBothAcceptAndAnIdWithANulIsUnknown) {
    CapabilityRegistry registry;
    int table = 0;
    // Offers 1.3 to 1.6. The next two registrations fail: one repeats the id, and the other has a
    // lowest minor of 2 above its highest of 1.
    ASSERT_TRUE(registry.registerTable("zemb.host.ui", 1, 3, 6, &table));
    EXPECT_FALSE(registry.registerTable("zemb.host.ui", 1, 0, 0, &table));
    EXPECT_FALSE(registry.registerTable("other", 1, 2, 1, &table));
    struct Case {
        std::uint32_t major, minMinor, maxMinor;
        bool granted;
        std::uint32_t minor;
    };
    // The agreed minor is the smaller of the two upper ends, if it lies in both ranges. Asking for
    // 0 to 4 gives 4, and 5 to 9 gives 6; 0 to 2 ends below 3, major 2 is not offered, and 4 to 3
    // is an empty range.
    const Case cases[] = {{1, 0, 4, true, 4}, {1, 5, 9, true, 6}, {1, 0, 2, false, 0}, {2, 0, 9, false, 0}, {1, 4, 3, false, 0}};
    int module = 0;
    for (const Case& c : cases) {
        // Set to 77 so that a refusal is seen to reset it to 0.
        std::uint32_t minor = 77;
        const void* got = registry.acquire(&module, "zemb.host.ui", c.major, c.minMinor, c.maxMinor, minor);
        EXPECT_EQ(got != nullptr, c.granted) << c.major << " " << c.minMinor << "-" << c.maxMinor;
        EXPECT_EQ(minor, c.minor);
    }
    CapabilityRegistry live;
    ModuleHostState state;
    state.registry = &registry;
    state.live = true;
    // The size is written out as 13 because sv would stop at the NUL and give 12. The id must be
    // compared over its full size, or it would pass for the registered one.
    const ZEMBStringViewV1 withNul{"zemb.host.ui\0", 13, 0};
    std::uint32_t minor = 0;
    EXPECT_EQ(hostAcquireCapability(&state, &withNul, 1, 3, 6, &minor), nullptr);
    const ZEMBStringViewV1 plain = sv("zemb.host.ui");
    // The same request without the NUL is granted, so the extra byte alone caused the refusal
    // above.
    EXPECT_EQ(hostAcquireCapability(&state, &plain, 1, 3, 6, &minor), &table);
    EXPECT_EQ(minor, 6u);
}

}  // namespace
}  // namespace zemb::extensions::v1::test
