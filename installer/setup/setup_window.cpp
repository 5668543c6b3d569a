/*
 * Runs the setup program's window: a licence page, a progress page and a finish page, drawn anew
 * about ten times a second. SetupWindow's methods run on the window's thread; the unpack and
 * install threads work on SetupState and reach the window through posted messages. run() creates
 * the window, starts the unpack thread, loops over events and frames, and joins both threads
 * before it removes the work folder. The install starts once Install has been pressed and the
 * package is ready, whichever comes second. The layout is scaled again whenever the DPI changes.
 */
#include "setup_window.hpp"

#include "install_run.hpp"
#include "rtf_text.hpp"

#include "platform/desktop_dpi.hpp"
#include "platform/file_manager.hpp"
#include "platform/folders.hpp"
#include "platform/module_resources.hpp"
#include "platform/owned_files.hpp"
#include "platform/process.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/ui_renderer.hpp"

#include <SDL.h>
#include <imgui.h>

#include <cmath>
#include <map>
#include <vector>

namespace zemb::setup {

namespace {

namespace fs = std::filesystem;

constexpr const char* kCaption = "Zembroline Setup";
constexpr int kClientWidth = 560;
constexpr int kClientHeight = 420;

// Control rectangles in 1/96 inch, as the layout table gives them.
struct Box {
    float x, y, w, h;
};
// Keyed by control number: 1 and 2 are the bottom buttons, the rest are the title and the pages'
// controls. at() and size() throw for a number that is not listed, so a new control needs its
// entry first.
const std::map<int, Box> kLayout = {
    {100, {24, 18, 512, 32}},  {101, {24, 54, 512, 20}},  {102, {24, 80, 512, 214}}, {103, {24, 304, 512, 24}},
    {104, {24, 330, 512, 24}}, {105, {24, 80, 512, 40}},  {106, {24, 126, 512, 20}}, {107, {24, 156, 512, 80}},
    {108, {24, 80, 512, 160}}, {109, {24, 250, 512, 24}}, {110, {24, 376, 170, 30}}, {1, {346, 376, 100, 30}},
    {2, {456, 376, 80, 30}}};

// Message-box answers and the button sets of the low four style bits.
constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7, IDTRYAGAIN = 10,
              IDCONTINUE = 11;
// Bits above the low four, such as the icon, are ignored: 0x36 gives set 6 with Cancel, Try Again
// and Continue. An unlisted set still gets an OK button, so the box can be answered.
std::vector<std::pair<int, const char*>> buttonsFor(unsigned style) {
    switch (style & 0xF) {
        case 1: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
        case 2: return {{IDABORT, "Abort"}, {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}};
        case 3: return {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}};
        case 4: return {{IDYES, "Yes"}, {IDNO, "No"}};
        case 5: return {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}};
        case 6: return {{IDCANCEL, "Cancel"}, {IDTRYAGAIN, "Try Again"}, {IDCONTINUE, "Continue"}};
        default: return {{IDOK, "OK"}};
    }
}

// Owns the window, the renderer and the state that the threads share. The threads hold references
// into this object, so it must not be destroyed before run() has joined them.
class SetupWindow {
public:
    int run();

private:
    // What the window shows; the pages set these as the controls' texts.
    struct Texts {
        std::string title, status = "Starting Windows Installer", details, outcome, button1 = "Install";
    };

    bool create();
    void frame();
    void handle(const SDL_Event& event);
    void showPage(int page);
    void updateStatus();
    void startInstallThread();
    void showFinishPage(std::uint32_t result);
    void openInstalledApp();
    void pressButton1();
    void cancelOrClose();
    void onPosted(std::uint32_t message, std::uint32_t parameter);
    // A length in 1/96 inch at the window's DPI, rounded as MulDiv rounds.
    float scaled(float value) const { return std::floor(value * static_cast<float>(dpi_) / 96.0f + 0.5f); }
    ImVec2 at(int id) const { return {scaled(kLayout.at(id).x), scaled(kLayout.at(id).y)}; }
    ImVec2 size(int id) const { return {scaled(kLayout.at(id).w), scaled(kLayout.at(id).h)}; }
    std::uint32_t windowDpi() const;
    void makeFonts();
    void followDpi();

