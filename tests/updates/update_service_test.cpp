/*
 * Runs SignedFeedUpdateService end to end against a local HTTPS site: a signed JSON feed and an
 * installer file are written where the site serves them, and the tests then look at the service's
 * snapshot, its state folder and what reaches its launch callback. ServiceRig ties this together.
 * A test serves files and adjusts config first, calls start(), which moves config into the
 * service, and then passes requests through settle(). The service's change notices raise a counter
 * under a mutex, and settle() waits on that counter, so a state left from an earlier request is
 * not taken for the new result.
 */
#include "updates/update_service.hpp"

#include "updates/digests.hpp"
#include "updates/install_folders.hpp"
#include "widgets/update_window.hpp"

#include "platform/folders.hpp"
#include "platform/named_objects.hpp"

#include "feed_builder.hpp"
#include "headless_ui_context.hpp"
#include "local_https_site.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

namespace zemb {
namespace update_service_test_cases {
namespace {

using nlohmann::json;
using namespace updates;

// The ServiceRig constructor puts this key's trusted form in config.trustedKeys, and serveFeed()
// signs with it unless told otherwise.
const test::TestSigningKey maker(31);
// No rig lists this key as trusted, so a feed signed with it has to be refused because of its
// signer.
const test::TestSigningKey stranger(32);

// These are 32 bytes, the length feedFor() writes into the feed; the download cases serve 32
// altered, 10 or 33 bytes against it.
const std::string kInstaller = "installer bytes of release 1.0.5";

// The view points into the temporary that sha256Digest returns, which lives until the return
// expression is finished. The 32 bytes become 64 hex digits, the form the feed's sha256 field and
// the stored package's file name use.
std::string digestOf(const std::string& bytes) {
    return toHexLower(std::string_view(reinterpret_cast<const char*>(sha256Digest(bytes)->data()), 32));
}

// A file that is missing or cannot be opened reads as an empty string, so comparing with
// kInstaller fails instead of throwing.
std::string contentOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One service against a folder of the local site that plays the update origin; the test waits
// on the service's change notices, never on the clock.
class ServiceRig {
public:
    // The name picks both the folder on the site and the temporary state folder, so rigs alive at
    // the same time need different names.
    ServiceRig(const testing::LocalHttpsSite& site, const std::string& name, InstallKind kind = InstallKind::Development)
        : originFolder_(site.scratchFolder() / name), state_(name) {
        // Files left under the same name would still be served. A test that expects HTTP 404
        // serves nothing and depends on this, and the "no-keys" rigs reuse one name in a loop.
        std::filesystem::remove_all(originFolder_);
        config.trustedKeys = {test::derivedTrustedKey(maker)};
        config.currentVersion = {1, 0, 4};
        config.stateFolder = state_.path() / "updates";
        config.installation = {kind, kind == InstallKind::Development ? L"" : L"/opt/zembroline"};
        config.origin = site.url("/scratch/" + name);
        // The fetch is built for the origin as it stands here. A test that changes config.origin
        // afterwards has to build config.fetch again.
        config.fetch = makeOriginFetch(config.origin, site.caFile());
        // A fixed time keeps the feed's expiry independent of the date on which the tests run.
        config.clock = [] { return test::kFeedNow; };
        // The count is raised under the same mutex settle() holds while it tests its condition, so
        // a notice cannot slip in between that test and the wait and be lost.
        config.onChange = [this] {
            std::lock_guard lock(mutex_);
            ++changes_;
            changed_.notify_all();
        };
        // Runs nothing: it records the call and reports success. An empty launched path afterwards
        // therefore means the service never got as far as starting an installer.
        config.launchInstaller = [this](const InstallationInfo& installation, const std::filesystem::path& package,
                                        std::string&) {
            launched = package;
            launchedKind = installation.kind;
            return true;
        };
    }

