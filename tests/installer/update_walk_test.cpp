// An installed copy updating itself, from the check to the new version running: the copy is
// installed from its package by the Windows Installer stand-in, the program's own update wiring
// (its key table, its installation, its state folder) checks a signed feed that a local nginx
// serves, downloads and verifies the newer package, and starts it through msiexec; the package
// replaces the older version and restarts the program, and what the user kept outside the install
// folder is still there. A tampered package, an expired feed and an older release are refused,
// each with its text (the older release as the latest being already installed), and nothing is
// installed.
//
// The installed copy asks only the maker's origin, which this machine cannot reach: the case
// checks that, then points the same configuration at the local site.
#include "installer_test_support.hpp"

#include "platform/files.hpp"
#include "storage/storage_locations.hpp"
#include "update_startup.hpp"
#include "updates/digests.hpp"
#include "updates/update_service.hpp"

#include "feed_builder.hpp"
#include "local_https_site.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace zemb {
namespace update_walk_test_cases {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const test::TestSigningKey maker(51);
constexpr const char* kFeedPath = "/updates/app/zembroline/stable/windows-x64.json";
constexpr const char* kPackagePath = "/updates/app/zembroline/stable/Zembroline-1.0.5.msi";

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string digestOf(const std::string& bytes) {
    return toHexLower(std::string_view(reinterpret_cast<const char*>(sha256Digest(bytes)->data()), 32));
}

template <typename Condition>
bool within(std::chrono::seconds limit, Condition condition) {
    for (const auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(20ms))
        if (condition()) return true;
    return condition();
}

class UpdateWalk : public test::SandboxMachine {
protected:
    // The site lives for the whole program, so it starts before a case points TMPDIR into its
    // own folder, which goes with the case.
    static void SetUpTestSuite() { testing::LocalHttpsSite::shared(); }

    void SetUp() override {
        SandboxMachine::SetUp();
        // The machine's system folder holds msiexec.exe, as on every Windows.
        const fs::path system = folder_ / "root" / "Windows" / "System32";
        fs::create_directories(system);
        fs::create_symlink(fs::path(ZEMB_MSIEXEC), system / "msiexec.exe");
        runtimeRoot_ = storage::defaultRoots(installFolder()).runtimeRoot;
        // The key table the program reads trusts this test's signing key.
        const TrustedFeedKey key = test::derivedTrustedKey(maker);
        const std::string publicKey(reinterpret_cast<const char*>(key.publicKey.data()), key.publicKey.size());
        fs::create_directories(runtimeRoot_ / "updates");
        std::ofstream(runtimeRoot_ / "updates" / "update-keys.json")
            << json::array({{{"keyId", key.keyId}, {"publicKeyBase64", encodeBase64(publicKey)}}}).dump();
    }

    // Installs 1.0.4 as the setup program does, without the desktop shortcut.
    void installCurrentVersion() {
        test::MessageRecorder recorder;
        ASSERT_EQ(platform::installProduct(test::smallPackage("1.0.4"), "DESKTOPSHORTCUT=0 REBOOT=ReallySuppress",
                                           recorder.ui()),
                  0u);
    }

    // The origin folder of one case on the local site, with a feed signed by the maker.
    fs::path serve(const testing::LocalHttpsSite& site, const std::string& name, const json& feed,
                   const std::string& package) {
        const fs::path origin = site.scratchFolder() / name;
        fs::remove_all(origin);
        testing::writeText(origin / fs::path(kFeedPath).relative_path(),
                           maker.envelope(feed.dump(), test::derivedKeyId(maker)));
        testing::writeText(origin / fs::path(kPackagePath).relative_path(), package);
        return origin;
    }

    static json feedOffering(const std::string& package, const std::string& version = "1.0.5") {
        json feed = test::feedPayload(test::derivedKeyId(maker), 5, version);
        feed["package"]["length"] = package.size();
        feed["package"]["sha256"] = digestOf(package);
        return feed;
    }

    // The installed program's update service, as its start-up builds it, on the local origin.
    std::unique_ptr<updates::SignedFeedUpdateService> startService(const testing::LocalHttpsSite& site,
                                                                   const std::string& name,
                                                                   std::int64_t now = test::kFeedNow) {
        const BuildTrust trust = loadBuildTrust(runtimeRoot_, installFolder());
        EXPECT_EQ(trust.installation.kind, InstallKind::PerUser);
        EXPECT_EQ(trust.keys.size(), 1u) << trust.keyNotice;
        const std::string origin = site.url("/scratch/" + name);
        updates::UpdateServiceConfig config = buildUpdateServiceConfig(trust, runtimeRoot_, origin, [this] {
            std::lock_guard lock(mutex_);
            ++changes_;
            changed_.notify_all();
        });
        EXPECT_EQ(config.origin, kMakerDownloadOrigin) << "an installed copy asks only the maker";
        config.origin = origin;
        config.fetch = makeOriginFetch(origin, site.caFile());
        config.refreshContent = {};  // the content indexes are not this walk's subject
        config.clock = [now] { return now; };
        return std::make_unique<updates::SignedFeedUpdateService>(std::move(config));
    }

    // Waits on the service's change notices until `done` holds for its snapshot.
    updates::UpdateSnapshot waitFor(updates::SignedFeedUpdateService& service,
                                    const std::function<bool(const updates::UpdateSnapshot&)>& done) {
        std::unique_lock lock(mutex_);
        const bool reached = changed_.wait_for(lock, 120s, [&] { return done(service.snapshot()); });
        EXPECT_TRUE(reached) << service.snapshot().statusMessage;
        return service.snapshot();
    }

