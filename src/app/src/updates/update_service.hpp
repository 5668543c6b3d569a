#pragma once
// The update service: one worker thread that, on request, refreshes the published content,
// fetches and checks the signed update feed, records its sequence, downloads and verifies the
// offered installer and starts it. The UI thread queues requests and copies a snapshot once a
// frame; it never waits for the worker.

#include "net/fetch_cancellation.hpp"
#include "updates/index_contract.hpp"
#include "updates/installation.hpp"
#include "updates/origin_fetch.hpp"
#include "updates/signed_envelope.hpp"
#include "updates/update_feed.hpp"
#include "updates/update_snapshot.hpp"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zemb::updates {

// What the UI thread asks of the update service; each call queues work and returns at once.
class UpdateService {
public:
    virtual ~UpdateService() = default;
    virtual void requestCheck(bool automatic) = 0;
    virtual void requestDownload() = 0;
    virtual void cancelFetch() = 0;
    virtual void requestInstall() = 0;
    // A copy of the service's state, taken under its lock.
    virtual UpdateSnapshot snapshot() const = 0;
};

// Starts an installer package for an installation; false with `error` set when it cannot.
using InstallerLauncher =
    std::function<bool(const InstallationInfo& installation, const std::filesystem::path& package, std::string& error)>;

struct UpdateServiceConfig {
    std::vector<TrustedFeedKey> trustedKeys;
    std::string keyErrors;
    ReleaseVersion currentVersion;
    std::filesystem::path stateFolder;
    InstallationInfo installation;
    // Development-only keys are trusted by this flag alone, never by where the program runs from.
    bool acceptDevelopmentKeys = false;
    std::string origin = kMakerDownloadOrigin;
    std::string channel = "stable";
    std::string platform = "windows-x64";
    std::function<std::int64_t()> clock;  // 100 ns units since 1970 UTC; empty: the system clock
    std::function<void()> onChange;
    OriginFetch fetch;  // empty: bound to `origin` here
    std::function<std::string(const OriginFetch&, FetchCancellation*)> refreshContent;
    InstallerLauncher launchInstaller;  // empty: the Windows Installer
};

// The wide command line's arguments for the Windows Installer.
std::wstring buildInstallerArguments(const InstallationInfo& installation, const std::filesystem::path& package);
// Starts the Windows Installer on the package without waiting for it.
bool launchInstaller(const InstallationInfo& installation, const std::filesystem::path& package, std::string& error);
// The product's installations that the installer database reports.
std::vector<InstalledLocation> findInstallLocation();

class SignedFeedUpdateService final : public UpdateService {
public:
    explicit SignedFeedUpdateService(UpdateServiceConfig config);
    ~SignedFeedUpdateService() override;
    SignedFeedUpdateService(const SignedFeedUpdateService&) = delete;
    SignedFeedUpdateService& operator=(const SignedFeedUpdateService&) = delete;

    void requestCheck(bool autoDownload) override;
    void requestDownload() override;
    void requestInstall() override;
    void cancelFetch() override;
    UpdateSnapshot snapshot() const override;

    std::string feedUrl() const;
    std::filesystem::path packagePath() const;

private:
    enum Request : std::int32_t { kNone = 0, kCheck = 1, kCheckAndDownload = 2, kDownload = 3, kInstall = 4 };

    void workerLoop();
    void runCheck(bool autoDownload);
    void runAppCheck(bool autoDownload);
    void runDownload();
    void runInstall();
    void applyToSnapshot(const std::function<void(UpdateSnapshot&)>& change);
    std::shared_ptr<FetchCancellation> currentCancellation();
    std::int64_t now() const;
    void queue(Request request);

    UpdateServiceConfig config_;
    std::filesystem::path stateFolder_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    UpdateSnapshot snapshot_;
    std::optional<FeedPackage> offered_;  // worker thread only
    Request pending_ = kNone;
    bool stop_ = false;
    std::shared_ptr<FetchCancellation> cancellation_;
    std::thread worker_;
};

}  // namespace zemb::updates
