/*
 * Tests the head-pose hub from single datagrams up to the complete path. Poses enter either
 * through submitPose or as UDP datagrams on a loopback port; the hub normalises, smooths and
 * recentres them, and hands each resulting sample to its sink. A replaceable clock lets the tests
 * decide when time passes, and a recorder lets them wait for samples that arrive from another
 * thread. The last fixture joins a sender process, the hub and the head-pose file, and checks that
 * the file and the hub agree.
 */
#include "audio_services/head_pose_hub.hpp"
#include "audio_services/head_pose_transport.hpp"
#include "audio_services/head_pose_udp_receiver.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/shared_file.hpp"
#include "platform/udp_socket.hpp"
#include "tallomir/windows/apo-runtime/head_pose_record.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace zemb::head_tracking {
namespace {

using namespace std::chrono_literals;

// Six little-endian doubles.
std::vector<std::uint8_t> rawDatagram(const double (&values)[6]) {
    // Each double is copied to an integer and cut into bytes with the lowest first, so the layout
    // does not depend on the machine. For 1.0 the bits are 3FF0 followed by zeros, so byte 7 is
    // 3F, byte 6 is F0 and the rest are 0.
    std::vector<std::uint8_t> bytes(48);
    for (int i = 0; i < 6; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, &values[i], sizeof bits);
        for (int b = 0; b < 8; ++b) bytes[8 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    return bytes;
}

std::vector<std::uint8_t> datagram(double yaw, double pitch, double roll) {
    // The angles are in degrees and fill the last three of the six places.
    const double values[6] = {0.0, 0.0, 0.0, yaw, pitch, roll};
    return rawDatagram(values);
}

// A port that was free a moment ago.
std::uint16_t freePort() {
    // Port 0 asks the system to choose. The probe closes on return, which is what lets the hub
    // bind the same number afterwards.
    auto probe = platform::UdpSocket::bindLoopback(0);
    return probe ? probe->localPort() : 0;
}

// Everything the hub's sink saw, with a wait for a condition on it.
class SinkRecorder {
public:
    // The returned function keeps a pointer to this recorder, so the recorder must outlive the
    // hub. The tests ensure this by declaring it first.
    HeadPoseHub::Sink sink() {
        return [this](const HeadPoseSample& s) {
            std::lock_guard lock(mutex_);
            samples_.push_back(s);
            changed_.notify_all();
        };
    }
    // Only the newest sample is examined, so a state that is quickly replaced can be missed. Wait
    // for conditions that last until the test itself changes something.
    bool waitFor(const std::function<bool(const HeadPoseSample&)>& done, std::chrono::seconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return !samples_.empty() && done(samples_.back()); });
    }
    // Needs at least one sample. The hub publishes one during construction, so this holds once a
    // hub has been given the sink.
    HeadPoseSample last() {
        std::lock_guard lock(mutex_);
        return samples_.back();
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<HeadPoseSample> samples_;
};

// A quaternion and its negative are the same rotation, hence the absolute value. The clamp keeps
// rounding slightly above 1 from turning acos into NaN. For w = cos(0.4) the result is 0.8.
double angleOf(const HeadPoseSample& s) { return 2.0 * std::acos(std::clamp(std::fabs(s.w), 0.0, 1.0)); }

TEST(HeadPoseHub, StartsOffAndPublishesAtOnce) {
    SinkRecorder sink;
    HeadPoseHub hub(sink.sink(), nullptr);
    // No wait is needed: the first sample is delivered inside the constructor.
    ASSERT_EQ(sink.count(), 1u);
    EXPECT_EQ(sink.last().state, kHeadPoseOff);
    const auto s = hub.latestSample();
    EXPECT_EQ(s.w, 1.0);
    EXPECT_EQ(s.state, kHeadPoseOff);
}

TEST(HeadPoseHub, ConfigurationTable) {
    // The configuration values are, in order, source kind (0 none, 1 UDP, 2 pushed), port, axis
    // flags and smoothing in milliseconds.
    struct Case { const char* name; HeadPoseSourceConfig config; bool accepted; std::int32_t state; };
    // The accepted row for pushed poses sits on both upper limits, flags 7 and 1000 ms, and the
    // refused rows step just past them. NaN needs its own row because it fails every range
    // comparison.
    const Case cases[] = {
        {"none", {0, 0, 0, 0.0}, true, kHeadPoseOff},
        {"pushed", {2, 0, 7, 1000.0}, true, kHeadPoseWaiting},
        {"kind 3", {3, 0, 0, 0.0}, false, kHeadPoseFailed},
        {"axis flags 8", {2, 0, 8, 0.0}, false, kHeadPoseFailed},
        {"negative axis flags", {2, 0, -1, 0.0}, false, kHeadPoseFailed},
        {"smoothing 1000.5", {2, 0, 0, 1000.5}, false, kHeadPoseFailed},
        {"smoothing NaN", {2, 0, 0, std::numeric_limits<double>::quiet_NaN()}, false, kHeadPoseFailed},
        {"smoothing infinite", {2, 0, 0, std::numeric_limits<double>::infinity()}, false, kHeadPoseFailed},
        {"negative smoothing", {2, 0, 0, -1.0}, false, kHeadPoseFailed},
    };
    for (const auto& c : cases) {
        // A new hub for each row keeps a failed state from leaking into the next one; it also
        // shows that a hub works without a sink.
        HeadPoseHub hub(nullptr, nullptr);
        EXPECT_EQ(hub.configure(c.config), c.accepted) << c.name;
        EXPECT_EQ(hub.latestSample().state, c.state) << c.name;
        // The requested kind is reported even when the configuration was refused, so a viewer can
        // tell which source failed.
        EXPECT_EQ(hub.latestSample().sourceKind, static_cast<std::int32_t>(c.config.kind)) << c.name;
    }
}

TEST(HeadPoseHub, AnglesFollowTheAxisFlags) {
    const auto yaw90 = HeadPoseUdpReceiver::parseDatagram(datagram(90, 0, 0), 0);
    ASSERT_TRUE(yaw90);
    // Half of 90° is 45°, so w and z have size 0.7071. With no flags yaw turns z negative, and
    // flag 1 makes it positive.
    EXPECT_NEAR(yaw90->w, std::cos(M_PI / 4), 1e-12);
    EXPECT_NEAR(yaw90->z, -std::sin(M_PI / 4), 1e-12);
    EXPECT_NEAR(yaw90->x, 0.0, 1e-12);
    const auto positive = HeadPoseUdpReceiver::parseDatagram(datagram(90, 0, 0), 1);
    ASSERT_TRUE(positive);
    EXPECT_NEAR(positive->z, std::sin(M_PI / 4), 1e-12);
    const auto roll = HeadPoseUdpReceiver::parseDatagram(datagram(0, 0, 60), 4);
    ASSERT_TRUE(roll);
    // Half of 60° is 30°, so x is -0.5 with flag 4 set.
    EXPECT_NEAR(roll->x, -std::sin(M_PI / 6), 1e-12);
}

TEST(HeadPoseHub, DatagramsOfAnotherLengthOrWithNonFiniteValuesAreRefused) {
    auto bytes = datagram(1, 2, 3);
    EXPECT_TRUE(HeadPoseUdpReceiver::parseDatagram(bytes, 0));
    // The length must be exactly 48 bytes: 47 and 49 are both refused.
    EXPECT_FALSE(HeadPoseUdpReceiver::parseDatagram(std::span(bytes.data(), 47), 0));
    bytes.push_back(0);
    EXPECT_FALSE(HeadPoseUdpReceiver::parseDatagram(bytes, 0));
    // The first three values are tested as well, so a bad number refuses the datagram even where
    // it is no angle.
    for (int field = 0; field < 6; ++field)
        for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
            double values[6] = {0, 0, 0, 1, 2, 3};
            values[field] = bad;
            EXPECT_FALSE(HeadPoseUdpReceiver::parseDatagram(rawDatagram(values), 0)) << field;
        }
}

