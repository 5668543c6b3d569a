/*
 * Drives the GPU engine counter against a fake set of process descriptors, display devices and a
 * clock, so each expected percentage follows from numbers in the test. The counter takes its first
 * reading when opened, and each later collect gives shares of the time elapsed since the last good
 * reading. The tests therefore keep one order: write descriptors, open, advance the clock, rewrite
 * the descriptors, collect, then read values.
 */
#include "platform/gpu_engines.hpp"

#include "fake_gpu_clients.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

// Keys each share by the part of its instance name from "_client_" on, dropping the process prefix
// that differs per run. A name without that part makes substr throw, and two values with the same
// tail collapse into the later one, so duplicates don't show in the map's size.
std::map<std::string, double> byEngine(const std::vector<platform::GpuEngineValue>& values) {
    std::map<std::string, double> out;
    for (const auto& v : values) out[v.instance.substr(v.instance.find("_client_"))] = v.percent;
    return out;
}

TEST(GpuEngineCounter, MissingWithoutADisplayDevice) {
    FakeGpuClients clients;
    auto sources = clients.sources();
    sources.displayDevices = clients.folder() / "no-drm";
    EXPECT_EQ(platform::GpuEngineCounter::open(sources), nullptr);
    // A folder that exists but lists no device must be refused just like an absent one.
    std::filesystem::create_directories(clients.folder() / "empty-drm");
    sources.displayDevices = clients.folder() / "empty-drm";
    EXPECT_EQ(platform::GpuEngineCounter::open(sources), nullptr);
}

TEST(GpuEngineCounter, SharesOfEachClientEngineBetweenTheLastTwoReadings) {
    FakeGpuClients clients;
    clients.descriptor(5, "/dev/dri/renderD128", FakeGpuClients::client(1, 1000000000, 0));
    clients.descriptor(6, "/dev/dri/renderD128", FakeGpuClients::client(1, 1000000000, 0));  // a duplicate
    clients.descriptor(7, "/dev/dri/card0",
                       FakeGpuClients::client(2, 0, 0, "drm-engine-capacity-render:\t2\n"));  // two render engines
    clients.descriptor(8, "/dev/null", FakeGpuClients::client(3, 0, 0));  // not a graphics device
    auto counter = platform::GpuEngineCounter::open(clients.sources());
    ASSERT_NE(counter, nullptr);
    EXPECT_TRUE(counter->values().empty());  // one reading has no share yet

    clients.advanceSeconds(1.0);
    // Over one second, render grows by 250000000 ns, which is 25 percent, and copy by 500000000
    // ns, which is 50. Descriptor 6 repeats the same client and must not double them.
    clients.descriptor(5, "/dev/dri/renderD128", FakeGpuClients::client(1, 1250000000, 500000000));
    clients.descriptor(6, "/dev/dri/renderD128", FakeGpuClients::client(1, 1250000000, 500000000));
    // A full second of render time spread over two engines is 50 percent, not 100.
    clients.descriptor(7, "/dev/dri/card0",
                       FakeGpuClients::client(2, 1000000000, 0, "drm-engine-capacity-render:\t2\n"));
    clients.descriptor(8, "/dev/null", FakeGpuClients::client(3, 900000000, 0));
    ASSERT_TRUE(counter->collect());
    const auto values = counter->values();
    for (const auto& v : values) {
        EXPECT_EQ(v.instance.rfind("pid_" + std::to_string(platform::currentProcessId()) + "_", 0), 0u) << v.instance;
    }
    const auto shares = byEngine(values);
    // Two clients with two engines each; client 3 must add nothing, though its times grew too.
    ASSERT_EQ(shares.size(), 4u);
    EXPECT_DOUBLE_EQ(shares.at("_client_1_engtype_render"), 25.0);
    EXPECT_DOUBLE_EQ(shares.at("_client_1_engtype_copy"), 50.0);
    EXPECT_DOUBLE_EQ(shares.at("_client_2_engtype_render"), 50.0);
    EXPECT_DOUBLE_EQ(shares.at("_client_2_engtype_copy"), 0.0);

    // A client whose times went back (its id reused) and a new client have no share yet.
    clients.advanceSeconds(0.5);
    clients.descriptor(5, "/dev/dri/renderD128", FakeGpuClients::client(1, 5, 5));
    // Left in place, this duplicate would still report client 1 with its earlier, higher times.
    std::filesystem::remove(clients.folder() / "fd" / "6");
    clients.descriptor(9, "/dev/dri/renderD128", FakeGpuClients::client(4, 300000000, 0));
    ASSERT_TRUE(counter->collect());
    const auto later = byEngine(counter->values());
    EXPECT_EQ(later.count("_client_1_engtype_render"), 0u);
    EXPECT_EQ(later.count("_client_4_engtype_render"), 0u);
    EXPECT_DOUBLE_EQ(later.at("_client_2_engtype_copy"), 0.0);
}

TEST(GpuEngineCounter, AFailedReadingKeepsTheCounterAndItsLastReading) {
    FakeGpuClients clients;
    clients.descriptor(5, "/dev/dri/renderD128", FakeGpuClients::client(1, 0, 0));
    auto sources = clients.sources();
    auto counter = platform::GpuEngineCounter::open(sources);
    ASSERT_NE(counter, nullptr);
    std::filesystem::rename(clients.folder() / "fd", clients.folder() / "fd-away");
    clients.advanceSeconds(1.0);
    EXPECT_FALSE(counter->collect());
    std::filesystem::rename(clients.folder() / "fd-away", clients.folder() / "fd");
    // The clock stands still since the failed collect, so 200000000 ns gives 20 percent only when
    // measured from the reading taken at open, one second back.
    clients.descriptor(5, "/dev/dri/renderD128", FakeGpuClients::client(1, 200000000, 0));
    ASSERT_TRUE(counter->collect());
    EXPECT_DOUBLE_EQ(byEngine(counter->values()).at("_client_1_engtype_render"), 20.0);
}

}  // namespace
