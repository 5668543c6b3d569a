#include "diagnostics/process_resource_sampler.hpp"
#include "platform/gpu_engines.hpp"

#include "fake_gpu_clients.hpp"

#include <gtest/gtest.h>

namespace zemb {
namespace {

TEST(ProcessSamplerGraphics, TheShareIsTheSumOfThisProcessEnginesCappedAt100) {
    FakeGpuClients clients;
    clients.descriptor(5, "/dev/dri/renderD128", FakeGpuClients::client(1, 0, 0));
    WindowsProcessResourceSampler sampler([&] { return platform::GpuEngineCounter::open(clients.sources()); });
    EXPECT_FALSE(sampler.sample().gpuPercent.has_value());  // opened now: no time between its readings
    clients.advanceSeconds(1.0);
    clients.descriptor(5, "/dev/dri/renderD128", FakeGpuClients::client(1, 400000000, 100000000));
    const auto first = sampler.sample();
    ASSERT_TRUE(first.gpuPercent.has_value());
    EXPECT_DOUBLE_EQ(*first.gpuPercent, 50.0);

    clients.advanceSeconds(1.0);
    clients.descriptor(5, "/dev/dri/renderD128", FakeGpuClients::client(1, 2400000000, 1100000000));
    const auto busy = sampler.sample();
    ASSERT_TRUE(busy.gpuPercent.has_value());
    EXPECT_DOUBLE_EQ(*busy.gpuPercent, 100.0);

    // The process closed its graphics client: nothing of it is left to count.
    std::filesystem::remove(clients.folder() / "fd" / "5");
    clients.advanceSeconds(1.0);
    EXPECT_FALSE(sampler.sample().gpuPercent.has_value());
}

TEST(ProcessSamplerGraphics, ACounterThatCannotOpenIsNeverAskedForAgain) {
    int opened = 0;
    WindowsProcessResourceSampler sampler([&]() -> std::unique_ptr<platform::GpuEngineCounter> {
        ++opened;
        return nullptr;
    });
    for (int i = 0; i < 3; ++i) {
        const auto sample = sampler.sample();
        EXPECT_FALSE(sample.gpuPercent.has_value());
        EXPECT_TRUE(sample.workingSetBytes.has_value());
    }
    EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace zemb