    // The key id in the envelope is derived from the signing key passed in, so a feed signed by
    // stranger also names stranger there, while the payload from feedFor() still carries maker's
    // id.
    void serveFeed(const json& payload, const test::TestSigningKey& key = maker) {
        const std::string id = test::derivedKeyId(key);
        testing::writeText(originFolder_ / "updates/app/zembroline/stable/windows-x64.json",
                           key.envelope(payload.dump(), id));
    }
    void servePackage(const std::string& bytes) {
        testing::writeText(originFolder_ / "updates/app/zembroline/stable/Zembroline-1.0.5.msi", bytes);
    }
    // A feed offering the installer `bytes` were meant to be.
    json feedFor(const std::string& bytes, std::uint64_t sequence = 5) {
        // The length and hash come from the argument, not from what servePackage() wrote. Serving
        // other bytes than those passed here is how a test makes a download that does not match
        // its feed.
        json payload = test::feedPayload(test::derivedKeyId(maker), sequence);
        payload["package"]["length"] = bytes.size();
        payload["package"]["sha256"] = digestOf(bytes);
        return payload;
    }

    // config is moved from here, so changes to it must come before this call; later ones do not
    // reach the service.
    void start() { service = std::make_unique<SignedFeedUpdateService>(std::move(config)); }

    // Runs one request and waits until the service settles in a state other than Checking or
    // Downloading.
    UpdateSnapshot settle(const std::function<void()>& request) {
        std::unique_lock lock(mutex_);
        // The count is taken before the request. Without it, the state left by the previous
        // request, such as Failed or Ready, would satisfy the wait at once.
        const int before = changes_;
        // The mutex is let go during the request because onChange locks it too: a notice sent from
        // within the request on this thread would otherwise deadlock.
        lock.unlock();
        request();
        lock.lock();
        // The 120 seconds are only an upper limit for a service that never settles. The wait ends
        // on the first notice after which the snapshot is neither Checking nor Downloading and
        // busy() is false.
        const bool settled = changed_.wait_for(lock, std::chrono::seconds(120), [&] {
            if (changes_ == before) return false;
            const auto s = service->snapshot();
            return s.state != kUpdateChecking && s.state != kUpdateDownloading && !busy(s);
        });
        // A timeout marks the test as failed but does not stop it; the caller gets whatever
        // snapshot the service has by then.
        EXPECT_TRUE(settled);
        return service->snapshot();
    }

    // The automatic check, waited for past the offer to the end of its download.
    UpdateSnapshot checkAndDownload() {
        // The automatic check goes on from Available to the download by itself, so Available
        // counts as still working here. A refused feed or a failed download ends in Failed, which
        // also ends the wait.
        busy = [](const UpdateSnapshot& s) { return s.state == kUpdateAvailable; };
        UpdateSnapshot s = settle([this] { service->requestCheck(true); });
        // Resets the predicate for later requests, where Available may be the final state. It also
        // discards a busy a test set earlier, so tests set theirs after this call.
        busy = [](const UpdateSnapshot&) { return false; };
        return s;
    }

    // Built from state_ because config is moved from after start(). It does not follow a
    // config.stateFolder that a test has replaced.
    std::filesystem::path stateFolder() const { return state_.path() / "updates"; }