TEST(HeadPoseHub, PushedPosesSmoothRecentreAndRefuse) {
    // The clock starts above zero and moves only when the test adds to it, so the smoothing result
    // does not depend on how fast the test runs.
    std::atomic<std::int64_t> now{1'000'000'000};
    SinkRecorder sink;
    HeadPoseHub hub(sink.sink(), [&] { return now.load(); });
    EXPECT_FALSE(hub.submitPose(1, 0, 0, 0));  // no source configured
    ASSERT_TRUE(hub.configure({2, 0, 0, 100.0}));
    // A zero quaternion has no direction and cannot be normalised.
    EXPECT_FALSE(hub.submitPose(0, 0, 0, 0));
    EXPECT_FALSE(hub.submitPose(std::nan(""), 0, 0, 0));

    // The first pose is taken as it is (and normalised).
    const double a = 0.8;
    // Both parts are doubled, yet the angle must still be 0.8. There is no earlier pose to smooth
    // from, so it applies in full, and the count of 1 below shows that the refused poses were not
    // counted.
    ASSERT_TRUE(hub.submitPose(2 * std::cos(a / 2), 0, 0, 2 * std::sin(a / 2)));
    EXPECT_NEAR(angleOf(hub.latestSample()), a, 1e-9);
    EXPECT_EQ(hub.latestSample().state, kHeadPoseTracking);
    EXPECT_EQ(hub.latestSample().sampleCount, 1u);
    EXPECT_EQ(hub.latestSample().timestampNs, now.load());

    // 100 ms later, with a 100 ms time constant, the identity is reached 1 - 1/e of the way.
    now += 100'000'000;
    ASSERT_TRUE(hub.submitPose(1, 0, 0, 0));
    // The remaining share after one time constant is 1/e, so the angle falls from 0.8 to about
    // 0.294.
    EXPECT_NEAR(angleOf(hub.latestSample()), a * std::exp(-1.0), 1e-6);

    // Recentring makes the current raw pose the identity; later poses are relative to it.
    ASSERT_TRUE(hub.configure({2, 0, 0, 0.0}));
    ASSERT_TRUE(hub.submitPose(std::cos(a / 2), 0, 0, std::sin(a / 2)));
    hub.recenter();
    // The latest sample changes without a new pose arriving.
    EXPECT_NEAR(hub.latestSample().w, 1.0, 1e-12);
    EXPECT_EQ(hub.latestSample().recenterCount, 1u);
    // cos(a) as w is a rotation by 2a = 1.6; relative to the new centre at 0.8 this leaves 0.8.
    ASSERT_TRUE(hub.submitPose(std::cos(a), 0, 0, std::sin(a)));
    EXPECT_NEAR(angleOf(hub.latestSample()), a, 1e-9);
    hub.recenter();
    ASSERT_TRUE(hub.configure({2, 0, 0, 0.0}));
    // Configuring again restarts the sample count but keeps the recentre count, so a viewer
    // comparing recentre counts does not see it run backwards.
    EXPECT_EQ(hub.latestSample().recenterCount, 2u);
    EXPECT_EQ(hub.latestSample().sampleCount, 0u);

    hub.setConsumerActive(true);
    // The change reaches the sink immediately, without waiting for the next pose.
    EXPECT_TRUE(sink.last().consumerActive);
    EXPECT_TRUE(hub.latestSample().consumerActive);

    ASSERT_TRUE(hub.configure({0, 0, 0, 0.0}));
    EXPECT_FALSE(hub.submitPose(1, 0, 0, 0));
}

TEST(HeadPoseHub, UdpSourceRefusesPushedPosesAndABusyPort) {
    const std::uint16_t port = freePort();
    HeadPoseHub hub(nullptr, nullptr);
    ASSERT_TRUE(hub.configure({1, port, 0, 0.0}));
    EXPECT_EQ(hub.latestSample().state, kHeadPoseWaiting);
    EXPECT_FALSE(hub.submitPose(1, 0, 0, 0));
    // The first hub is still alive and holds the port, so the second cannot bind it and must
    // report failure.
    HeadPoseHub second(nullptr, nullptr);
    EXPECT_FALSE(second.configure({1, port, 0, 0.0}));
    EXPECT_EQ(second.latestSample().state, kHeadPoseFailed);
}

TEST(HeadPoseHub, GoesStaleAfterASecondWithoutDatagramsAndBack) {
    std::atomic<std::int64_t> now{5'000'000'000};
    SinkRecorder sink;
    HeadPoseHub hub(sink.sink(), [&] { return now.load(); });
    const std::uint16_t port = freePort();
    ASSERT_TRUE(hub.configure({1, port, 0, 0.0}));
    auto sender = platform::UdpSocket::open();
    ASSERT_TRUE(sender);
    ASSERT_TRUE(sender->sendToLoopback(port, datagram(10, 0, 0)));
    ASSERT_TRUE(sink.waitFor([](const HeadPoseSample& s) { return s.state == kHeadPoseTracking; }));
    // Silence of 1.1 s is past the limit of one second. No datagram follows this step, so the hub
    // has to notice the passing time by itself.
    now += 1'100'000'000;
    ASSERT_TRUE(sink.waitFor([](const HeadPoseSample& s) { return s.state == kHeadPoseStale; }));
    ASSERT_TRUE(sender->sendToLoopback(port, datagram(20, 0, 0)));
    // The count of 2 proves that the second datagram was applied and that going stale did not
    // restart the counting.
    ASSERT_TRUE(sink.waitFor([](const HeadPoseSample& s) { return s.state == kHeadPoseTracking && s.sampleCount == 2; }));
}

// The application's wiring: datagrams from a tracker process reach the hub, and the hub's sink
// writes the head-pose file that the processing object maps.
class HeadPoseUdpToFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = platform::environmentVariable("ZEMB_PLATFORM_ROOT");
        platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", (folder_.path() / "root").string());
        // The transport creates the file, so it has to come before the mapping below.
        transport_ = system_audio::createHeadPoseTransportAt(folder_.path() / "head-pose-v1.bin");
        ASSERT_TRUE(transport_);
        auto file = platform::openSharedFile(folder_.path() / "head-pose-v1.bin", platform::MapAccess::ReadOnly);
        ASSERT_TRUE(file);
        auto view = file->map(platform::MapAccess::ReadOnly, 96);
        ASSERT_TRUE(view);
        view_ = std::move(*view);
    }
    void TearDown() override { platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", saved_); }

    HeadPoseHub::Sink fileSink() {
        // The file is written before the recorder is told. A test woken by the recorder can
        // therefore read the file at once and find that sample in it.
        return [this](const HeadPoseSample& s) {
            transport_->publish({s.w, s.x, s.y, s.z, s.timestampNs, s.sampleCount, s.state, s.consumerActive});
            recorder_.sink()(s);
        };
    }
    // The file's sink, which stops the hub's clock (heldClock) at the first sample `holds` takes:
    // the checks after it read what that sample left, not the staleness that a second without
    // datagrams brings on a slow machine (staleness has a case of its own).
    HeadPoseHub::Sink fileSinkHoldingTheClock(std::function<bool(const HeadPoseSample&)> holds) {
        return [this, holds = std::move(holds), sink = fileSink()](const HeadPoseSample& s) {
            // The clock is stopped before the sample is passed on, so no waiting test can see the
            // sample while time still runs. Zero means not yet held, and only the first match sets
            // the value.
            if (heldAt_.load() == 0 && holds(s)) heldAt_ = s.timestampNs;
            sink(s);
        };
    }
    // Once held, the clock returns the stamp of that very sample, so its age stays zero and it
    // cannot go stale.
    HeadPoseHub::Clock heldClock() {
        return [this] {
            const std::int64_t held = heldAt_.load();
            if (held != 0) return held;
            return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::steady_clock::now().time_since_epoch())
                                                 .count());
        };
    }
    // This refers to live shared memory that the hub's sink may be rewriting. While poses arrive,
    // copy it with readHeadPose; direct field reads suit the quiet moments.
    const tallomir::windows::HeadPoseRecord& record() const {
        return *reinterpret_cast<const tallomir::windows::HeadPoseRecord*>(view_.data());
    }
    static platform::ChildProcess startSender(std::uint16_t port, std::vector<std::string> arguments) {
        // The sender expects the port as its first argument, ahead of the command.
        arguments.insert(arguments.begin(), std::to_string(port));
        auto child = platform::spawnProcess({HEAD_POSE_SENDER, arguments});
        EXPECT_TRUE(child) << child.status().message;
        // A failed start is recorded but does not stop the test here; the caller gets an empty
        // process object.
        return child ? std::move(*child) : platform::ChildProcess();
    }

    // Declared first so that it is removed last, after the transport and the view have let go of
    // the file.
    zemb::test::TemporaryFolder folder_{"audio_services"};
    std::optional<std::string> saved_;
    std::unique_ptr<system_audio::HeadPoseTransport> transport_;
    platform::MappedView view_;
    SinkRecorder recorder_;
    std::atomic<std::int64_t> heldAt_{0};
};

