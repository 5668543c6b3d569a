// Properties, formatted text, conditions and the folders and files the tables name.
#include "platform/installer/installer_session.hpp"

#include "platform/installer/installer_session_fields.hpp"
#include "platform/folders.hpp"
#include "platform/installer/installer_conditions.hpp"
#include "platform/winpath.hpp"

namespace platform {

using installer_fields::longName;
using installer_fields::isPlainName;

namespace fs = std::filesystem;

std::string InstallerSession::property(std::string_view name) const {
    const auto it = properties_.find(std::string(name));
    return it == properties_.end() ? std::string() : it->second;
}

void InstallerSession::setProperty(const std::string& name, std::string value) {
    log("PROPERTY CHANGE: " + name + " = '" + value + "'");
    properties_[name] = std::move(value);
}

std::string InstallerSession::format(std::string_view text) const {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '[') {
            out += text[i];
            continue;
        }
        const std::size_t close = text.find(']', i + 1);
        if (close == std::string_view::npos) {
            out += text.substr(i);
            break;
        }
        const std::string inner(text.substr(i + 1, close - i - 1));
        if (inner.size() == 2 && inner[0] == '\\') {
            out += inner[1];
        } else if (inner == "~") {
            // a null separator: nothing in a single value
        } else if (!inner.empty() && (inner[0] == '#' || inner[0] == '!')) {
            if (const auto path = filePath(inner.substr(1))) out += path->string();
        } else {
            out += property(inner);
        }
        i = close;
    }
    return out;
}

bool InstallerSession::condition(std::string_view text) const {
    return evaluateInstallerCondition(text, [this](std::string_view name) { return property(name); }).value_or(false);
}

std::optional<fs::path> InstallerSession::directoryPath(const std::string& id, int depth) const {
    if (depth > 64) return std::nullopt;  // a cycle in the table
    if (const auto it = folderOverrides_.find(id); it != folderOverrides_.end()) return it->second;
    const auto it = directories_.find(id);
    if (it == directories_.end()) return std::nullopt;
    const auto& [parentId, name] = it->second;
    if (parentId.empty() || parentId == id) return platformRootPath();
    auto parentPath = directoryPath(parentId, depth + 1);
    if (!parentPath) return std::nullopt;
    const std::string target = longName(name);
    if (target == "." || target.empty()) return parentPath;
    if (!isPlainName(target)) return std::nullopt;
    return *parentPath / target;
}

std::optional<fs::path> InstallerSession::filePath(const std::string& fileKey) const {
    for (const auto& file : files_) {
        if (file.key != fileKey) continue;
        for (const auto& component : components_) {
            if (component.id != file.component) continue;
            auto folder = directoryPath(component.directory);
            if (!folder || !isPlainName(file.name)) return std::nullopt;
            return *folder / file.name;
        }
    }
    return std::nullopt;
}

bool InstallerSession::removing() const { return winpath::equalsIgnoreCase(property("REMOVE"), "ALL"); }

}  // namespace platform