    // The error code makes a folder that does not exist yet give an empty list. Names are sorted
    // because directory order is unspecified and the tests compare whole lists.
    std::vector<std::string> stateFiles() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(state_.path() / "updates", ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    UpdateServiceConfig config;
    std::unique_ptr<SignedFeedUpdateService> service;
    std::filesystem::path launched;
    InstallKind launchedKind = InstallKind::Development;
    // Extra states settle() has to wait through, for requests whose end cannot be told from
    // Checking and Downloading alone.
    std::function<bool(const UpdateSnapshot&)> busy = [](const UpdateSnapshot&) { return false; };

private:
    std::filesystem::path originFolder_;
    test::TemporaryFolder state_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_. Only a difference from an earlier value matters, not how many notices a
    // request causes.
    int changes_ = 0;
};

TEST(UpdateService, RefusedFeedsDownloadNothing) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    struct Case {
        const char* name;
        std::function<void(ServiceRig&)> prepare;
        // An empty message marks the one case where no feed is found; the loop builds its fetch
        // and picks its expectations by that.
        std::string message;
    };
    // The expired case moves the clock on by 400 days in units of 100 nanoseconds: 400 * 86400 *
    // 10,000,000 = 345,600,000,000,000. The LL keeps this product from overflowing an int.
    const Case cases[] = {
        {"signed by an unknown key",
         [](ServiceRig& r) { r.serveFeed(r.feedFor(kInstaller), stranger); },
         "The update feed is signed by a key this build does not trust."},
        {"expired",
         [](ServiceRig& r) { r.config.clock = [] { return test::kFeedNow + 400LL * 86400 * 10'000'000; }; },
         "The update feed has expired. Check this computer's clock."},
        {"another product",
         [](ServiceRig& r) {
             json feed = r.feedFor(kInstaller);
             feed["product"] = "tallomir";
             r.serveFeed(feed);
         },
         "The update feed is for a different product."},
        {"another channel",
         [](ServiceRig& r) {
             json feed = r.feedFor(kInstaller);
             feed["channel"] = "beta";
             r.serveFeed(feed);
         },
         "The update feed is for a different channel."},
        {"older than the high water",
         [](ServiceRig& r) {
             std::string error;
             std::filesystem::create_directories(r.config.stateFolder);
             // The stored high water is 6 and the served feed has feedFor()'s default sequence 5,
             // so a correctly signed feed is refused as older.
             ASSERT_TRUE(writeUpdateState(r.config.stateFolder, "stable", 6, error));
         },
         "The update feed is older than one already accepted."},
        {"no feed at the origin",
         [](ServiceRig& r) {
             r.serveFeed(r.feedFor(kInstaller));
             r.config.origin += "-elsewhere";
             // The fetch for the changed origin needs the site, which these lambdas do not
             // capture, so the loop builds it after prepare().
             r.config.fetch = {};
         },
         ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        ServiceRig rig(*site, "refused-" + std::to_string(n++));
        // Every case starts from a good feed and package, so what prepare() changes is the only
        // reason for a refusal.
        rig.serveFeed(rig.feedFor(kInstaller));
        rig.servePackage(kInstaller);
        c.prepare(rig);
        // Read before the service starts, so a state.json the service wrote itself for a refused
        // feed would show up as a difference below.
        const bool hasState = std::filesystem::exists(rig.config.stateFolder / "state.json");
        if (c.message.empty()) rig.config.fetch = makeOriginFetch(rig.config.origin, site->caFile());
        rig.start();
        const UpdateSnapshot s = rig.checkAndDownload();
        EXPECT_EQ(s.state, kUpdateFailed) << c.name;
        // A feed that arrives and is refused still counts as a check and sets lastCheckTicks; an
        // HTTP 404 leaves it at 0.
        if (c.message.empty()) {
            EXPECT_EQ(s.statusMessage, "Cannot check for updates: HTTP 404") << c.name;
            EXPECT_EQ(s.lastCheckTicks, 0) << c.name;
        } else {
            EXPECT_EQ(s.statusMessage, c.message) << c.name;
            EXPECT_NE(s.lastCheckTicks, 0) << c.name;
        }
        EXPECT_TRUE(s.availableVersion.empty()) << c.name;
        EXPECT_EQ(rig.stateFiles(), hasState ? std::vector<std::string>{"state.json"} : std::vector<std::string>{})
            << c.name;
    }
}

// The lines of text the updates window shows for a snapshot, as the user reads them (its button is
// the widget library's own drawing, not a line of text).
std::vector<std::string> updateWindowLines(const UpdateSnapshot& snapshot) {
    HeadlessUiContext context;
    ImGui::NewFrame();
    ImGui::Begin("##updates_menu");
    // From here ImGui also writes the text it draws into its log buffer. It needs a current
    // window, hence the Begin before it.
    ImGui::LogToBuffer();
    widgets::drawUpdateWindowBody(Theme{}, snapshot);
    // Copied before LogFinish, which clears the buffer.
    const std::string logged = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::EndFrame();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < logged.size()) {
        // With no newline left, find gives npos and min turns it into the size, so the last line
        // is kept. For "A\n\nB" the ends are 1, 2 and 4: A is kept, the empty line is skipped, B
        // is kept, and start becomes 5, which ends the loop.
        const std::size_t end = std::min(logged.find('\n', start), logged.size());
        if (end > start) lines.push_back(logged.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A check the user starts again after it failed, and that fails again, shows the failure and
// nothing more (beside the Retry button).
TEST(UpdateService, ACheckThatFailsAgainShowsOnlyItsFailure) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    ServiceRig rig(*site, "failing-twice", InstallKind::PerUser);
    // Nothing was served, so both checks get HTTP 404.
    rig.start();
    rig.settle([&] { rig.service->requestCheck(false); });
    const UpdateSnapshot s = rig.settle([&] { rig.service->requestCheck(false); });
    ASSERT_EQ(s.state, kUpdateFailed);
    EXPECT_EQ(updateWindowLines(s), std::vector<std::string>{"Cannot check for updates: HTTP 404"});
}

TEST(UpdateService, OnlyAVerifiedDownloadIsEverReady) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    struct Case {
        const char* name;
        std::string served;
        std::string message;
    };
    // The first case keeps the length at 32 bytes and changes one character, so only the hash can
    // catch it. The second serves 10 of the 32 bytes, and the third 33, one over the signed
    // length.
    const Case cases[] = {
        {"wrong hash", std::string(kInstaller).replace(0, 1, "X"),
         "Download failed: the downloaded installer does not match the signed feed"},
        {"cut short", kInstaller.substr(0, 10), "Download failed: the downloaded installer does not match the signed feed"},
        {"longer than the feed says", kInstaller + "!", "Download failed: The download is larger than the feed says"},
    };
    int n = 0;
    for (const Case& c : cases) {
        ServiceRig rig(*site, "download-" + std::to_string(n++));
        rig.serveFeed(rig.feedFor(kInstaller));
        rig.servePackage(c.served);
        rig.start();
        const UpdateSnapshot s = rig.checkAndDownload();
        EXPECT_EQ(s.state, kUpdateFailed) << c.name;
        EXPECT_EQ(s.statusMessage, c.message) << c.name;
        // The feed itself was accepted, so the offered version stays known although its download
        // failed.
        EXPECT_EQ(s.availableVersion, "1.0.5") << c.name;
        EXPECT_TRUE(s.packagePath.empty()) << c.name;
        EXPECT_EQ(rig.stateFiles(), std::vector<std::string>{"state.json"}) << c.name;  // no partial, no package
    }

    ServiceRig rig(*site, "download-good");
    rig.serveFeed(rig.feedFor(kInstaller));
    rig.servePackage(kInstaller);
    rig.start();
    // Passing false makes the check stop at the offer; the download then needs a request of its
    // own.
    UpdateSnapshot s = rig.settle([&] { rig.service->requestCheck(false); });
    EXPECT_EQ(s.state, kUpdateAvailable);
    EXPECT_EQ(s.releaseNotes, "Fixes");
    s = rig.settle([&] { rig.service->requestDownload(); });
    EXPECT_EQ(s.state, kUpdateReady);
    EXPECT_EQ(s.progress, 1.0f);
    EXPECT_FALSE(s.canInstall);  // a development build never installs
    const std::string packageName = digestOf(kInstaller) + ".msi";
    EXPECT_EQ(std::filesystem::path(s.packagePath).filename(), packageName);
    // The order is fixed: the package name starts with a hex digit, which sorts before the "s" of
    // state.json.
    EXPECT_EQ(rig.stateFiles(), (std::vector<std::string>{packageName, "state.json"}));
    // Accepting the feed stored its sequence, 5, as the high water that later feeds are measured
    // against.
    EXPECT_EQ(readUpdateHighWater(rig.stateFolder(), "stable"), 5u);
    // Install is refused here; the check finds the verified file without downloading again.
    rig.service->requestInstall();
    s = rig.settle([&] { rig.service->requestCheck(false); });
    EXPECT_EQ(s.state, kUpdateReady);
    EXPECT_TRUE(rig.launched.empty());
}

TEST(UpdateService, AnInstalledBuildStartsTheVerifiedPackage) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    ServiceRig rig(*site, "install", InstallKind::PerUser);
    rig.serveFeed(rig.feedFor(kInstaller));
    rig.servePackage(kInstaller);
    rig.start();
    UpdateSnapshot s = rig.checkAndDownload();
    ASSERT_EQ(s.state, kUpdateReady) << s.statusMessage;
    EXPECT_TRUE(s.canInstall);
    // Notices may arrive before the launch has happened, so the wait goes on until the snapshot
    // says the installer was started.
    rig.busy = [](const UpdateSnapshot& snap) { return !snap.installerStarted; };
    s = rig.settle([&] { rig.service->requestInstall(); });
    EXPECT_TRUE(s.installerStarted);
    // The verified package, as a copy in a folder of its own that only this user can write.
    EXPECT_EQ(rig.launched.filename(), std::filesystem::path(s.packagePath).filename());
    EXPECT_NE(rig.launched, std::filesystem::path(s.packagePath));
    EXPECT_EQ(contentOf(rig.launched), kInstaller);
    EXPECT_EQ(std::filesystem::status(rig.launched.parent_path()).permissions(), std::filesystem::perms::owner_all);
    EXPECT_EQ(rig.launchedKind, InstallKind::PerUser);

