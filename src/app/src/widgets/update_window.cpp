#include "widgets/update_window.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

#include <imgui.h>

#include "widgets/buttons.hpp"
#include "widgets/widget_style.hpp"

namespace zemb::widgets {

std::string drawUpdateBadge(const updates::UpdateSnapshot& s) {
    switch (s.state) {
        case updates::kUpdateChecking: return "Checking...";
        case updates::kUpdateAvailable: return "Update " + s.availableVersion;
        case updates::kUpdateDownloading:
            return "Downloading " + std::to_string(long(std::lround(double(s.progress) * 100.0))) + "%";
        case updates::kUpdateReady: return s.canInstall ? "Restart to update" : "Update ready";
        default: return "Check for updates";
    }
}

std::string formatClockTime(int64_t ticks) {
    const std::time_t seconds = std::time_t(ticks / 10000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

void wrappedTextBlock(std::string_view text) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + px(320));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
}

UpdateWindowActions drawUpdateWindowBody(const Theme& theme, const updates::UpdateSnapshot& s) {
    UpdateWindowActions a;
    // Sentences are put together in a buffer on the stack, so an open menu allocates nothing per frame.
    char line[512];
    auto say = [&](const char* format, auto... values) {
        std::snprintf(line, sizeof line, format, values...);
        wrappedTextBlock(line);
    };
    const char* running = s.runningVersion.c_str();
    const char* available = s.availableVersion.c_str();
    auto muted = [](std::string_view text) { mutedTextWrapped("%.*s", int(text.size()), text.data()); };
    switch (s.state) {
        case updates::kUpdateIdle:
            say("Zembroline %s", running);
            a.check = styledButton(theme, "Check now", true);
            break;
        case updates::kUpdateChecking: wrappedTextBlock("Checking for updates..."); break;
        case updates::kUpdateUpToDate:
            say("Zembroline %s is the latest release (checked %s).", running,
                formatClockTime(s.lastCheckTicks).c_str());
            a.check = styledButton(theme, "Check again");
            break;
        case updates::kUpdateAvailable:
            say("Zembroline %s is available. You have %s.", available, running);
            if (!s.releaseNotes.empty()) muted(s.releaseNotes);
            a.download = styledButton(theme, "Download", true);
            break;
        case updates::kUpdateDownloading:
            say("Downloading Zembroline %s...", available);
            ImGui::ProgressBar(s.progress, ImVec2(px(320), 0));
            a.cancel = styledButton(theme, "Cancel");
            break;
        case updates::kUpdateReady:
            say("Zembroline %s is downloaded and verified.", available);
            if (!s.releaseNotes.empty()) muted(s.releaseNotes);
            if (s.canInstall) {
                muted("Installing closes Zembroline, updates it, and keeps your settings.");
                a.install = styledButton(theme, "Restart and install", true);
            } else {
                muted("Development build: install disabled. Only an installed copy updates itself.");
                a.showPackage = styledButton(theme, "Show verified package");
            }
            break;
        case updates::kUpdateFailed:
            wrappedTextBlock(s.statusMessage.empty() ? "The update check failed." : s.statusMessage);
            a.check = styledButton(theme, "Retry");
            break;
        case 7:
        case 8: wrappedTextBlock(s.statusMessage); break;
        default: break;
    }
    if (!s.contentNote.empty()) say("%s.", s.contentNote.c_str());
    if (s.developmentBuild && s.state != updates::kUpdateReady)
        muted("Development build: updates are checked and verified, never installed.");
    return a;
}

}  // namespace zemb::widgets
