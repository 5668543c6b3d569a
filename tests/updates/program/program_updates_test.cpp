// Zembroline itself finding its updates over HTTPS: a local nginx plays the update origin, the
// machine's trust store holds the site's throwaway authority, and the key table trusts a
// throwaway signing key. One start covers the automatic check end to end: the signed content
// indexes install a calibration and a published target, which the Measurements and Equalizer
// pages show, and the signed feed offers a release whose package is downloaded, verified and
// shown in the update window. The next start lists the published target from its cache.
//
// The run stops at the verified download: only a development build honours the origin
// override, and a development build never starts an installer (the install step from an
// installed copy is the installer tests' case).
#include "calibration/calibration_files.hpp"
#include "sources/source_registry_state.hpp"
#include "updates/digests.hpp"
#include "updates/index_contract.hpp"

#include "calibration_test_data.hpp"
#include "feed_builder.hpp"
#include "golden_picture.hpp"
#include "local_https_site.hpp"
#include "program_under_display.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const zemb::test::TestSigningKey maker(41);
const std::string kPackage = "installer bytes of release 1.0.5, fetched by the program";
constexpr const char* kTargetId = "program-target";
constexpr const char* kCalibratedSource = "https://a.test/";

// Rows of the window at interface scale 1: the menu row under the title bar, and the middle of
// the tab strip.
constexpr int kMenuTop = 37;
constexpr int kMenuBottom = 58;
constexpr int kTabRow = 77;

std::string hexDigest(const std::string& bytes) {
    const auto digest = zemb::sha256Digest(bytes);
    return zemb::toHexLower(std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size()));
}

std::string signedBy(const std::string& payload) { return maker.envelope(payload, zemb::test::derivedKeyId(maker)); }

class ProgramUpdates : public zemb::test::ProgramUnderDisplay {
protected:
    ProgramUpdates() : ProgramUnderDisplay("zemb-updates-program") {}

    // The origin as the maker lays it out: the app feed and its package, and the calibration
    // and target indexes with the one calibration file the first lists.
    void publish(const fs::path& origin) const {
        using zemb::testing::writeText;
        const std::string keyId = zemb::test::derivedKeyId(maker);
        json feed = zemb::test::feedPayload(keyId, 5);
        feed["package"]["length"] = kPackage.size();
        feed["package"]["sha256"] = hexDigest(kPackage);
        writeText(origin / "updates/app/zembroline/stable/windows-x64.json", signedBy(feed.dump()));
        writeText(origin / "updates/app/zembroline/stable/Zembroline-1.0.5.msi", kPackage);

        const std::string calibration =
            zemb::test::calibrationDocument(kCalibratedSource, "https://reference.test/", 1.5f);
        writeText(origin / "calibration/a.zembcal", signedBy(calibration));
        const json calibrationIndex{
            {"schema", 1},
            {"kind", "zembroline-calibration-index"},
            {"product", "zembroline"},
            {"keyId", keyId},
            {"sequence", 3},
            {"sources",
             json::array({{{"sourceUrl", kCalibratedSource},
                           {"url", "https://zembroline.app/calibration/a.zembcal"},
                           {"sha256", zemb::calibrationPayloadSha256(calibration)}}})}};
        writeText(origin / "updates/calibration/zembroline/index.json", signedBy(calibrationIndex.dump()));

        const json targetIndex{
            {"schema", 1},
            {"kind", "zembroline-target-index"},
            {"product", "zembroline"},
            {"keyId", keyId},
            {"sequence", 2},
            {"targets",
             json::array({{{"id", kTargetId},
                           {"name", "Published by the maker"},
                           {"freqsHz", {20, 1000, 20000}},
                           {"spl", {2, 0, -4}}}})}};
        writeText(origin / "updates/targets/zembroline/index.json", signedBy(targetIndex.dump()));
    }

    // The machine trusts the site's authority; the build trusts the throwaway key.
    void trust(const zemb::testing::LocalHttpsSite& site) const {
        fs::create_directories(root() / "security");
        fs::copy_file(site.caFile(), root() / "security" / "https-roots.pem");
        const auto publicKey = maker.trusted("").publicKey;
        const json table = json::array(
            {{{"keyId", zemb::test::derivedKeyId(maker)},
              {"publicKeyBase64",
               zemb::encodeBase64(std::string_view(reinterpret_cast<const char*>(publicKey.data()), publicKey.size()))}}});
        zemb::testing::writeText(base_ / "local" / "updates" / "update-keys.json", table.dump());
    }