    static bool settled(const updates::UpdateSnapshot& s) {
        return s.state != updates::kUpdateIdle && s.state != updates::kUpdateChecking &&
               s.state != updates::kUpdateDownloading && s.state != updates::kUpdateAvailable;
    }

    std::string programsRun() const {
        const auto text = platform::readFile(programsRunLog());
        return text ? *text : std::string();
    }

    fs::path runtimeRoot_;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int changes_ = 0;
};

TEST_F(UpdateWalk, AnInstalledCopyFindsVerifiesAndInstallsTheNewerReleaseAndStartsAgainWithTheUsersState) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    installCurrentVersion();
    // What the user has outside the install folder: settings, a profile, the update history.
    const fs::path settings = runtimeRoot_ / "app_settings.json";
    const fs::path profile = folder_ / "documents" / "Zembroline" / "System EQ" / "Phones" / "profile.json";
    testing::writeText(settings, R"({"theme": "dark"})");
    testing::writeText(profile, R"({"name": "Phones"})");
    const std::string keyTable = contentOf(runtimeRoot_ / "updates" / "update-keys.json");

    const std::string package = contentOf(test::smallPackage("1.0.5"));
    serve(*site, "walk", feedOffering(package), package);
    auto service = startService(*site, "walk");
    service->requestCheck(true);
    updates::UpdateSnapshot s = waitFor(*service, settled);
    ASSERT_EQ(s.state, updates::kUpdateReady) << s.statusMessage;
    EXPECT_EQ(s.availableVersion, "1.0.5");
    EXPECT_TRUE(s.canInstall);
    EXPECT_EQ(contentOf(s.packagePath), package);

    service->requestInstall();
    s = waitFor(*service, [](const updates::UpdateSnapshot& snap) {
        return snap.installerStarted || snap.state == updates::kUpdateFailed;
    });
    ASSERT_TRUE(s.installerStarted) << s.statusMessage;
    service.reset();  // the program gives way to the installer

    // The package runs on its own, replaces 1.0.4 and starts the program again.
    EXPECT_TRUE(within(60s, [&] { return programsRun().find("Zembroline.exe") != std::string::npos; }))
        << programsRun();
    EXPECT_TRUE(within(30s, [] { return !platform::windowsInstallerBusy(); }));
    EXPECT_EQ(platform::queryProductState(test::kProductCode105), platform::INSTALLSTATE_DEFAULT);
    EXPECT_EQ(platform::queryProductState(test::kProductCode104), platform::INSTALLSTATE_UNKNOWN);
    const auto installed = updates::findInstallLocation();
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_TRUE(fs::equivalent(fs::path(installed[0].location), installFolder()));
    EXPECT_TRUE(fs::exists(installFolder() / "Zembroline.exe"));
    EXPECT_EQ(programsRun().find("--uninstall-cleanup"), std::string::npos) << "an update keeps the endpoints attached";

    EXPECT_EQ(contentOf(settings), R"({"theme": "dark"})");
    EXPECT_EQ(contentOf(profile), R"({"name": "Phones"})");
    EXPECT_EQ(contentOf(runtimeRoot_ / "updates" / "update-keys.json"), keyTable);
    EXPECT_EQ(readUpdateHighWater(runtimeRoot_ / "updates", "stable"), 5u);
}

TEST_F(UpdateWalk, ATamperedPackageAnExpiredFeedAndAnOlderReleaseAreRefusedWithTheirTexts) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    installCurrentVersion();
    const std::string package = contentOf(test::smallPackage("1.0.5"));
    std::string tampered = package;
    tampered[tampered.size() / 2] ^= 0x01;
    struct Case {
        const char* name;
        json feed;
        std::string served;
        std::int64_t now;
        std::int32_t state;
        std::string message;
    };
    const Case cases[] = {
        {"tampered package", feedOffering(package), tampered, test::kFeedNow, updates::kUpdateFailed,
         "Download failed: the downloaded installer does not match the signed feed"},
        {"expired feed", feedOffering(package), package, test::kFeedNow + 400LL * 86400 * 10'000'000,
         updates::kUpdateFailed, "The update feed has expired. Check this computer's clock."},
        // Nothing newer is no failure: the window says the running version is the latest.
        {"older release", feedOffering(package, "1.0.3"), package, test::kFeedNow, updates::kUpdateUpToDate, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "refused-" + std::to_string(n++);
        serve(*site, name, c.feed, c.served);
        auto service = startService(*site, name, c.now);
        service->requestCheck(true);
        updates::UpdateSnapshot s = waitFor(*service, settled);
        EXPECT_EQ(s.state, c.state);
        EXPECT_EQ(s.statusMessage, c.message);
        EXPECT_FALSE(s.canInstall);
        EXPECT_TRUE(s.packagePath.empty());
        service->requestInstall();  // nothing verified: nothing to start
        service.reset();
    }
    EXPECT_EQ(programsRun(), "");
    EXPECT_EQ(platform::queryProductState(test::kProductCode104), platform::INSTALLSTATE_DEFAULT);
    EXPECT_EQ(platform::queryProductState(test::kProductCode105), platform::INSTALLSTATE_UNKNOWN);
}

}  // namespace
}  // namespace update_walk_test_cases
}  // namespace zemb