    // A package changed after its download is never started.
    ServiceRig changed(*site, "install-changed", InstallKind::PerMachine);
    changed.serveFeed(changed.feedFor(kInstaller));
    changed.servePackage(kInstaller);
    changed.start();
    s = changed.checkAndDownload();
    ASSERT_EQ(s.state, kUpdateReady);
    // Replaces the stored file after the service has reported Ready. The install must check the
    // bytes again and not rely on that earlier state.
    testing::writeText(s.packagePath, "tampered");
    s = changed.settle([&] { changed.service->requestInstall(); });
    EXPECT_EQ(s.state, kUpdateFailed);
    EXPECT_EQ(s.statusMessage, "The downloaded installer no longer matches the signed feed");
    EXPECT_FALSE(s.canInstall);
    EXPECT_TRUE(changed.launched.empty());
}

// The download is swapped for other bytes after the check and before the installer starts: what
// starts is still the package that was checked.
TEST(UpdateService, ASwapAfterTheCheckDoesNotRunTheSwappedFile) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    ServiceRig rig(*site, "install-swapped", InstallKind::PerMachine);
    rig.serveFeed(rig.feedFor(kInstaller));
    rig.servePackage(kInstaller);
    std::string started;
    std::filesystem::path downloaded;
    // Overwrites the download first and only then reads the path it was given. If that path were
    // the download itself and not a copy, started would hold the swapped text.
    rig.config.launchInstaller = [&](const InstallationInfo&, const std::filesystem::path& package, std::string&) {
        testing::writeText(downloaded, "swapped installer that was never checked");
        started = contentOf(package);
        return true;
    };
    rig.start();
    UpdateSnapshot s = rig.checkAndDownload();
    ASSERT_EQ(s.state, kUpdateReady) << s.statusMessage;
    // The callback holds downloaded by reference, so it must be set before requestInstall().
    downloaded = s.packagePath;
    rig.busy = [](const UpdateSnapshot& snap) { return !snap.installerStarted; };
    s = rig.settle([&] { rig.service->requestInstall(); });
    EXPECT_TRUE(s.installerStarted);
    EXPECT_EQ(started, kInstaller);
}

// Each install copies the package into a fresh folder, which the installer reads while it runs.
// The folders of earlier installs are removed at the next start, or at the next check when an
// installation was still running at the start; links are deleted as links or left, never followed.
TEST(UpdateService, OldInstallFoldersAreRemovedAtTheNextStartOrCheck) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    test::TemporaryFolder outside("prune-outside");
    testing::writeText(outside / "kept.txt", "not the service's");
    ASSERT_TRUE(platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", (outside / "root").string()).ok());
    // Plants three kinds of leftover: a folder with a real file, a folder holding a link to a file
    // outside, and a link that itself leads to the outside folder.
    const auto plantOldFolders = [&](const std::filesystem::path& state) {
        std::filesystem::create_directories(state / "installing-a1b2c3");
        testing::writeText(state / "installing-a1b2c3" / "Zembroline-1.0.5.msi", kInstaller);
        std::filesystem::create_directories(state / "installing-d4e5f6");
        std::filesystem::create_symlink(outside / "kept.txt", state / "installing-d4e5f6" / "Zembroline-1.0.5.msi");
        std::filesystem::create_directory_symlink(outside.path(), state / "installing-linked");
    };
    // The two real folders go, the second together with the link inside it. The linked folder
    // stays, as its name is itself a link.
    const std::vector<std::string> pruned{"installing-linked"};
    const std::vector<std::string> planted{"installing-a1b2c3", "installing-d4e5f6", "installing-linked"};

    ServiceRig idle(*site, "install-prune-idle", InstallKind::PerMachine);
    plantOldFolders(idle.stateFolder());
    idle.start();
    // Read straight after start() without any waiting, so the removal has to be finished when the
    // service's constructor returns.
    EXPECT_EQ(idle.stateFiles(), pruned);

    // An installation runs at the start: its folder may be the one it reads, so all stay.
    ServiceRig busy(*site, "install-prune-busy", InstallKind::PerMachine);
    busy.serveFeed(busy.feedFor(kInstaller));
    busy.servePackage(kInstaller);
    plantOldFolders(busy.stateFolder());
    // Windows Installer holds the mutex of this name while an installation runs; owning it here
    // makes one appear to be running.
    auto installation = platform::createMutex("Global\\_MSIExecute", true);
    ASSERT_TRUE(installation) << installation.status().message;
    busy.start();
    EXPECT_EQ(busy.stateFiles(), planted);
    installation->release();
    // release() gives up ownership only. Assigning a failure replaces the mutex held in the
    // result, so the handle goes too.
    installation = platform::Status::failure(platform::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(busy.settle([&] { busy.service->requestCheck(false); }).state, kUpdateAvailable);
    std::vector<std::string> checked = busy.stateFiles();
    // The accepted feed has added state.json, so only names that begin with the prefix are kept.
    // rfind with position 0 matches only at the start of the name.
    std::erase_if(checked, [](const std::string& name) { return name.rfind("installing-", 0) != 0; });
    EXPECT_EQ(checked, pruned);
    // Shows that removing the folders did not write through or delete the links' target.
    EXPECT_EQ(contentOf(outside / "kept.txt"), "not the service's");
    (void)platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", std::nullopt);
}

// The installer started on a copy holds the copy's folder for as long as it runs, also before it
// has taken the installer's mutex: a start meanwhile removes only the folders nobody holds, and
// the copy goes at the first start after the installer ended.
TEST(UpdateService, AnInstallersCopyStaysWhileTheInstallerRuns) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    test::TemporaryFolder machine("install-held");
    ASSERT_TRUE(platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", (machine / "root").string()).ok());
    // An installer that runs until the test lets it end (it never takes the installer's mutex).
    const auto release = machine / "release";
    // Opening a named pipe to read blocks until someone opens it to write, so the script below
    // stays running until the test writes its line.
    ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
    const auto system = machine / "root" / "Windows" / "System32";
    std::filesystem::create_directories(system);
    testing::writeText(system / "msiexec.exe", "#!/bin/sh\nread line < '" + release.string() + "'\n");
    std::filesystem::permissions(system / "msiexec.exe", std::filesystem::perms::owner_all);

    ServiceRig rig(*site, "install-held", InstallKind::PerMachine);
    rig.serveFeed(rig.feedFor(kInstaller));
    rig.servePackage(kInstaller);
    // Records the copy's path and then calls the real launchInstaller, so that a real process
    // holds the folder.
    rig.config.launchInstaller = [&](const InstallationInfo& installation, const std::filesystem::path& package,
                                     std::string& error) {
        rig.launched = package;
        return launchInstaller(installation, package, error);
    };
    rig.start();
    ASSERT_EQ(rig.checkAndDownload().state, kUpdateReady);
    rig.busy = [](const UpdateSnapshot& snap) { return !snap.installerStarted; };
    ASSERT_TRUE(rig.settle([&] { rig.service->requestInstall(); }).installerStarted);
    rig.busy = [](const UpdateSnapshot&) { return false; };
    const std::filesystem::path copy = rig.launched;
    ASSERT_EQ(copy.parent_path().filename().string().rfind("installing-", 0), 0u) << copy;
    // A leftover nobody holds, planted while the installer runs: the next start must remove this
    // one and leave the copy's folder.
    std::filesystem::create_directories(rig.stateFolder() / "installing-old111");
    testing::writeText(rig.stateFolder() / "installing-old111" / "Zembroline-1.0.4.msi", "an earlier install's copy");

    const auto installFolders = [&] {
        std::vector<std::string> names = rig.stateFiles();
        std::erase_if(names, [](const std::string& name) { return name.rfind("installing-", 0) != 0; });
        return names;
    };
    // The program started again meanwhile (this one starts no check once it started an installer).
    const auto startAgain = [&](const std::string& name) {
        // The rig has a name of its own because the constructor empties the origin folder of that
        // name; only the state folder is shared with the first rig. The service is gone again when
        // the lambda returns.
        ServiceRig again(*site, name, InstallKind::PerMachine);
        again.config.stateFolder = rig.stateFolder();
        again.start();
    };
    startAgain("install-held-again");
    EXPECT_EQ(installFolders(), std::vector<std::string>{copy.parent_path().filename().string()});
    EXPECT_EQ(contentOf(copy), kInstaller);

    // The installer ends: once its hold is gone (taken here, and let go), the next start removes it.
    std::ofstream(release) << "done\n";
    {
        const int lock = ::open((copy.parent_path() / kInstallFolderLockName).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lock, 0);
        // Blocks until the installer's lock on this file is gone. Without this wait the next start
        // could come before the process has ended and would find the folder still held. Closing
        // the descriptor then drops the test's own lock.
        EXPECT_EQ(::flock(lock, LOCK_EX), 0);
        ::close(lock);
    }
    startAgain("install-held-ended");
    EXPECT_TRUE(installFolders().empty());
    (void)platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", std::nullopt);
}

// With the maker's own origin the package is fetched where the signed feed says, on another
// host too: the feed's length and hash bind what is kept.
TEST(UpdateService, WithTheMakersOriginAPackageOnAnotherHostIsFetchedAndVerified) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    ServiceRig rig(*site, "maker-elsewhere");
    // The maker's origin is played by the site's folder; any other address goes out as it is.
    const std::string played = site->url("/scratch/maker-elsewhere");
    rig.config.origin = kMakerDownloadOrigin;
    rig.config.fetch = makeOriginFetch(kMakerDownloadOrigin, [&](const net::HttpsRequest& request) {
        net::HttpsRequest local = request;
        local.caFile = site->caFile();
        const std::string maker = kMakerDownloadOrigin;
        // The slash in the compared prefix keeps a longer host name that merely starts like the
        // origin from matching. Only the origin part is replaced: the rest, from "/updates/" on,
        // is appended to the played address.
        if (request.url.rfind(maker + "/", 0) == 0) local.url = played + request.url.substr(maker.size());
        return net::sendHttpsRequest(local);
    });
    json feed = rig.feedFor(kInstaller);
    // This address is the local site's own, not under kMakerDownloadOrigin, so the fetch above
    // passes it on unchanged.
    feed["package"]["url"] = played + "/updates/app/zembroline/stable/Zembroline-1.0.5.msi";
    rig.serveFeed(feed);
    rig.servePackage(kInstaller);
    rig.start();
    const UpdateSnapshot s = rig.checkAndDownload();
    EXPECT_EQ(s.state, kUpdateReady) << s.statusMessage;

    EXPECT_EQ(contentOf(rig.stateFolder() / (digestOf(kInstaller) + ".msi")), kInstaller);
}

TEST(UpdateService, PackagesOutsideTheOriginAndBuildsWithoutKeys) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    ServiceRig rig(*site, "outside");
    json feed = rig.feedFor(kInstaller);
    // The file is there to be fetched, yet the address is refused. The test above accepts such a
    // direct address because its config.origin is kMakerDownloadOrigin; here the origin is the
    // rig's own folder.
    feed["package"]["url"] = site->url("/scratch/outside/updates/app/zembroline/stable/Zembroline-1.0.5.msi");
    rig.serveFeed(feed);
    rig.servePackage(kInstaller);
    rig.start();
    const UpdateSnapshot s = rig.checkAndDownload();
    EXPECT_EQ(s.state, kUpdateFailed);
    EXPECT_EQ(s.statusMessage, "The package is not under the update origin");
    // The feed was accepted before its package was turned down, so its state is stored but no
    // package is.
    EXPECT_EQ(rig.stateFiles(), std::vector<std::string>{"state.json"});