    SetupState state_;
    SDL_Window* window_ = nullptr;
    UiRenderer renderer_;
    ImFont* bodyFont_ = nullptr;
    ImFont* titleFont_ = nullptr;
    float scale_ = 1.0f;  // dpi_ / 96
    std::uint32_t dpi_ = 96;
    Clock::time_point lastDpiCheck_{};
    Uint32 postedEvent_ = 0;
    // Cleared to leave the loop in run(); a frame being drawn is still finished.
    bool running_ = true;
    Texts texts_;
    std::string licence_;
    // False when the resource is missing; the acceptance box and Install then stay disabled.
    bool licenceLoaded_ = false;
    bool accepted_ = false;
    bool desktopShortcut_ = true;
    bool openAfterFinish_ = true;
    bool confirmingCancel_ = false;
    bool showingUnpackError_ = false;
    std::optional<double> progressShown_;  // nothing: the bar runs as a marquee
};

// The desktop's scale setting where it has one, else the scale of the monitor that holds the
// window, measured from its size.
std::uint32_t SetupWindow::windowDpi() const {
    if (const auto desktop = platform::desktopFontDpi()) return *desktop;
    // create() asks for the DPI before the window exists, and display 0 serves then.
    int display = window_ != nullptr ? SDL_GetWindowDisplayIndex(window_) : 0;
    if (display < 0) display = 0;
    float measured = 96.0f;
    // SDL reports failure with a nonzero result, and 96 is then assumed. The value taken is the
    // horizontal one.
    if (SDL_GetDisplayDPI(display, nullptr, &measured, nullptr) != 0) measured = 96.0f;
    return platform::displayScaleDpi(measured);
}

// The body and title faces at the window's DPI; at creation and after every change of it.
void SetupWindow::makeFonts() {
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    // Clear() has just freed the faces, so the old pointers must not survive it.
    bodyFont_ = titleFont_ = nullptr;
    // Noto Sans stands for the body and title faces; the built-in face when it is missing.
    const fs::path regular = fs::path(ZEMB_BUILD_FONTS_DIR) / "NotoSans-Regular.ttf";
    const fs::path semibold = fs::path(ZEMB_BUILD_FONTS_DIR) / "NotoSans-SemiBold.ttf";
    std::error_code ec;
    if (fs::exists(regular, ec)) bodyFont_ = io.Fonts->AddFontFromFileTTF(regular.c_str(), 16.0f * scale_);
    if (fs::exists(semibold, ec)) titleFont_ = io.Fonts->AddFontFromFileTTF(semibold.c_str(), 25.0f * scale_);
    if (bodyFont_ == nullptr) bodyFont_ = io.Fonts->AddFontDefault();
    if (titleFont_ == nullptr) titleFont_ = bodyFont_;
    ImGui::GetStyle().FrameRounding = 2.0f * scale_;
    // create() calls this before a backend is chosen. Later calls must replace the texture the
    // backend holds, or text would be drawn from the old atlas.
    if (renderer_.hasBackend()) renderer_.rebuildFontTexture();
}

// The window moved to a monitor of another scale, or the desktop's scale changed: the window
// takes the client size of the new DPI, and fonts and layout follow.
void SetupWindow::followDpi() {
    const std::uint32_t dpi = windowDpi();
    // This is asked on each move and twice a second, so the usual case ends here without
    // rebuilding the fonts.
    if (dpi == dpi_) return;
    // scaled() reads dpi_, so it has to change before the new size is worked out: at 144 DPI, 560
    // by 420 becomes 840 by 630.
    dpi_ = dpi;
    scale_ = static_cast<float>(dpi_) / 96.0f;
    const int width = static_cast<int>(scaled(kClientWidth)), height = static_cast<int>(scaled(kClientHeight));
    SDL_SetWindowSize(window_, width, height);
    renderer_.resize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    makeFonts();
    setupLog(state_, "window at " + std::to_string(dpi_) + " DPI");
}