    // Polls until `ready` holds or `limit` passes; the program is another process, so its files
    // and pictures are the events there are to wait on.
    static bool waitUntil(const std::function<bool()>& ready, std::chrono::seconds limit) {
        for (const auto until = Clock::now() + limit; Clock::now() < until;) {
            if (ready()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return ready();
    }
};

// One rectangle of a captured window, compared with its stored picture.
struct Region {
    int left, top, width, height;
};

void expectRegionMatches(const platform::DesktopWindowImage& image, Region r, const char* golden) {
    ASSERT_LE(r.left + r.width, image.width);
    ASSERT_LE(r.top + r.height, image.height);
    std::vector<std::uint8_t> crop;
    for (int y = r.top; y < r.top + r.height; ++y) {
        const auto row = image.rgba.begin() + (static_cast<std::ptrdiff_t>(y) * image.width + r.left) * 4;
        crop.insert(crop.end(), row, row + r.width * 4);
    }
    zemb::test::expectMatchesGoldenPicture(crop, r.width, r.height, fs::path(ZEMB_TEST_DATA_DIR) / golden);
}

// The attention colour of the updates button's label: the first band colour, a red.
bool attentionRed(const std::uint8_t* p) { return p[0] > 190 && p[1] < 100 && p[2] < 100; }

// The middle of the red label in the menu row, when there is one.
std::optional<std::pair<int, int>> attentionLabel(const platform::DesktopWindowImage& image) {
    long sumX = 0, sumY = 0, count = 0;
    for (int y = kMenuTop; y <= kMenuBottom && y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (!attentionRed(&image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4])) continue;
            sumX += x;
            sumY += y;
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    return std::make_pair(static_cast<int>(sumX / count), static_cast<int>(sumY / count));
}

TEST_F(ProgramUpdates, TheAutomaticCheckInstallsContentAndDownloadsAVerifiedRelease) {
    if (IsSkipped()) return;
    ZEMB_REQUIRE_LOCAL_SITE(site);
    const fs::path origin = site->scratchFolder() / ("program-" + std::to_string(platform::currentProcessId()));
    fs::remove_all(origin);
    publish(origin);
    trust(*site);
    // The user lists the source the maker calibrates; until the calibration arrives it has no
    // universal fit.
    zemb::SourceRegistryState registry;
    zemb::SourceRecord listed;
    listed.url = kCalibratedSource;
    listed.name = "Calibrated by the maker";
    listed.rig = zemb::RigFamily::Iec711;
    listed.category = zemb::DeviceKind::Iem;
    registry.sources.push_back(listed);
    zemb::testing::writeText(base_ / "docs" / "Zembroline" / "Measurements" / "General" / "source-calibration.json",
                             zemb::writeSourceRegistryState(registry).dump(2));
    fs::create_directories(settingsFolder());
    std::ofstream(settingsFolder() / "app_settings.json")
        << json{{"gpuChecked", true}, {"hardwareAcceleration", false}, {"automaticUpdates", true}}.dump();

    const std::string originUrl = site->url("/scratch/" + origin.filename().string());
    auto& app = start({{"ZEMBROLINE_UPDATE_ORIGIN", originUrl}});
    const platform::DesktopWindow window = waitForWindow(app, 90s);
    ASSERT_NE(window, 0u) << readText(logFile());

    // The automatic check runs shortly after start: the release's package lands verified under
    // its digest, and the updates button turns to the attention colour.
    const fs::path updates = base_ / "local" / "updates";
    const fs::path package = updates / (hexDigest(kPackage) + ".msi");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(package); }, 120s)) << readText(logFile());
    EXPECT_EQ(readText(package), kPackage);
    EXPECT_FALSE(fs::exists(fs::path(package) += ".partial"));
    std::optional<std::pair<int, int>> label;
    std::optional<platform::DesktopWindowImage> shot;
    ASSERT_TRUE(waitUntil(
        [&] {
            shot = platform::captureDesktopWindow(window);
            label = shot ? attentionLabel(*shot) : std::nullopt;
            return label.has_value();
        },
        30s));

    // The content indexes came first in the same check, so the Equalizer page, open at start,
    // already lists the published target under its built-in flat one.
    expectRegionMatches(*shot, {968, 522, 310, 68}, "equalizer-targets-with-published.png");

    // The Measurements page shows the listed source compensated by the published calibration.
    ASSERT_TRUE(platform::sendDesktopClick(window, 5 * shot->width / 8, kTabRow));
    std::optional<platform::DesktopWindowImage> page;
    ASSERT_TRUE(waitUntil(
        [&] {
            auto next = platform::captureDesktopWindow(window);
            const bool settled = next && page && next->rgba == page->rgba && next->rgba != shot->rgba;
            page = std::move(next);
            return settled;
        },
        20s));
    expectRegionMatches(*page, {2, 180, 314, 46}, "measurements-source-compensated.png");

    // The calibration reaches the registry the Measurements tab reads, and each index's sequence
    // is the new high water.
    const fs::path measurements = base_ / "docs" / "Zembroline" / "Measurements" / "General";
    const std::string published = readText(measurements / "published-calibration.json");
    EXPECT_NE(published.find(kCalibratedSource), std::string::npos) << published;
    EXPECT_EQ(zemb::readContentHighWater(updates / "calibration-state.json"), 3u);
    EXPECT_EQ(zemb::readContentHighWater(updates / "target-state.json"), 2u);
    // The published set the Equalizer tab follows is current and cached for the next start.
    const std::string targets = readText(updates / "published-targets.json");
    EXPECT_NE(targets.find(kTargetId), std::string::npos) << targets;

    // The button opens the update window over the page below the menu row.
    const auto below = [&](const platform::DesktopWindowImage& image) {
        const int y0 = kMenuBottom + 4, y1 = std::min(image.height, kMenuBottom + 120);
        return std::vector<std::uint8_t>(image.rgba.begin() + static_cast<std::ptrdiff_t>(y0) * image.width * 4,
                                         image.rgba.begin() + static_cast<std::ptrdiff_t>(y1) * image.width * 4);
    };
    const std::vector<std::uint8_t> before = below(*page);
    ASSERT_TRUE(platform::sendDesktopClick(window, label->first, label->second));
    // The window is compared once it stands and two captures in a row agree: it says which
    // release is downloaded and verified, why this build does not install it, and what the
    // content updates did.
    std::optional<platform::DesktopWindowImage> opened;
    ASSERT_TRUE(waitUntil(
        [&] {
            auto next = platform::captureDesktopWindow(window);
            const bool settled = next && opened && below(*next) != before && next->rgba == opened->rgba;
            opened = std::move(next);
            return settled;
        },
        20s));
    // It opens under its label (x 79 at scale 1), below the menu row, whose labels stay readable.
    expectRegionMatches(*opened, {79, kMenuBottom + 1, 336, 144}, "update-window-downloaded.png");

    ASSERT_TRUE(platform::postDesktopCloseRequest(window));
    const auto waited = app.wait(60s);
    ASSERT_TRUE(waited && *waited == platform::WaitResult::Ended);
    EXPECT_EQ(app.exitStatus()->exitCode, 0) << readText(logFile());

    // Nothing was installed: a development build keeps the package for the user to run.
    EXPECT_TRUE(fs::exists(package));

    // The next start, without a check, lists the published target from its cache.
    std::ofstream(settingsFolder() / "app_settings.json")
        << json{{"gpuChecked", true}, {"hardwareAcceleration", false}, {"automaticUpdates", false},
                 {"lastTab", "equalizer"}}
               .dump();
    auto& again = start();
    const platform::DesktopWindow second = waitForWindow(again, 90s);
    ASSERT_NE(second, 0u) << readText(logFile());
    std::optional<platform::DesktopWindowImage> restarted;
    ASSERT_TRUE(waitUntil(
        [&] {
            auto next = platform::captureDesktopWindow(second);
            const bool settled = next && restarted && next->rgba == restarted->rgba;
            restarted = std::move(next);
            return settled;
        },
        30s));
    expectRegionMatches(*restarted, {968, 522, 310, 68}, "equalizer-targets-with-published.png");
    ASSERT_TRUE(platform::postDesktopCloseRequest(second));
    const auto secondEnded = again.wait(60s);
    ASSERT_TRUE(secondEnded && *secondEnded == platform::WaitResult::Ended);
}

}  // namespace