    // A development-only key is trusted by the configuration's flag alone: not by an installed
    // copy, nor by one that runs from anywhere else.
    struct NoKeyCase {
        bool developmentOnly;
        InstallKind kind;
    };
    // The cases are no key at all, then a development-only key for an installed copy and for a
    // development build. acceptDevelopmentKeys stays unset, so all three must end up without a
    // usable key.
    for (const NoKeyCase c : {NoKeyCase{false, InstallKind::PerUser}, NoKeyCase{true, InstallKind::PerUser},
                              NoKeyCase{true, InstallKind::Development}}) {
        SCOPED_TRACE(c.developmentOnly ? "development-only key" : "no key");
        const bool developmentOnly = c.developmentOnly;
        ServiceRig none(*site, "no-keys", c.kind);
        none.config.trustedKeys.clear();
        if (developmentOnly) none.config.trustedKeys = {test::derivedTrustedKey(maker, true)};
        // Problems found while reading the keys are added in brackets to the status message, as
        // the expected text below shows.
        none.config.keyErrors = "key x is not a 32-byte Ed25519 key";
        none.start();
        const UpdateSnapshot idle = none.service->snapshot();
        EXPECT_EQ(idle.state, kUpdateNoTrustedKey);
        EXPECT_EQ(idle.statusMessage, "This build has no trusted update key, so it cannot verify updates. (key x is "
                                      "not a 32-byte Ed25519 key)");
        none.service->requestCheck(true);  // refused: nothing changes
        EXPECT_EQ(none.service->snapshot().state, kUpdateNoTrustedKey);
    }

