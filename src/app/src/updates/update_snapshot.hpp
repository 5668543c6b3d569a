// The copy of the update service's state that the UI thread takes every frame; the title bar's
// caption and the updates window read it.
#pragma once

#include <cstdint>
#include <string>

namespace zemb::updates {

enum : int32_t {
    kUpdateIdle = 0,
    kUpdateChecking = 1,
    kUpdateUpToDate = 2,
    kUpdateAvailable = 3,
    kUpdateDownloading = 4,
    kUpdateReady = 5,  // downloaded and verified
    kUpdateFailed = 6,
    kUpdateNoTrustedKey = 7,          // for the whole run
    kUpdatePlatformUnsupported = 8,  // for the whole run
};

struct UpdateSnapshot {
    int32_t state = kUpdateIdle;
    std::string runningVersion;
    std::string availableVersion;
    std::string releaseNotes;
    std::string statusMessage;
    float progress = 0;          // download share, 0..1
    int64_t lastCheckTicks = 0;  // system clock, 100 ns ticks since 1970-01-01 UTC
    bool developmentBuild = false;
    bool canInstall = false;  // an installed copy
    std::string contentNote;
    std::string packagePath;        // the downloaded, verified package; empty when none
    bool installerStarted = false;  // the install step has launched the installer

    bool needsAttention() const { return state == kUpdateAvailable || state == kUpdateReady; }
};

}  // namespace zemb::updates
