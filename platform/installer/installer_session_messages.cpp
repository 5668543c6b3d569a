// Messages to the caller's interface and lines in the log.
#include "platform/installer/installer_session.hpp"

#include "platform/local_time.hpp"

#include <cstdio>
#include <ctime>

namespace platform {

namespace {

// Built once, on the first call. An action that is not listed is still announced, but with an
// empty description.
const std::map<std::string, std::string, std::less<>>& actionDescriptions() {
    static const std::map<std::string, std::string, std::less<>> descriptions = {
        {"FindRelatedProducts", "Searching for related applications"},
        {"LaunchConditions", "Evaluating launch conditions"},
        {"CostInitialize", "Computing space requirements"},
        {"FileCost", "Computing space requirements"},
        {"CostFinalize", "Computing space requirements"},
        {"InstallValidate", "Validating install"},
        {"RemoveExistingProducts", "Removing applications"},
        {"ProcessComponents", "Updating component registration"},
        {"RemoveRegistryValues", "Removing system registry values"},
        {"RemoveShortcuts", "Removing shortcuts"},
        {"RemoveFiles", "Removing files"},
        {"RemoveFolders", "Removing folders"},
        {"CreateFolders", "Creating folders"},
        {"InstallFiles", "Copying new files"},
        {"CreateShortcuts", "Creating shortcuts"},
        {"WriteRegistryValues", "Writing system registry values"},
        {"RegisterUser", "Registering user"},
        {"RegisterProduct", "Registering product"},
        {"PublishFeatures", "Publishing Product Features"},
        {"PublishProduct", "Publishing product information"},
        {"Rollback", "Rolling back action:"},
    };
    return descriptions;
}

}  // namespace

// Nested runs write through to the outermost session's log, so its lines stay in one sequence.
// Without an open log the line is dropped.
void InstallerSession::log(const std::string& line) {
    if (parent_ != nullptr) {
        parent_->log(line);
        return;
    }
    if (!ownLog_.isOpen()) return;
    std::tm now{};
    toLocalCalendar(std::time(nullptr), now);
    char stamp[32];
    // The stamp has a fixed width: "MSI (s) (09:05:07): " is 20 characters, well within the
    // buffer.
    std::snprintf(stamp, sizeof stamp, "MSI (s) (%02d:%02d:%02d): ", now.tm_hour, now.tm_min, now.tm_sec);
    (void)ownLog_.write(std::string(stamp) + line + "\n");
}

// Returns the handler's answer, or 0 when there is no handler or its filter excludes this kind. As
// 0 is neither IDCANCEL nor IDRETRY, a run without an interface simply carries on.
int InstallerSession::message(std::uint32_t type, InstallerRecord record) {
    // The top byte is the kind of message and the lower bits carry button and icon styles.
    // 0x01000010 is thus treated as kind 0x01000000, while the handler still gets the full value.
    const std::uint32_t kind = type & 0xFF000000u;
    if (kind == INSTALLMESSAGE_ERROR || kind == INSTALLMESSAGE_WARNING || kind == INSTALLMESSAGE_FATALEXIT) {
        // Logged ahead of the filter test, so errors reach the log even when the interface did not
        // ask for them.
        log("Note: " + formatInstallerRecord(record));
    }
    if (!ui_.handler || (ui_.filter & installLogModeFor(kind)) == 0) return 0;
    return ui_.handler(type, record);
}

// The first entry of the record is the template, and the following ones fill [1] and [2]. The
// result is false only when the user cancelled.
bool InstallerSession::actionStart(const std::string& action) {
    const auto it = actionDescriptions().find(action);
    const std::string description = it == actionDescriptions().end() ? std::string() : it->second;
    log("Doing action: " + action);
    return message(INSTALLMESSAGE_ACTIONSTART, {{"Action [Time]: [1]. [2]", action, description, std::string()}}) !=
           IDCANCEL;
}

// Called before each file is laid or removed, which makes it the point where a Cancel takes effect
// between files.
bool InstallerSession::actionData(const std::string& text) {
    return message(INSTALLMESSAGE_ACTIONDATA, {{"[1]", text}}) != IDCANCEL;
}

// Type 0 sets up the bar with a total and type 2 advances it. Rolling back 12 entries sends 0, 12,
// 1, 0, where the 1 makes the bar run backwards, and then 2, 1 twelve times. The record has no
// template, only numbers.
bool InstallerSession::progress(int type, long long a, long long b, long long c) {
    return message(INSTALLMESSAGE_PROGRESS,
                   {{std::nullopt, std::to_string(type), std::to_string(a), std::to_string(b), std::to_string(c)}}) !=
           IDCANCEL;
}

// The answer is not used: an error only informs, and the caller decides the outcome by what it
// returns.
void InstallerSession::error(std::string text) {
    message(INSTALLMESSAGE_ERROR /* | MB_OK */, {{"[1]", std::move(text)}});
}

}  // namespace platform