bool SetupWindow::create() {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
    // SDL hands out the number at run time, so run() can build the post function only after
    // create().
    postedEvent_ = SDL_RegisterEvents(1);
    dpi_ = windowDpi();
    scale_ = static_cast<float>(dpi_) / 96.0f;
    window_ = SDL_CreateWindow(kCaption, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               static_cast<int>(scaled(kClientWidth)), static_cast<int>(scaled(kClientHeight)),
                               SDL_WINDOW_HIDDEN);
    if (window_ == nullptr) return false;

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ImGui::StyleColorsLight();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 0.0f;
    style.FrameBorderSize = 1.0f;
    style.Colors[ImGuiCol_WindowBg] = ImVec4(1, 1, 1, 1);
    makeFonts();

    std::string error;
    const UiRendererWindow target{window_, nullptr, nullptr, static_cast<std::uint32_t>(scaled(kClientWidth)),
                                  static_cast<std::uint32_t>(scaled(kClientHeight)), true};
    if (!renderer_.selectBackend(target, UiRendererKind::Software, error)) {
        SDL_Log("setup: %s", error.c_str());
        return false;
    }
    // The licence agreement the program carries.
    if (const auto rtf = platform::loadModuleResource(kLicenceResource); rtf && !rtf->empty()) {
        licence_ = rtfToText(std::string(rtf->begin(), rtf->end()));
        licenceLoaded_ = true;
    } else {
        licence_ = "The licence agreement could not be loaded, so Zembroline cannot be installed from this copy of "
                   "the installer. Download the installer again.";
    }
    showPage(0);
    return true;
}

void SetupWindow::showPage(int page) {
    // Page 2 gets its texts from showFinishPage, which knows the result.
    state_.page = page;
    if (page == 0) {
        texts_.title = std::string("Install Zembroline ") + kSetupVersion;
        texts_.button1 = "Install";
    } else if (page == 1) {
        texts_.title = "Installing Zembroline";
        texts_.status = "Starting Windows Installer";
    }
}

void SetupWindow::startInstallThread() {
    // Reached from pressButton1 and from the unpack message. If Install is pressed first, this
    // call returns and the message brings the next one; if unpacking ends first, the press starts
    // the thread. installStarted stops a second start.
    if (state_.installStarted || !state_.packageReady || !state_.unpackError.empty()) return;
    state_.installStarted = true;
    const bool shortcut = desktopShortcut_;
    setupLog(state_, std::string("install started; desktop shortcut ") + (shortcut ? "on" : "off"));
    state_.installThread = std::thread([this, shortcut] { runInstallThread(state_, shortcut); });
}

void SetupWindow::updateStatus() {
    const auto now = Clock::now();
    if (std::chrono::duration<double>(now - state_.lastBusyCheck).count() >= 1.0) {
        state_.installerBusy = platform::windowsInstallerBusy();
        state_.lastBusyCheck = now;
    }
    std::string actionText;
    std::optional<double> progress;
    bool activitySeen = false, waiting = false;
    double sinceActivity = 0.0;
    {
        // Held only while copying, so the install thread's callbacks are not kept waiting while
        // the texts are built.
        std::lock_guard lock(state_.sharedMutex);
        actionText = state_.actionText;
        progress = state_.progress;
        activitySeen = state_.activitySeen;
        // Before the first sign of activity the silence is counted from the press of Install.
        sinceActivity = std::chrono::duration<double>(now - (activitySeen ? state_.lastActivity : state_.installStart)).count();
        waiting = state_.waitingForOtherInstall;
    }
    const double sinceInstall = std::chrono::duration<double>(now - state_.installStart).count();
    // The order matters: a cancel outranks the rest, and a step's text appears only once the
    // install has begun. If no branch applies, the text set by showPage stays.
    if (state_.cancelRequested) texts_.status = "Cancelling";
    else if (!state_.installStarted || !state_.packageReady) texts_.status = "Getting the installer ready";
    else if (!actionText.empty()) texts_.status = actionText;
    const std::string waitingText =
        "Waiting for another installation on this PC to finish (often Windows Update). Zembroline installs as soon "
        "as it is done.\n" + formatElapsed(sinceInstall);
    if (waiting) {
        texts_.details = waitingText;
    } else if (activitySeen) {
        // Silences below five seconds leave the line empty; after seven it reads "Still working on
        // this step: 7 s".
        texts_.details = sinceActivity < 5.0 ? "" : "Still working on this step: " + formatElapsed(sinceActivity);
    } else if (state_.installerBusy && sinceInstall >= 2.0) {
        // Before any activity another installer may be the cause. The two seconds keep a brief
        // busy moment from flashing this text.
        texts_.details = waitingText;
    } else {
        texts_.details = "Windows is preparing the installation. This can take a while on a PC that is busy or still "
                         "setting itself up.\n" + formatElapsed(sinceInstall);
    }
    progressShown_ = progress;
}