TEST_F(HeadPoseUdpToFileTest, TrackerDatagramsUpdateHubAndFileAndBadOnesAreCounted) {
    constexpr int kPoses = 1000;
    HeadPoseHub hub(fileSinkHoldingTheClock([](const HeadPoseSample& s) { return s.sampleCount == kPoses; }),
                    heldClock());
    const std::uint16_t port = freePort();
    ASSERT_TRUE(hub.configure({1, port, 1, 0.0}));
    // Publications so far: construction and configuration; from now on one per applied pose.
    const std::uint64_t offset = record().pose.publishCount;

    auto bad = startSender(port, {"bad"});
    // The bad datagrams are all sent before the poses begin. They must not publish anything, or
    // the offset taken above would no longer fit.
    ASSERT_EQ(bad.waitForExit()->exitCode, 0);

    // A reader of the file, as the processing object's real-time thread reads it, while the
    // tracker sends at 1 kHz.
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> copies{0};
    std::thread reader([&] {
        tallomir::windows::HeadPose copy;
        while (!done.load()) {
            // Both a busy and an invalid answer are skipped; the check that some copies succeeded
            // comes after the thread has ended.
            if (tallomir::windows::readHeadPose(record(), copy) != tallomir::windows::HeadPoseReadResult::Ok) continue;
            copies.fetch_add(1);
            // The tracker turns only about the yaw axis, so x and y must be exactly zero in every
            // copy.
            ASSERT_EQ(copy.x, 0.0);
            ASSERT_EQ(copy.y, 0.0);
            // Records from before the first pose carry sequence 0 and belong to the publications
            // that offset covers.
            if (copy.sampleSequence > 0) {
                ASSERT_EQ(copy.publishCount, copy.sampleSequence + offset);
            }
        }
    });
    auto poses = startSender(port, {"poses", std::to_string(kPoses), "1000"});
    // The result is stored and asserted only after the join: leaving the test with the reader
    // thread still joinable would end the program.
    const bool all = recorder_.waitFor([](const HeadPoseSample& s) { return s.sampleCount == kPoses; }, 20s);
    done.store(true);
    reader.join();
    ASSERT_EQ(poses.waitForExit()->exitCode, 0);
    ASSERT_TRUE(all) << hub.datagramCounts().accepted;
    EXPECT_GT(copies.load(), 0u);

    const auto counts = hub.datagramCounts();
    EXPECT_EQ(counts.accepted, static_cast<std::uint64_t>(kPoses));
    EXPECT_EQ(counts.tooShort, 1u);
    EXPECT_EQ(counts.oversized, 2u);
    EXPECT_EQ(counts.malformed, 1u);
    // The last pose: yaw 100° with the yaw sign kept.
    const auto last = hub.latestSample();
    // Half of 100° is 50°, so z is about 0.766, positive because flag 1 is set.
    EXPECT_NEAR(last.z, std::sin(100.0 * M_PI / 360.0), 1e-9);
    tallomir::windows::HeadPose copy;
    ASSERT_EQ(tallomir::windows::readHeadPose(record(), copy), tallomir::windows::HeadPoseReadResult::Ok);
    EXPECT_EQ(copy.sampleSequence, static_cast<std::uint64_t>(kPoses));
    EXPECT_EQ(copy.trackingStatus, static_cast<std::uint32_t>(kHeadPoseTracking));
    // The value is stored as a double all the way, so the file must hold what the hub reports.
    EXPECT_DOUBLE_EQ(copy.z, last.z);
}

