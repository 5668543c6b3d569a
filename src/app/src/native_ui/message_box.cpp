#include "native_ui/message_box.hpp"

#include "native_ui/dialog_script.hpp"

#include <SDL.h>
#include <nlohmann/json.hpp>

namespace native_ui {

namespace {

using nlohmann::json;

const char* boxKindName(MessageBoxKind kind) {
    switch (kind) {
        case MessageBoxKind::Warning: return "warning";
        case MessageBoxKind::Error: return "error";
        default: return "information";
    }
}

// Only boxes answered from a script are recorded: a person's own boxes leave no trace.
void recordShown(const MessageBoxRequest& request, const json& answer) {
    json entry = {
        {"kind", boxKindName(request.kind)}, {"title", request.title}, {"text", request.text}, {"answer", answer}};
    json buttons = json::array();
    for (const MessageBoxButton& b : request.buttons) {
        buttons.push_back({{"id", b.id}, {"text", b.text}});
    }
    entry["buttons"] = std::move(buttons);
    recordShownDialog(entry);
}

Uint32 sdlFlags(MessageBoxKind kind) {
    switch (kind) {
        case MessageBoxKind::Warning: return SDL_MESSAGEBOX_WARNING;
        case MessageBoxKind::Error: return SDL_MESSAGEBOX_ERROR;
        default: return SDL_MESSAGEBOX_INFORMATION;
    }
}

}  // namespace

std::optional<int> showMessageBox(const MessageBoxRequest& request) {
    if (auto scripted = takeScriptedDialogAnswer()) {
        std::optional<int> answer;
        if (scripted->is_object() && scripted->contains("button") && (*scripted)["button"].is_number_integer()) {
            answer = (*scripted)["button"].get<int>();
        }
        recordShown(request, answer ? json(*answer) : json(nullptr));
        return answer;
    }

    std::vector<SDL_MessageBoxButtonData> buttons;
    for (const MessageBoxButton& b : request.buttons) {
        Uint32 flags = 0;
        if (b.returnKeyDefault) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        if (b.escapeKeyDefault) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        buttons.push_back({flags, b.id, b.text.c_str()});
    }
    SDL_MessageBoxData data{};
    data.flags = sdlFlags(request.kind);
    data.window = nullptr;
    data.title = request.title.c_str();
    data.message = request.text.c_str();
    data.numbuttons = static_cast<int>(buttons.size());
    data.buttons = buttons.data();
    data.colorScheme = nullptr;
    int chosen = -1;
    const bool shown = SDL_ShowMessageBox(&data, &chosen) == 0;
    std::optional<int> answer;
    if (shown) {
        answer = chosen;
    }
    return answer;
}

bool showSimpleMessageBox(MessageBoxKind kind, const std::string& title, const std::string& text) {
    MessageBoxRequest request{kind, title, text, {{0, "OK", true, true}}};
    if (auto scripted = takeScriptedDialogAnswer()) {
        const bool shown = !(scripted->is_object() && scripted->value("fail", false));
        recordShown(request, shown ? json(0) : json(nullptr));
        return shown;
    }
    return SDL_ShowSimpleMessageBox(sdlFlags(kind), title.c_str(), text.c_str(), nullptr) == 0;
}

}  // namespace native_ui