void SetupWindow::showFinishPage(std::uint32_t result) {
    state_.result = result;
    // The thread posts the result as its last act, so this join is short.
    if (state_.installThread.joinable()) state_.installThread.join();
    showPage(2);
    const std::string version = kSetupVersion;
    switch (result) {
        case 0:
            texts_.title = "Zembroline is installed";
            texts_.outcome = "Zembroline " + version + " is installed.";
            texts_.button1 = "Finish";
            break;
        // 3010 is a success with a restart still due. The command line suppresses the automatic
        // restart, so the page has to ask for it.
        case 3010:
            texts_.title = "Zembroline is installed";
            texts_.outcome = "Zembroline " + version + " is installed. Restart Windows to finish.";
            texts_.button1 = "Finish";
            break;
        // Comes from Windows Installer itself or from a cancel during the wait in installPackage.
        case 1602:
            texts_.title = "Installation cancelled";
            texts_.outcome = "Nothing was changed.";
            texts_.button1 = "Close";
            break;
        case 1618:
            texts_.title = "Zembroline was not installed";
            texts_.outcome = "Another installation kept Windows Installer busy for half an hour. Run setup again when it "
                             "has finished (Windows Update may need a restart).";
            texts_.button1 = "Close";
            break;
        default:
            texts_.title = "Zembroline was not installed";
            texts_.outcome = "Windows Installer stopped with error " + std::to_string(result) +
                             ". The install log has the details:\n" + (state_.logFolder / "install.log").string();
            texts_.button1 = "Close";
            break;
    }
}

void SetupWindow::openInstalledApp() {
    std::optional<std::string> location;
    // The upgrade code leads to whichever related product is installed. Without a recorded
    // location the folder below LocalAppData is used.
    if (state_.packageProperties) location = findRelatedInstallLocation(state_.packageProperties->upgradeCode);
    fs::path folder;
    if (location) {
        folder = *location;
    } else if (auto local = platform::knownFolderPath(platform::KnownFolder::LocalAppData)) {
        folder = *local / "Apps" / "Zembroline";
    }
    platform::SpawnOptions options;
    options.program = folder / "Zembroline.exe";
    options.workingFolder = folder;
    auto child = platform::spawnProcess(options);
    setupLog(state_, child ? "opened Zembroline" : "could not open " + options.program.string());
}

void SetupWindow::pressButton1() {
    if (state_.page == 0) {
        if (!accepted_ || !licenceLoaded_) return;  // Enter may reach the default button while it is disabled
        // Set before the calls below, because the status text and the install thread both measure
        // from it.
        state_.installStart = Clock::now();
        setupLog(state_, "install pressed");
        showPage(1);
        updateStatus();
        // Does nothing yet if the package is still being unpacked; the page then says that the
        // installer is being made ready.
        startInstallThread();
    } else if (state_.page == 2) {
        // openAfterFinish_ starts out true and its box is shown only after a success, so the
        // result has to be tested as well.
        if ((state_.result == 0 || state_.result == 3010) && openAfterFinish_) openInstalledApp();
        running_ = false;
    }
}

void SetupWindow::cancelOrClose() {
    // The licence and finish pages close at once. During the install a box asks first, and after a
    // confirmed cancel further requests are ignored, so the window stays until the result arrives.
    if (state_.page != 1) {
        running_ = false;
    } else if (!state_.cancelRequested) {
        confirmingCancel_ = true;
    }
}