    ServiceRig flagged(*site, "development-keys", InstallKind::PerUser);
    flagged.config.trustedKeys = {test::derivedTrustedKey(maker, true)};
    // With the flag set, even a per-user installation takes the development-only key, so the
    // service starts out Idle.
    flagged.config.acceptDevelopmentKeys = true;
    flagged.start();
    EXPECT_EQ(flagged.service->snapshot().state, kUpdateIdle);
}

TEST(InstallerStart, ArgumentsForEachKindOfInstallation) {
    EXPECT_EQ(buildInstallerArguments({InstallKind::PerUser, L"C:\\Apps\\Z"}, L"C:\\u\\p.msi"),
              L"/i \"C:\\u\\p.msi\" /passive ALLUSERS=2 MSIINSTALLPERUSER=1 APPLICATIONFOLDER=\"C:\\Apps\\Z\\\" "
              L"RELAUNCHAPP=1");
    // A folder that already ends in a backslash does not get a second one. ALLUSERS=1 selects an
    // installation for the whole machine.
    EXPECT_EQ(buildInstallerArguments({InstallKind::PerMachine, L"C:\\X\\"}, L"p.msi"),
              L"/i \"p.msi\" /passive ALLUSERS=1 APPLICATIONFOLDER=\"C:\\X\\\" RELAUNCHAPP=1");
    std::string error;
    // A default InstallationInfo counts as a development build, so the call is refused with a
    // message before any package is looked for.
    EXPECT_FALSE(launchInstaller({}, "p.msi", error));
    EXPECT_EQ(error, "A development build never runs an installer");
}

}  // namespace
}  // namespace update_service_test_cases
}  // namespace zemb
