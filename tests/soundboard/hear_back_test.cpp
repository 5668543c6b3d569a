// Hear-back without a default output: the rate falls back to 48000, the sink stays closed, and
// writes and repeated stops are harmless.
#include "soundboard/wasapi_hear_back.hpp"

#include "temporary_folder.hpp"

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(WasapiHearBack, WithoutDefaultOutputStaysClosed) {
    zemb::test::TemporaryFolder folder("soundboard");
    ::setenv("ZEMB_PLATFORM_ROOT", (folder.path() / "machine").c_str(), 1);
    soundboard::WasapiHearBack sink;
    sink.stop();  // before any start
    EXPECT_EQ(sink.sampleRate(), 48000u);
    sink.start();
    EXPECT_FALSE(sink.isRunning());
    const std::vector<float> frames(2 * 1000, 0.5f);
    sink.write(frames.data(), 1000);
    sink.stop();
    sink.stop();
    EXPECT_EQ(sink.sampleRate(), 48000u);
}

}  // namespace
