#pragma once
// The "GIVE FEEDBACK" pop-out: a bug report or feature request with optional logs and a
// screenshot, sent on a worker thread of the window; the result comes back to the UI thread as
// one sentence. UI thread, apart from the worker.
#include "feedback/feedback_submission.hpp"
#include "native_ui/file_dialogs.hpp"
#include "net/fetch_cancellation.hpp"
#include "ui/theme.hpp"

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zemb {

class FeedbackWindow {
public:
    using LogsWriter = std::function<bool(const std::filesystem::path& zipPath, std::string& error)>;
    // The clipboard's bitmap block, when it holds one; `busy` when it cannot be opened.
    using ClipboardBitmap = std::function<std::optional<std::vector<std::uint8_t>>(bool& busy)>;

    FeedbackWindow(std::string appVersion, LogsWriter writeLogsZip);
    ~FeedbackWindow();
    FeedbackWindow(const FeedbackWindow&) = delete;
    FeedbackWindow& operator=(const FeedbackWindow&) = delete;

    void open();
    void draw(const Theme& theme);
    void startSending();
    void chooseScreenshot();
    void pasteScreenshot();

    // Seams for tests: the transport of the send (empty: HTTPS), the clipboard, and a path in
    // place of the file chooser's answer.
    feedback::Transport transport;
    ClipboardBitmap clipboardBitmap;
    void attachScreenshotFile(const std::filesystem::path& path);

    // Form state, read by tests.
    bool isOpen = false;
    std::int32_t kind = feedback::Bug;
    std::array<char, 20001> textBuffer{};
    bool attachLogs = false;
    std::optional<feedback::Attachment> screenshot;
    std::string screenshotName;
    std::string notice;
    bool noticeIsError = false;
    std::atomic<bool> sending{false};
    // Takes a result the worker handed over (the first step of every draw).
    void takePendingResult();
    // Waits for the current worker, if any.
    void waitForSend();  // for tests

private:
    void work(feedback::Feedback item, bool withLogs, std::shared_ptr<FetchCancellation> cancel);

    std::string appVersion_;
    LogsWriter writeLogsZip_;
    bool focusRequested_ = false;
    std::mutex pendingMutex_;
    std::optional<feedback::Result> pendingResult_;
    std::shared_ptr<FetchCancellation> cancellation_;
    native_ui::FileDialogTask chooser_;
    std::thread worker_;
};

}  // namespace zemb