TEST_F(HeadPoseUdpToFileTest, AFloodIsTakenOneDatagramAtATimeAndTheHubStaysResponsive) {
    // The clock stops at the first tracked sample. Otherwise the hub could turn stale while the
    // test waits for the sender to exit, and the wait below would miss the tracking state.
    HeadPoseHub hub(fileSinkHoldingTheClock([](const HeadPoseSample& s) { return s.state == kHeadPoseTracking; }),
                    heldClock());
    const std::uint16_t port = freePort();
    ASSERT_TRUE(hub.configure({1, port, 0, 0.0}));
    auto flood = startSender(port, {"flood", "100000"});
    ASSERT_EQ(flood.waitForExit()->exitCode, 0);
    // What the socket could not hold was dropped by the system; nothing queued up in the hub.
    ASSERT_TRUE(recorder_.waitFor([](const HeadPoseSample& s) { return s.state == kHeadPoseTracking; }));
    const auto start = std::chrono::steady_clock::now();
    // Turning the source off must not have to work through a backlog of the 100000 datagrams; two
    // seconds is a generous bound for a slow machine.
    ASSERT_TRUE(hub.configure({0, 0, 0, 0.0}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // The counts can still be read after the source is turned off. How many datagrams were
    // accepted depends on what the system dropped, so only the bounds are checked, while a
    // well-formed flood must leave the three error counts at 0.
    const auto counts = hub.datagramCounts();
    EXPECT_LE(counts.accepted, 100000u);
    EXPECT_GT(counts.accepted, 0u);
    EXPECT_EQ(counts.tooShort + counts.oversized + counts.malformed, 0u);
}

}  // namespace
}  // namespace zemb::head_tracking