void SetupWindow::onPosted(std::uint32_t message, std::uint32_t parameter) {
    if (message == kPackageUnpackedMessage) {
        if (!state_.unpackError.empty()) showingUnpackError_ = true;
        else if (state_.page == 1) startInstallThread();
    } else if (message == kInstallFinishedMessage) {
        showFinishPage(parameter);
    }
}

void SetupWindow::handle(const SDL_Event& event) {
    if (event.type == postedEvent_) {
        // Undoes the packing in run(): the message travels in user.code and the parameter as a
        // pointer-sized number in data1.
        onPosted(static_cast<std::uint32_t>(event.user.code),
                 static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(event.user.data1)));
        return;
    }
    if (event.type == SDL_WINDOWEVENT && (event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED ||
                                          event.window.event == SDL_WINDOWEVENT_MOVED)) {
        followDpi();
        return;
    }
    if (event.type == SDL_QUIT ||
        (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
        // SDL can send both events for one click on the close button; the second call only sets
        // the same flag again.
        cancelOrClose();
        return;
    }
    ImGui_ImplSDL2_ProcessEvent(&event);
}

// A box of its own inside the window (the message boxes of the install thread and of Cancel).
// The answer, once one of `buttons` is pressed.
std::optional<int> modalBox(const char* id, const std::string& text, const std::vector<std::pair<int, const char*>>& buttons,
                            float scale) {
    // Called in each frame while the box is due, returning nothing until a button is pressed. The
    // caller must then stop calling, or the popup opens again.
    ImGui::OpenPopup(id);
    const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
    ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(420 * scale, 0));
    std::optional<int> answer;
    if (ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove)) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(text.c_str());
        ImGui::PopTextWrapPos();
        ImGui::Spacing();
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            if (i > 0) ImGui::SameLine();
            if (ImGui::Button(buttons[i].second, ImVec2(96 * scale, 28 * scale))) answer = buttons[i].first;
        }
        if (answer) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    return answer;
}

