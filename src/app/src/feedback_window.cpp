#include "feedback_window.hpp"

#include "feedback/feedback_attachments.hpp"
#include "feedback_clipboard.hpp"
#include "frame_wake_scheduler.hpp"
#include "platform/folders.hpp"
#include "platform/host_system.hpp"
#include "storage/json_files.hpp"
#include "ui/font_roles.hpp"
#include "ui/ui_image.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"

#include <imgui.h>

#include <algorithm>
#include <system_error>

namespace zemb {

namespace {

constexpr const char* kLogsTooLarge =
    "The logs are larger than 8 MB. Send without them, or attach a diagnostics zip by email.";
constexpr const char* kChooseImage = "Choose a PNG or JPEG of at most 8 MB.";

// A failure's notice: red 220, green 60, blue 60; no theme document changes it.
constexpr std::uint32_t kErrorText = 0xFF3C3CDCu;

ImU32 opaqueText(std::uint32_t colour) { return static_cast<ImU32>(colour | 0xFF000000u); }

// How to get a picture onto the clipboard on this desktop: its screenshot key where it has one
// that copies the shot, else the plain instruction.
std::string screenshotAdvice() {
    const auto key = platform::desktopScreenshotKey();
    return key.empty() ? "Copy a screenshot to the clipboard" : "Take one with " + key;
}

}  // namespace

FeedbackWindow::FeedbackWindow(std::string appVersion, LogsWriter writeLogsZip)
    : clipboardBitmap(desktopClipboardBitmap),
      appVersion_(std::move(appVersion)),
      writeLogsZip_(std::move(writeLogsZip)) {}

FeedbackWindow::~FeedbackWindow() {
    if (cancellation_) cancellation_->cancel();
    if (worker_.joinable()) worker_.join();
}

void FeedbackWindow::open() {
    isOpen = true;
    focusRequested_ = true;
}

void FeedbackWindow::waitForSend() {
    if (worker_.joinable()) worker_.join();
}

void FeedbackWindow::takePendingResult() {
    std::lock_guard lock(pendingMutex_);
    if (!pendingResult_) return;
    notice = pendingResult_->message;
    noticeIsError = !pendingResult_->sent;
    if (pendingResult_->sent) {
        textBuffer.fill(0);
        screenshot.reset();
        screenshotName.clear();
    }
    pendingResult_.reset();
}

void FeedbackWindow::startSending() {
    if (sending || textBuffer[0] == 0) return;
    if (worker_.joinable()) worker_.join();
    feedback::Feedback item;
    item.kind = kind;
    item.text = std::string(textBuffer.data());
    item.appVersion = appVersion_;
    item.platform = "windows-x64";
    item.screenshot = screenshot;
    const bool withLogs = attachLogs;
    sending = true;
    notice = "Sending...";
    noticeIsError = false;
    cancellation_ = std::make_shared<FetchCancellation>();
    worker_ = std::thread([this, item = std::move(item), withLogs, cancel = cancellation_]() mutable {
        work(std::move(item), withLogs, std::move(cancel));
    });
}

void FeedbackWindow::work(feedback::Feedback item, bool withLogs, std::shared_ptr<FetchCancellation> cancel) {
    feedback::Result result;
    if (withLogs && writeLogsZip_) {
        const std::filesystem::path archive = platform::temporaryFolder() / "Zembroline-feedback-logs.zip";
        std::string error;
        if (writeLogsZip_(archive, error)) {
            if (auto bytes = feedback::readFileLimited(archive, feedback::kAttachmentLimit)) {
                item.logs = std::move(*bytes);
            } else {
                result.message = kLogsTooLarge;
            }
        } else {
            result.message = "The logs could not be collected: " + error;
        }
        std::error_code ignored;
        std::filesystem::remove(archive, ignored);
    }
    if (result.message.empty()) result = feedback::send(item, transport, cancel.get());
    {
        std::lock_guard lock(pendingMutex_);
        pendingResult_ = std::move(result);
    }
    sending = false;
    FrameWakeScheduler::instance().wake();
}

void FeedbackWindow::attachScreenshotFile(const std::filesystem::path& path) {
    const auto bytes = feedback::readFileLimited(path, feedback::kAttachmentLimit);
    const std::string type = bytes ? feedback::detectImageMimeType(*bytes) : std::string();
    if (!bytes || type.empty()) {
        notice = kChooseImage;
        noticeIsError = true;
        return;
    }
    screenshot = feedback::Attachment{type, *bytes};
    const std::string name = pathToUtf8(path.filename());
    screenshotName = name.empty() ? "screenshot" : name;
    notice.clear();
}

void FeedbackWindow::chooseScreenshot() {
    platform::FileDialogRequest request;
    request.kind = platform::FileDialogKind::Open;
    request.title = "Attach a screenshot";
    request.filters = {{"Images (*.png;*.jpg;*.jpeg)", {"*.png", "*.jpg", "*.jpeg"}}};
    chooser_.start(request);  // the answer is collected by a later draw
}

void FeedbackWindow::pasteScreenshot() {
    bool busy = false;
    const auto block = clipboardBitmap ? clipboardBitmap(busy) : std::nullopt;
    std::string error;
    if (busy) {
        error = "The clipboard is busy. Try again.";
    } else if (!block) {
        error = "There is no picture on the clipboard. " + screenshotAdvice() + " first.";
    } else if (auto picture = feedback::pictureFromBitmapBlock(*block, error)) {
        UiImage image{picture->width, picture->height, std::move(picture->pixels)};
        std::vector<std::uint8_t> png;
        if (image.encodePng(png, error)) {
            if (png.size() > feedback::kAttachmentLimit) {
                notice = "The pasted picture is larger than 8 MB.";
                noticeIsError = true;
                return;
            }
            screenshot = feedback::Attachment{"image/png", std::move(png)};
            screenshotName = "Pasted screenshot.png";
            notice.clear();
            return;
        }
    }
    notice = error.empty() ? "The clipboard's picture could not be read." : error;
    noticeIsError = true;
}

void FeedbackWindow::draw(const Theme& theme) {
    takePendingResult();
    if (auto answer = chooser_.take()) {
        if (answer->status == platform::FileDialogStatus::Chosen && !answer->paths.empty()) {
            attachScreenshotFile(answer->paths.front());
        } else if (answer->status != platform::FileDialogStatus::Cancelled) {
            notice = answer->message;
            noticeIsError = true;
        }
    }
    if (!isOpen) return;
    if (focusRequested_) {
        ImGui::SetNextWindowFocus();
        focusRequested_ = false;
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    widgets::PopoutDesc placement;
    placement.size = ImVec2(scalePx(520.0f), scalePx(420.0f));
    placement.position = ImVec2(viewport->Pos.x + (viewport->Size.x - placement.size.x) * 0.5f,
                                viewport->Pos.y + (viewport->Size.y - placement.size.y) * 0.5f);
    placement.minSize = ImVec2(scalePx(380.0f), scalePx(300.0f));
    placement.resizable = true;
    placement.ownPlatformWindow = true;
    if (!widgets::beginPopout(theme, "##feedback", "GIVE FEEDBACK", &isOpen, placement)) return;
    const float gap = scalePx(6.0f);

    if (widgets::styledButton(theme, "Bug", kind == feedback::Bug, scalePx(90.0f))) kind = feedback::Bug;
    ImGui::SameLine(0, gap);
    if (widgets::styledButton(theme, "Feature request", kind == feedback::Feature, scalePx(130.0f)))
        kind = feedback::Feature;

    const float rows = scalePx(8.0f) + 3.0f * ImGui::GetFrameHeightWithSpacing();
    const float textHeight = std::max(scalePx(80.0f), ImGui::GetContentRegionAvail().y - rows);
    const ImVec2 textTopLeft = ImGui::GetCursorScreenPos();
    ImGui::InputTextMultiline("##feedback_text", textBuffer.data(), textBuffer.size(),
                              ImVec2(ImGui::GetContentRegionAvail().x, textHeight));
    if (textBuffer[0] == 0 && !ImGui::IsItemActive()) {
        ImGui::GetWindowDrawList()->AddText(
            ImVec2(textTopLeft.x + scalePx(6.0f), textTopLeft.y + scalePx(4.0f)),
            ImGui::GetColorU32(ImGuiCol_TextDisabled),
            kind == feedback::Bug ? "What happened, and what did you expect?" : "What would you like Zembroline to do?");
    }

    widgets::outlinedCheckbox(theme, "Attach logs", &attachLogs);
    if (ImGui::IsItemHovered())
        widgets::tooltip(theme, "Zembroline's and Tallomir's logs, as Settings > Diagnostics saves them. They name "
                                "your user folder and your audio devices.");

    if (widgets::styledButton(theme, "Choose screenshot...", false, scalePx(150.0f))) chooseScreenshot();
    ImGui::SameLine(0, gap);
    if (widgets::styledButton(theme, "Paste screenshot", false, scalePx(130.0f))) pasteScreenshot();
    if (ImGui::IsItemHovered()) widgets::tooltip(theme, screenshotAdvice() + ", then paste it here.");
    if (screenshot) {
        ImGui::SameLine(0, gap * 2);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(
            (screenshotName + " (" + feedback::formatAttachmentSize(screenshot->bytes.size()) + ")").c_str());
        ImGui::SameLine(0, gap);
        if (widgets::styledButton(theme, "Remove##feedback_shot", false, scalePx(64.0f))) {
            screenshot.reset();
            screenshotName.clear();
        }
    }

    const float sendWidth = scalePx(90.0f);
    const float rightEdge = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    ImGui::AlignTextToFramePadding();
    if (!notice.empty()) {
        ImGui::PushTextWrapPos(rightEdge - sendWidth - gap);
        ImGui::PushStyleColor(ImGuiCol_Text, opaqueText(noticeIsError ? kErrorText : theme.textSecondary));
        ImGui::TextWrapped("%s", notice.c_str());
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
        ImGui::SameLine();
    }
    ImGui::SetCursorPosX(rightEdge - sendWidth);
    const bool disabled = sending || textBuffer[0] == 0;
    ImGui::BeginDisabled(disabled);
    if (widgets::styledButton(theme, sending ? "Sending..." : "Send", true, sendWidth)) startSending();
    ImGui::EndDisabled();
    widgets::endPopout(false);
}

}  // namespace zemb
