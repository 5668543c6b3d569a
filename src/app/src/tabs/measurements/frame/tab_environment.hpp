#pragma once
// The two records between the Measurements tab and the program around it: the report the shell
// hears for every outcome the user should notice, and what the tab needs of the program.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_manager.hpp"
#include "sources/text_fetch.hpp"

namespace zemb {
class SourceRegistryStore;
class WebViewSurface;
}  // namespace zemb

namespace zemb::measurements {

// The report handed to the shell for every outcome the user should notice.
struct InstallFeedback {
    static constexpr std::int32_t kProgress = 0;  // work in progress; progress is the done fraction
    static constexpr std::int32_t kDone = 1;      // finished without failure
    static constexpr std::int32_t kFailed = 2;    // failed, or finished with failures
    std::int32_t kind = kProgress;
    std::string message;
    float progress = 0.0f;  // 0 to 1
};

// What the tab needs of the program around it. Empty callbacks do nothing.
struct TabEnvironment {
    std::filesystem::path measurementsFolder;               // the storage section's folder
    std::filesystem::path generalFolder;                    // its "General" folder (library.json, layout.json)
    std::filesystem::path runtimeRoot;                      // the local runtime folder (the web view's data)
    SourceRegistryStore* registry = nullptr;                // null: the process-wide store
    std::function<void()> wake;                             // from any thread: end the frame loop's wait
    std::function<void(double seconds)> requestFrameAfter;  // UI thread; 0 asks for a frame at once
    // Starts opening a local file, a folder or an address with the desktop, without waiting;
    // the openers' answers since the last call come from takeOpenAnswers. Without it the result
    // of openWithShell is taken as the answer.
    std::function<bool(const std::string& utf8)> openWithShell;
    std::function<std::vector<platform::DesktopOpenings::Answer>()> takeOpenAnswers;
    std::shared_ptr<WebViewSurface> webView;  // null: no web pages in the detail area
    TextFetcher fetcher;  // the downloads' and indexing's requests; empty: the standard public fetcher
};

}  // namespace zemb::measurements