void SetupWindow::frame() {
    renderer_.newFrame(1.0f / 10.0f);
    ImGui::NewFrame();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::Begin("##setup", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PushFont(titleFont_);
    ImGui::SetCursorPos(at(100));
    ImGui::TextUnformatted(texts_.title.c_str());
    ImGui::PopFont();

    // Taken before the controls below can set either flag. While a box is open, Enter and Esc
    // belong to it and must not reach the page's buttons.
    const bool modalOpen = confirmingCancel_ || showingUnpackError_;
    if (state_.page == 0) {
        ImGui::SetCursorPos(at(101));
        ImGui::TextUnformatted("Please read the licence agreement.");
        ImGui::SetCursorPos(at(102));
        ImGui::BeginChild("licence", size(102), true);
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(licence_.c_str());
        ImGui::PopTextWrapPos();
        ImGui::EndChild();
        ImGui::SetCursorPos(at(103));
        ImGui::BeginDisabled(!licenceLoaded_);
        if (ImGui::Checkbox("I accept the terms in the licence agreement", &accepted_)) {
            setupLog(state_, accepted_ ? "licence accepted" : "licence no longer accepted");
        }
        ImGui::EndDisabled();
        ImGui::SetCursorPos(at(104));
        ImGui::Checkbox("Create a desktop shortcut", &desktopShortcut_);
    } else if (state_.page == 1) {
        ImGui::SetCursorPos(at(105));
        // The status is not wrapped; a long step text is cut off at its box instead of running
        // past it.
        ImGui::PushClipRect(ImGui::GetCursorScreenPos(),
                            ImVec2(ImGui::GetCursorScreenPos().x + size(105).x, ImGui::GetCursorScreenPos().y + size(105).y),
                            true);
        ImGui::TextUnformatted(texts_.status.c_str());
        ImGui::PopClipRect();
        ImGui::SetCursorPos(at(106));
        if (progressShown_) {
            ImGui::ProgressBar(static_cast<float>(*progressShown_), size(106), "");
        } else {
            // The marquee: a block that runs along the bar.
            const double t = std::chrono::duration<double>(Clock::now() - state_.processStart).count();
            const ImVec2 origin = ImGui::GetCursorScreenPos();
            const ImVec2 bar = size(106);
            ImDrawList* draw = ImGui::GetWindowDrawList();
            draw->AddRectFilled(origin, ImVec2(origin.x + bar.x, origin.y + bar.y), ImGui::GetColorU32(ImGuiCol_FrameBg));
            const float block = bar.x * 0.25f;
            // With a bar of 512 the block is 128 wide and x is phase * 640 - 128: phase 0 hides it
            // left of the bar, and 0.5 puts it at 192 to 320. A negative x is cut to the bar's
            // start below.
            const float x = static_cast<float>(std::fmod(t * 0.6, 1.25)) * (bar.x + block) - block;
            draw->AddRectFilled(ImVec2(origin.x + std::max(0.0f, x), origin.y),
                                ImVec2(origin.x + std::min(bar.x, x + block), origin.y + bar.y),
                                ImGui::GetColorU32(ImGuiCol_PlotHistogram));
            // Direct drawing takes no room in the layout, so the dummy claims it.
            ImGui::Dummy(bar);
        }
        ImGui::SetCursorPos(at(107));
        // The wrap position counts from the window's left edge, hence 24 + 512 = 536 at 96 DPI.
        ImGui::PushTextWrapPos(at(107).x + size(107).x);
        ImGui::TextUnformatted(texts_.details.c_str());
        ImGui::PopTextWrapPos();
    } else {
        ImGui::SetCursorPos(at(108));
        ImGui::PushTextWrapPos(at(108).x + size(108).x);
        ImGui::TextUnformatted(texts_.outcome.c_str());
        ImGui::PopTextWrapPos();
        const bool succeeded = state_.result == 0 || state_.result == 3010;
        if (succeeded) {
            ImGui::SetCursorPos(at(109));
            ImGui::Checkbox("Open Zembroline", &openAfterFinish_);
        } else if (state_.result != 1602) {
            // Reached for failures only; after a cancel there is no error to look up.
            ImGui::SetCursorPos(at(110));
            if (ImGui::Button("Open the install log", size(110))) {
                platform::openWithDesktop((state_.logFolder / "install.log").string());
            }
        }
    }

    if (state_.page == 0 || state_.page == 2) {
        ImGui::SetCursorPos(at(1));
        ImGui::BeginDisabled(state_.page == 0 && (!accepted_ || !licenceLoaded_));
        if (ImGui::Button(texts_.button1.c_str(), size(1))) pressButton1();
        ImGui::EndDisabled();
    }
    if (state_.page == 0 || state_.page == 1) {
        ImGui::SetCursorPos(at(2));
        ImGui::BeginDisabled(state_.cancelRequested.load());
        if (ImGui::Button("Cancel", size(2))) cancelOrClose();
        ImGui::EndDisabled();
    }
    // Enter presses the default button, Esc cancels, as in a dialog box.
    if (!modalOpen && !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId)) {
        if (imgui_compat::namedKeyPressed(ImGuiKey_Enter)) pressButton1();
        else if (imgui_compat::namedKeyPressed(ImGuiKey_Escape)) cancelOrClose();
    }

    if (confirmingCancel_) {
        if (auto answer = modalBox("Zembroline Setup##cancel", "Stop installing Zembroline? Anything already done is undone.",
                                   {{IDYES, "Yes"}, {IDNO, "No"}}, scale_)) {
            confirmingCancel_ = false;
            if (*answer == IDYES) {
                // Only a flag: the install thread sees it at the next step, data or progress
                // message, or within about a quarter of a second while it waits for its turn. Set
                // before updateStatus(), which then shows "Cancelling".
                state_.cancelRequested = true;
                setupLog(state_, "cancel pressed");
                updateStatus();
            }
        }
    }
    if (showingUnpackError_) {
        if (modalBox("Zembroline Setup##error", state_.unpackError, {{IDOK, "OK"}}, scale_)) running_ = false;
    }
    {
        // The install thread releases this mutex while it waits, so the window can take it with a
        // question open. Testing for a missing answer keeps an answered question from being drawn
        // again before that thread has removed it.
        std::lock_guard lock(state_.questionMutex);
        if (state_.question && !state_.question->answer) {
            if (auto answer = modalBox("Zembroline Setup##question", state_.question->text,
                                       buttonsFor(state_.question->style), scale_)) {
                state_.question->answer = *answer;
                state_.questionAnswered.notify_all();
            }
        }
    }
    ImGui::End();
    ImGui::Render();
    renderer_.render();
}

