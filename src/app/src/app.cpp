#include "app.hpp"

#include "diagnostics/session_marker.hpp"
#include "frame_wake_scheduler.hpp"
#include "logging/logger.hpp"
#include "shell_utilities.hpp"
#include "shipped_settings.hpp"
#include "storage/json_files.hpp"
#include "storage/shipped_defaults.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "ui/imgui_compat.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zemb {

App::App() = default;

// Members release themselves in reverse order; nothing here touches a window or a file.
App::~App() = default;

void App::loadAppSettings() { appSettings = loadAppSettingsFile(appSettingsPath); }

void App::saveAppSettings() {
    if (appSettingsPath.empty()) {
        return;
    }
    std::string error;
    if (!writeJsonFile(appSettingsPath, writeAppSettings(appSettings), error, true)) {
        SDL_Log("Cannot save application preferences: %s", error.c_str());
    }
}

void App::applyOwnerSettingsPush() {
    const auto applied = zemb::applyOwnerSettingsPush(shippedSettings, appSettings, themeSettings);
    if (!applied) {
        return;
    }
    resourceTelemetryOverlay.applySettings(resourceTelemetrySettings);
    applyTheme();
    const nlohmann::json& selection = applied->selection;
    if (systemEqTab && !readDefaultSettingsSections(selection).empty()) {
        systemEqTab->setRuntimeSmoothing(themeSettings.systemEqRuntimeTransitionEnabled,
                                         static_cast<float>(themeSettings.systemEqRuntimeTransitionMs));
    }
    if (const auto equalizer = selection.find("equalizer"); equalizerTab && equalizer != selection.end()) {
        const GraphLimits current = equalizerTab->graphView().constraints();
        if (const auto limits = readGraphConstraints(*equalizer, {current[0], current[1], current[2], current[3]})) {
            equalizerTab->graphView().constraints() = {limits->minHz, limits->maxHz, limits->minDb, limits->maxDb};
            equalizerTab->clampViewportToConstraints();
            equalizerTab->saveState();
        }
    }
    if (const auto systemEq = selection.find("systemEq"); systemEqTab && systemEq != selection.end()) {
        bool allow = systemEqTab->allowClippingOnPreview();
        if (const auto it = systemEq->find("allowClippingOnPreview"); it != systemEq->end() && it->is_boolean())
            allow = it->get<bool>();
        systemEqTab->setAllowClippingOnPreview(allow);
    }
    saveAppSettings();
    SDL_Log("Applied the owner's settings push %d", applied->revision);
}

float App::effectiveUiScale() const {
    if (const char* forced = std::getenv("ZEMB_FORCE_UI_SCALE")) {
        char* end = nullptr;
        const float value = std::strtof(forced, &end);
        if (end != forced && std::isfinite(value) && value > 0.0f) {
            return std::clamp(value, 0.5f, 4.0f);
        }
    }
    const float scale = themeSettings.baseTheme.uiScale;
    if (!std::isfinite(scale) || !(scale > 0.0f)) {
        return 1.0f;
    }
    return std::clamp(scale, 0.75f, 2.0f);
}

void App::applyTheme() {
    themeSettings.hooks.effectiveUiScale = [this] { return effectiveUiScale(); };
    themeSettings.applyTheme();
}

float App::windowPixelDensity() const {
    if (window == nullptr) {
        return 1.0f;
    }
    int points = 0, pixels = 0, h = 0;
    SDL_GetWindowSize(window, &points, &h);
    SDL_GetWindowSizeInPixels(window, &pixels, &h);
    const float density = points > 0 ? static_cast<float>(pixels) / static_cast<float>(points) : 1.0f;
    return std::isfinite(density) && density > 0.0f ? density : 1.0f;
}

void App::showTransientStatus(ToastKind kind, const std::string& text, float progress, ToastTiming timing) {
    if (text.empty()) {
        return;
    }
    if (kind == ToastKind::Notice) {
        logging::write(LogLevel::Info, "notice", text);
    } else if (kind == ToastKind::Problem) {
        logging::write(LogLevel::Warn, "notice", text);
    }
    const float clamped = std::isnan(progress) ? 0.0f : std::clamp(progress, 0.0f, 1.0f);
    transientStatus = TransientStatus{kind, text, clamped, secondsNow(), timing};
    if (kind != ToastKind::Progress) {
        FrameWakeScheduler::instance().requestFrameAfter(timing.holdSeconds);
    }
    FrameWakeScheduler::instance().wake();
}

SaveToast saveOutcomeToast(const SaveOutcome& outcome) {
    if (outcome.state == 0) {
        return {};
    }
    if (outcome.state == 1 || outcome.state == 2) {
        return {true, ToastKind::Notice, "Saved."};
    }
    std::string text = "Could not save";
    if (!outcome.message.empty()) text += " " + outcome.message;
    if (!outcome.detail.empty()) text += ": " + outcome.detail;
    text += ".";
    return {true, ToastKind::Problem, text};
}

void App::openSofaMeasurements() { FrameWakeScheduler::instance().wake(); }

void App::openSettings() {
    settingsWindowOpen = true;
    settingsFocusRequest = true;
}

}  // namespace zemb
