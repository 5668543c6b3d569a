#include "platform/installer/windows_installer.hpp"

#include "platform/faults.hpp"
#include "platform/folders.hpp"
#include "platform/installed_products.hpp"
#include "platform/installer/installer_session.hpp"
#include "platform/named_objects.hpp"

#include <charconv>

namespace platform {

std::string InstallerRecord::string(std::size_t field) const {
    return field < fields.size() && fields[field] ? *fields[field] : std::string();
}

int InstallerRecord::integer(std::size_t field) const {
    const std::string text = string(field);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

std::string formatInstallerRecord(const InstallerRecord& record) {
    const std::string pattern = record.string(0);
    if (pattern.empty()) {
        std::string text;
        for (std::size_t i = 1; i <= record.fieldCount(); ++i) {
            if (!record.fields[i]) continue;
            if (!text.empty()) text += ' ';
            text += std::to_string(i) + ": " + *record.fields[i];
        }
        return text;
    }
    std::string text;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '[') {
            const std::size_t close = pattern.find(']', i);
            if (close != std::string::npos) {
                std::size_t index = 0;
                const auto [end, ec] = std::from_chars(pattern.data() + i + 1, pattern.data() + close, index);
                if (ec == std::errc() && end == pattern.data() + close) {
                    text += record.string(index);
                    i = close;
                    continue;
                }
            }
        }
        text += pattern[i];
    }
    return text;
}

namespace {

// The mutex that marks a running installation, held for the whole run.
constexpr std::string_view kExecuteMutex = "Global\\_MSIExecute";

// Takes the execute mutex, or says another installation holds it.
std::optional<NamedObject> takeExecuteMutex() {
    auto mutex = createMutex(kExecuteMutex, false);
    if (!mutex) return std::nullopt;
    const std::uint32_t waited = mutex->wait(0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return std::nullopt;
    return std::move(*mutex);
}

std::uint32_t runGuarded(const std::function<std::uint32_t()>& run) {
    auto mutex = takeExecuteMutex();
    if (!mutex) return ERROR_INSTALL_ALREADY_RUNNING;
    const std::uint32_t result = run();
    mutex->release();
    return result;
}

}  // namespace

std::uint32_t installProduct(const std::filesystem::path& package, std::string_view commandLine,
                             const InstallerUi& ui, const std::optional<std::filesystem::path>& logFile) {
    return runGuarded([&] {
        InstallerSession session(ui, logFile);
        return session.run(std::filesystem::absolute(package), commandLine);
    });
}

std::uint32_t removeProduct(std::string_view productCode, std::string_view commandLine, const InstallerUi& ui,
                            const std::optional<std::filesystem::path>& logFile) {
    const auto product = findInstalledProduct(productCode);
    if (!product) return ERROR_UNKNOWN_PRODUCT;
    std::string line = "REMOVE=ALL";
    if (!commandLine.empty()) line += " " + std::string(commandLine);
    return runGuarded([&] {
        InstallerSession session(ui, logFile);
        return session.run(product->localPackage, line);
    });
}

bool windowsInstallerBusy() {
    auto mutex = openNamedObject(ObjectKind::Mutex, kExecuteMutex, 0x00100000 /* SYNCHRONIZE */);
    if (mutex) return true;
    return mutex.code() == ERROR_ACCESS_DENIED;
}

}  // namespace platform