int SetupWindow::run() {
    if (auto local = platform::knownFolderPath(platform::KnownFolder::LocalAppData)) {
        state_.logFolder = *local / "Zembroline" / "logs";
    }
    std::error_code ec;
    // An error here does not stop setup: if the log cannot be opened, setupLog drops its lines.
    fs::create_directories(state_.logFolder, ec);
    platform::OpenOptions log{.read = false, .write = true, .disposition = platform::Disposition::CreateAlways};
    log.refuseLinks = true;
    if (auto opened = platform::openFile(state_.logFolder / "setup.log", log)) state_.setupLog = std::move(*opened);
    setupLog(state_, std::string("Zembroline setup ") + kSetupVersion + " opened");
    // A fresh folder only this user can write: the package unpacked there is the one that runs.
    if (auto work = platform::createPrivateFolder(platform::temporaryFolder(), "Zembroline-setup-"))
        state_.workFolder = *work;
    // Fails before any thread has been started, so there is nothing to join.
    if (!create()) return 1;
    // Set after create(), which registers the event, and before the unpack thread starts, since
    // that thread reads it. SDL_PushEvent may be called from any thread.
    state_.post = [event = postedEvent_](std::uint32_t message, std::uint32_t parameter) {
        SDL_Event posted{};
        posted.type = event;
        posted.user.code = static_cast<Sint32>(message);
        posted.user.data1 = reinterpret_cast<void*>(static_cast<std::uintptr_t>(parameter));
        SDL_PushEvent(&posted);
    };
    SDL_ShowWindow(window_);
    // One frame is drawn before the unpacking starts, so the window does not open blank.
    frame();
    setupLog(state_, "window shown");
    state_.unpackThread = std::thread([this] { unpackInstallerPackage(state_); });

    while (running_) {
        SDL_Event event;
        // Returns at once for an event and after 100 ms without one. Further events are drained
        // before a single frame is drawn.
        if (SDL_WaitEventTimeout(&event, 100) != 0) {
            handle(event);
            while (SDL_PollEvent(&event) != 0) handle(event);
        }
        if (state_.page == 1) updateStatus();
        // The desktop says nothing when its scale changes; a look twice a second follows it.
        if (Clock::now() - lastDpiCheck_ >= std::chrono::milliseconds(500)) {
            lastDpiCheck_ = Clock::now();
            followDpi();
        }
        if (running_) frame();
    }
    // A question still open is answered Cancel, so the install thread can end.
    {
        std::lock_guard lock(state_.questionMutex);
        if (state_.question && !state_.question->answer) state_.question->answer = IDCANCEL;
        state_.questionAnswered.notify_all();
    }
    // Tells an install thread that is still running or waiting for its turn to give up, so the
    // join below need not last the whole install.
    state_.cancelRequested = true;
    // Hidden first, as the joins may take a while and events are no longer handled.
    SDL_HideWindow(window_);
    if (state_.unpackThread.joinable()) state_.unpackThread.join();
    if (state_.installThread.joinable()) state_.installThread.join();
    // Comes after the joins, as both threads use the package in this folder. The log folder is
    // left in place.
    fs::remove_all(state_.workFolder, ec);
    // Taken down in the reverse order of creation: the renderer draws into the window, and the
    // window belongs to SDL.
    renderer_.shutdown();
    ImGui::DestroyContext();
    SDL_DestroyWindow(window_);
    SDL_Quit();
    setupLog(state_, "setup closed");
    return 0;
}

}  // namespace

// The exit status is 1 only when the window could not be created; a failed or cancelled install
// still gives 0.
int runSetupProgram() {
    SetupWindow window;
    return window.run();
}

}  // namespace zemb::setup
