#pragma once
// Message boxes that need no window of the program (shown before the main window exists or
// when it could not be made).
//
// Recorded answers (native_ui/dialog_script.hpp): {"button": <id>} picks that button,
// {"fail": true} makes the box fail to show.
#include <optional>
#include <string>
#include <vector>

namespace native_ui {

enum class MessageBoxKind { Information, Warning, Error };

struct MessageBoxButton {
    int id = 0;
    std::string text;
    bool returnKeyDefault = false;
    bool escapeKeyDefault = false;
};

struct MessageBoxRequest {
    MessageBoxKind kind = MessageBoxKind::Information;
    std::string title;
    std::string text;
    std::vector<MessageBoxButton> buttons;
};

// Shows the box without a parent window and waits for the answer. The id of the chosen button
// (the Escape key gives the escape default); nothing when the box cannot be shown.
std::optional<int> showMessageBox(const MessageBoxRequest& request);

// A box with one OK button; false when it cannot be shown.
bool showSimpleMessageBox(MessageBoxKind kind, const std::string& title, const std::string& text);

}  // namespace native_ui
