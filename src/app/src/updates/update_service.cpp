/*
 * Turns check, download and install requests into work for one worker thread, which takes them
 * from a single pending slot and runs them with the lock released. A check fetches the feed, tests
 * it against the trusted keys and the stored sequence, and keeps the accepted package in offered_,
 * which the download and install steps then rely on. Results go into snapshot_ under the mutex,
 * where callers copy them out. offered_ lives only in memory, so a check has to succeed in this
 * run before anything can be downloaded or installed.
 */
#include "updates/update_service.hpp"

#include "updates/install_folders.hpp"

#include "updates/digests.hpp"

#include "platform/owned_files.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace zemb::updates {

namespace {

// 64 KiB, passed to the fetch in the place where a download passes the package's length.
constexpr std::uint64_t kFeedLimit = 65536;

bool keyUsable(const TrustedFeedKey& key, bool acceptDevelopmentKeys) {
    return acceptDevelopmentKeys || !key.developmentOnly;
}

std::int64_t systemTicks() {
    using namespace std::chrono;
    // A period of 1/10,000,000 s is 100 ns, so 1.5 s after the epoch gives 15,000,000.
    return duration_cast<duration<std::int64_t, std::ratio<1, 10'000'000>>>(system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

SignedFeedUpdateService::SignedFeedUpdateService(UpdateServiceConfig config)
    : config_(std::move(config)), stateFolder_(config_.stateFolder),
      cancellation_(std::make_shared<FetchCancellation>()) {
    // Empty fetch and launchInstaller get defaults here, so later code calls them untested. clock,
    // onChange and refreshContent may stay empty and are tested at each use.
    if (!config_.fetch) config_.fetch = makeOriginFetch(config_.origin, HttpsRequestSender{});
    if (!config_.launchInstaller) config_.launchInstaller = launchInstaller;
    snapshot_.runningVersion = formatReleaseVersion(config_.currentVersion);
    snapshot_.developmentBuild = config_.installation.kind == InstallKind::Development;
    const bool anyUsable =
        std::any_of(config_.trustedKeys.begin(), config_.trustedKeys.end(),
                    [&](const TrustedFeedKey& k) { return keyUsable(k, config_.acceptDevelopmentKeys); });
    if (anyUsable) {
        // A trial digest: without a working SHA-256 no package could be verified. Both this state
        // and the one without a key make requestCheck return early, so they last for the whole
        // run.
        if (!sha256Digest({})) {
            snapshot_.state = kUpdatePlatformUnsupported;
            snapshot_.statusMessage = "Updates are not available on this platform.";
        }
    } else {
        snapshot_.state = kUpdateNoTrustedKey;
        snapshot_.statusMessage = feedVerdictMessage(kFeedNoTrustedKey);
        if (!config_.keyErrors.empty()) snapshot_.statusMessage += " (" + config_.keyErrors + ")";
    }
    // Copies of packages installed by earlier runs are removed (their installers have ended).
    pruneInstallFolders(stateFolder_);
    // Started last, because the snapshot writes above take no lock and that works only while no
    // second thread exists.
    worker_ = std::thread([this] { workerLoop(); });
}

// stop_ and the cancel are set in one locked step, so the worker cannot swap in a fresh token
// between them. Without the cancel, the join could wait for a whole download. A request still
// pending is dropped.
SignedFeedUpdateService::~SignedFeedUpdateService() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        cancellation_->cancel();
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

std::string SignedFeedUpdateService::feedUrl() const {
    // The same channel and platform go into FeedExpectations in runAppCheck, so the address and
    // the check agree.
    return config_.origin + "/updates/app/zembroline/" + config_.channel + "/" + config_.platform + ".json";
}

std::filesystem::path SignedFeedUpdateService::packagePath() const {
    // Naming the file by its digest lets a later check, even in another run, find a package
    // already downloaded, and keeps different packages apart.
    return stateFolder_ / (offered_ ? offered_->sha256 + ".msi" : std::string("package.msi"));
}

std::int64_t SignedFeedUpdateService::now() const { return config_.clock ? config_.clock() : systemTicks(); }

UpdateSnapshot SignedFeedUpdateService::snapshot() const {
    std::lock_guard lock(mutex_);
    return snapshot_;
}

// The change runs with mutex_ held, so it must not call anything that locks it again, such as
// snapshot(). onChange runs after the release and may do so.
void SignedFeedUpdateService::applyToSnapshot(const std::function<void(UpdateSnapshot&)>& change) {
    {
        std::lock_guard lock(mutex_);
        change(snapshot_);
    }
    if (config_.onChange) config_.onChange();
}

std::shared_ptr<FetchCancellation> SignedFeedUpdateService::currentCancellation() {
    std::lock_guard lock(mutex_);
    return cancellation_;
}

// The caller must hold mutex_. There is one slot, so a newer request replaces one that still
// waits.
void SignedFeedUpdateService::queue(Request request) {
    pending_ = request;
}

void SignedFeedUpdateService::requestCheck(bool autoDownload) {
    {
        std::lock_guard lock(mutex_);
        const std::int32_t s = snapshot_.state;
        // A check is refused during a download and once the installer has started. One that
        // arrives while another check runs is kept and runs afterwards.
        if (s == kUpdateDownloading || s == kUpdateNoTrustedKey || s == kUpdatePlatformUnsupported ||
            snapshot_.installerStarted)
            return;
        // A plain check does not weaken a waiting kCheckAndDownload: with that pending,
        // requestCheck(false) leaves it in place. Other waiting requests are replaced.
        if (autoDownload || pending_ != kCheckAndDownload) queue(autoDownload ? kCheckAndDownload : kCheck);
    }
    wake_.notify_all();
}

void SignedFeedUpdateService::requestDownload() {
    {
        std::lock_guard lock(mutex_);
        // A failed download leaves kUpdateFailed, so a new check must find the update again before
        // a retry is accepted.
        if (snapshot_.state != kUpdateAvailable) return;
        queue(kDownload);
    }
    wake_.notify_all();
}

void SignedFeedUpdateService::requestInstall() {
    {
        std::lock_guard lock(mutex_);
        if (snapshot_.state != kUpdateReady || !snapshot_.canInstall) return;
        queue(kInstall);
    }
    wake_.notify_all();
}

void SignedFeedUpdateService::cancelFetch() {
    std::lock_guard lock(mutex_);
    // pending_ is left alone, so a request that still waits runs later with a fresh token.
    cancellation_->cancel();
}

void SignedFeedUpdateService::workerLoop() {
    for (;;) {
        Request request = kNone;
        {
            std::unique_lock lock(mutex_);
            // The predicate covers spurious wakeups and requests queued while the worker was busy,
            // whose notification nobody was waiting for.
            wake_.wait(lock, [this] { return stop_ || pending_ != kNone; });
            if (stop_) return;
            request = pending_;
            // Emptied before the work starts, so a request made during the run survives for the
            // next round.
            pending_ = kNone;
            // A cancel reaches only the work that runs at that moment.
            if (cancellation_->isCancelled()) cancellation_ = std::make_shared<FetchCancellation>();
        }
        switch (request) {
            case kCheck: runCheck(false); break;
            case kCheckAndDownload: runCheck(true); break;
            case kDownload: runDownload(); break;
            case kInstall: runInstall(); break;
            default: break;
        }
    }
}

void SignedFeedUpdateService::runCheck(bool autoDownload) {
    // Those an installation was still reading at the start go once it has ended.
    pruneInstallFolders(stateFolder_);
    applyToSnapshot([](UpdateSnapshot& s) {
        s.state = kUpdateChecking;
        s.statusMessage.clear();
    });
    // The outcome of the content refresh is only noted in contentNote; the app check follows
    // whatever it was.
    if (config_.refreshContent) {
        const std::shared_ptr<FetchCancellation> cancellation = currentCancellation();
        std::string status = config_.refreshContent(config_.fetch, cancellation.get());
        applyToSnapshot([&](UpdateSnapshot& s) { s.contentNote = std::move(status); });
    }
    runAppCheck(autoDownload);
}

void SignedFeedUpdateService::runAppCheck(bool autoDownload) {
    applyToSnapshot([&](UpdateSnapshot& s) {
        s.state = kUpdateChecking;
        s.statusMessage.clear();
    });
    // Only workerLoop replaces the token, so this is the one the content refresh used: a cancel
    // during the refresh is already set when the feed fetch starts.
    const std::shared_ptr<FetchCancellation> cancellation = currentCancellation();
    std::string body, error;
    // With no file given, the feed comes back in body. A failure here leaves lastCheckTicks as it
    // was, while a rejected feed below does update it.
    if (!config_.fetch(feedUrl(), kFeedLimit, std::nullopt, body, {}, *cancellation, error)) {
        applyToSnapshot([&](UpdateSnapshot& s) {
            s.state = kUpdateFailed;
            s.statusMessage = "Cannot check for updates: " + error;
        });
        return;
    }
    const bool development = config_.installation.kind == InstallKind::Development;
    FeedExpectations expect;
    expect.channel = config_.channel;
    expect.platform = config_.platform;
    // This is the sequence that writeUpdateState stored after an earlier accepted feed of the same
    // channel.
    expect.highWaterSequence = readUpdateHighWater(stateFolder_, config_.channel);
    expect.currentVersion = config_.currentVersion;
    // Read once, so the feed is judged by the same time that is shown as the last check.
    expect.now = now();
    expect.allowDevelopmentKeys = config_.acceptDevelopmentKeys;
    const FeedVerdict verdict = checkUpdateFeed(body, config_.trustedKeys, expect);
    if (verdict.code != kFeedAccepted) {
        applyToSnapshot([&](UpdateSnapshot& s) {
            s.state = kUpdateFailed;
            s.statusMessage = verdict.message;
            s.lastCheckTicks = expect.now;
        });
        return;
    }
    // The state writer does not make the folder; without it a fresh installation's first check
    // would lose the high water and report a failed write.
    std::error_code ec;
    std::filesystem::create_directories(stateFolder_, ec);
    std::string status;
    // Written before the version decision, so an accepted feed is recorded even when it offers
    // nothing new. A problem shows up only as the status text and does not end the check.
    writeUpdateState(stateFolder_, config_.channel, verdict.release.sequence, status);
    if (!verdict.updateAvailable) {
        // With no offer, runDownload and runInstall return at once.
        offered_.reset();
        applyToSnapshot([&](UpdateSnapshot& s) {
            s.state = kUpdateUpToDate;
            s.availableVersion.clear();
            s.releaseNotes.clear();
            s.statusMessage = status;
            s.lastCheckTicks = expect.now;
        });
        return;
    }
    // Must come before packagePath(), which takes the file name from it.
    offered_ = verdict.release.package;
    const std::filesystem::path file = packagePath();
    bool verified = fileMatchesDigest(file, offered_->length, offered_->sha256);
    // The code signature is tested only when the digest matched, the feed says "valid" and this is
    // not a development copy; otherwise the digest alone decides.
    if (verified && !development && offered_->authenticode == "valid") verified = hasTrustedCodeSignature(file);
    applyToSnapshot([&](UpdateSnapshot& s) {
        s.state = verified ? kUpdateReady : kUpdateAvailable;
        s.availableVersion = verdict.release.versionText;
        s.releaseNotes = verdict.release.notes;
        s.statusMessage = status;
        s.lastCheckTicks = expect.now;
        s.packagePath = verified ? file.string() : std::string();
        s.canInstall = verified && !development;
    });
    // Runs directly within this request, under the same token, so one cancel covers check and
    // download.
    if (autoDownload && !verified) runDownload();
}

void SignedFeedUpdateService::runDownload() {
    if (!offered_) return;
    const FeedPackage package = *offered_;
    std::string url = package.url;
    const std::string maker = kMakerDownloadOrigin;
    if (config_.origin != maker) {
        // An overridden origin serves the maker's paths; nothing is fetched from elsewhere.
        if (url.compare(0, maker.size() + 1, maker + "/") != 0) {
            applyToSnapshot([](UpdateSnapshot& s) {
                s.state = kUpdateFailed;
                s.statusMessage = "The package is not under the update origin";
            });
            return;
        }
        // Only the origin is exchanged: the maker's origin plus /a/b.msi becomes config_.origin
        // plus /a/b.msi.
        url = config_.origin + url.substr(maker.size());
    }
    applyToSnapshot([](UpdateSnapshot& s) {
        s.state = kUpdateDownloading;
        s.progress = 0;
        s.statusMessage.clear();
    });
    std::error_code ec;
    std::filesystem::create_directories(stateFolder_, ec);
    const std::filesystem::path finalFile = packagePath();
    std::filesystem::path partial = finalFile;
    // The download keeps this name until digest and signature have passed, so the final name is
    // not given to unverified bytes.
    partial += ".partial";
    const std::shared_ptr<FetchCancellation> cancellation = currentCancellation();
    const auto progress = [this, length = package.length](std::uint64_t received) {
        std::lock_guard lock(mutex_);
        // Written directly instead of through applyToSnapshot, so onChange is not called for each
        // step. 50 of 200 bytes gives 0.25.
        snapshot_.progress = static_cast<float>(static_cast<double>(received) / static_cast<double>(length));
    };
    std::string body, error;
    if (config_.fetch(url, package.length, partial, body, progress, *cancellation, error)) {
        if (fileMatchesDigest(partial, package.length, package.sha256)) {
            const bool development = config_.installation.kind == InstallKind::Development;
            if (!development && package.authenticode == "valid" && !hasTrustedCodeSignature(partial)) {
                error = "the downloaded installer is not validly code-signed";
            } else {
                std::filesystem::rename(partial, finalFile, ec);
                if (ec) {
                    ec.clear();
                    // The fallback when the rename is refused; it may overwrite a file already at
                    // the final name.
                    if (std::filesystem::copy_file(partial, finalFile,
                                                   std::filesystem::copy_options::overwrite_existing, ec))
                        std::filesystem::remove(partial, ec);
                }
                if (!ec) {
                    applyToSnapshot([&](UpdateSnapshot& s) {
                        s.state = kUpdateReady;
                        s.progress = 1;
                        s.packagePath = finalFile.string();
                        s.canInstall = !development;
                    });
                    return;
                }
                error = "cannot store the verified installer";
            }
        } else {
            error = "the downloaded installer does not match the signed feed";
        }
    }
    // Reached by every failure after the fetch began, so a later attempt starts without a leftover
    // partial file.
    std::filesystem::remove(partial, ec);
    applyToSnapshot([&](UpdateSnapshot& s) {
        s.state = kUpdateFailed;
        s.statusMessage = "Download failed: " + error;
    });
}

void SignedFeedUpdateService::runInstall() {
    if (!offered_ || config_.installation.kind == InstallKind::Development) return;
    // The installer runs a copy in a fresh folder only this user can write, checked there: a
    // download swapped after the check is never what starts.
    std::string error;
    const auto copy = platform::copyIntoPrivateFolder(packagePath(), stateFolder_, kInstallFolderPrefix);
    // Held from before the check until the installer has its own hold: no prune removes it between.
    const auto held = copy ? holdInstallFolder(*copy) : std::nullopt;
    // held is empty when the copy failed too, so *copy is read only when it exists. The copy is
    // checked, not the download it came from.
    bool ok = held && fileMatchesDigest(*copy, offered_->length, offered_->sha256) &&
              (offered_->authenticode != "valid" || hasTrustedCodeSignature(*copy));
    if (!ok) {
        error = "The downloaded installer no longer matches the signed feed";
    } else {
        // held is still in scope during the launch and is released when this method returns.
        ok = config_.launchInstaller(config_.installation, *copy, error);
    }
    if (!ok && copy) {
        std::error_code ec;
        // The folder was made for this one copy, so it goes as a whole. After a successful launch
        // it stays, because the installer reads from it, and a later prune removes it.
        std::filesystem::remove_all(copy->parent_path(), ec);
    }
    if (ok) {
        applyToSnapshot([](UpdateSnapshot& s) { s.installerStarted = true; });
        return;
    }
    applyToSnapshot([&](UpdateSnapshot& s) {
        s.state = kUpdateFailed;
        s.statusMessage = error;
        // Makes requestInstall refuse until another check or download has verified a package
        // again.
        s.canInstall = false;
    });
}

}  // namespace zemb::updates
