/*
 * Keeps a JSON list of faults to inject and answers, one call at a time, whether an entry applies.
 * Both lookups go through takeEntry, which locks the script, tries the entries in file order and
 * writes lowered counters back before the lock goes. Nothing is cached between calls, so the
 * counters hold across processes. scriptFault appends entries under the same lock, after turning
 * the switch on in the environment.
 */
#include "platform/faults.hpp"

#include "platform/folders.hpp"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

// The script file held open and locked while it is read and rewritten in place (a rename would
// leave the lock on the old file).
class LockedScript {
public:
    // Lookups pass false for `create`, so they never bring a script into being. A failed lock
    // closes the descriptor, so isOpen covers both failures.
    explicit LockedScript(const std::filesystem::path& path, bool create) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~LockedScript() {
        if (fd_ >= 0) ::close(fd_);  // also releases the lock
    }
    LockedScript(const LockedScript&) = delete;
    LockedScript& operator=(const LockedScript&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    // A new empty file, broken JSON or a root that is not an object reads as an empty object, and
    // "faults" is an array afterwards, so callers index and append without checking.
    nlohmann::json read() const {
        std::string text;
        char buffer[4096];
        for (off_t offset = 0;;) {
            const ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
            offset += n;
        }
        auto document = nlohmann::json::parse(text, nullptr, false);
        if (!document.is_object()) document = nlohmann::json::object();
        if (!document.contains("faults") || !document["faults"].is_array())
            document["faults"] = nlohmann::json::array();
        return document;
    }

    // Needs the lock held since read(), because the file is empty for a moment after the
    // truncation. pwrite may store less than asked, so the loop goes on from `done`.
    bool write(const nlohmann::json& document) const {
        const std::string text = document.dump(2) + "\n";
        if (::ftruncate(fd_, 0) != 0) return false;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_ = -1;
};

std::filesystem::path scriptPath() {
    const auto root = platformRootPath();
    return root.empty() ? root : root / "faults.json";
}

// An entry must be able to do something: carry a nonzero unsigned "error" or, for the registry, a
// "change" object. That is why scriptedFault reads "error" from a returned entry without checking
// it.
bool matches(const nlohmann::json& entry, std::string_view operation, const std::string& path, bool registry) {
    if (!entry.is_object()) return false;
    const auto op = entry.find("operation");
    if (op == entry.end() || !op->is_string() || op->get<std::string>() != operation) return false;
    const auto error = entry.find("error");
    const bool fails = error != entry.end() && error->is_number_unsigned() && error->get<std::uint32_t>() != 0;
    const bool changes = registry && entry.contains("change") && entry["change"].is_object();
    if (!fails && !changes) return false;
    const auto count = entry.find("count");
    // A spent entry stays in the file with count 0 and stops matching here. This check also lets
    // takeEntry subtract 1 without looking at the type.
    if (count != entry.end() && (!count->is_number_integer() || count->get<long long>() <= 0)) return false;
    const auto pattern = entry.find("path");
    if (pattern == entry.end()) return true;
    const int flags = registry ? FNM_NOESCAPE | FNM_CASEFOLD : 0;
    return pattern->is_string() && ::fnmatch(pattern->get<std::string>().c_str(), path.c_str(), flags) == 0;
}

// The first entry for `operation` on `subject`, with one firing used up.
std::optional<nlohmann::json> takeEntry(std::string_view operation, const std::string& subject, bool registry) {
    // A normal run never looks at the script: only a run that switched the seam on pays for it.
    if (!scriptedFaultsEnabled()) return std::nullopt;
    const auto script = scriptPath();
    struct stat info {};
    if (script.empty() || ::stat(script.c_str(), &info) != 0) return std::nullopt;

    LockedScript locked(script, false);
    if (!locked.isOpen()) return std::nullopt;
    auto document = locked.read();
    for (auto& entry : document["faults"]) {
        if (!matches(entry, operation, subject, registry)) continue;
        // With skip 2 and count 1, the first two matching calls lower skip to 1 and 0 and go on to
        // later entries, which may still fire; the third lowers count to 0 and returns the entry.
        if (const auto skip = entry.find("skip");
            skip != entry.end() && skip->is_number_integer() && skip->get<long long>() > 0) {
            *skip = skip->get<long long>() - 1;
            locked.write(document);
            continue;
        }
        if (entry.contains("count")) {
            entry["count"] = entry["count"].get<long long>() - 1;
            locked.write(document);
        }
        // Returned as a copy, since `document` and the lock both end with this call.
        return entry;
    }
    return std::nullopt;
}

// Two digits make one byte: "01000000" gives 1, 0, 0, 0, and an odd last digit is dropped.
// std::stoul throws on a pair such as "zz"; scriptedRegistryFault catches that.
std::vector<std::uint8_t> bytesOfHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace

bool scriptedFaultsEnabled() {
    const char* value = std::getenv(kScriptedFaultsVariable);
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

Status scriptedFault(std::string_view operation, const std::filesystem::path& path) {
    // Tested here as well as in takeEntry, so that a normal run does not even build the absolute
    // path.
    if (!scriptedFaultsEnabled()) return Status::success();
    std::error_code ec;
    // Patterns meet one spelling of a path: from /a, "b/../c.json" is matched as /a/c.json.
    // Symbolic links are not resolved.
    const std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
    const auto entry = takeEntry(operation, ec ? path.string() : absolute, false);
    return entry ? Status::failure((*entry)["error"].get<std::uint32_t>()) : Status::success();
}

ScriptedRegistryFault scriptedRegistryFault(std::string_view operation, std::string_view keyPath) {
    ScriptedRegistryFault fault;
    const auto entry = takeEntry(operation, std::string(keyPath), true);
    if (!entry) return fault;
    if (entry->contains("error") && (*entry)["error"].is_number_unsigned())
        fault.failure = Status::failure((*entry)["error"].get<std::uint32_t>());
    // A missing "change" gives null, which is not an object. An entry with both an error and a
    // change fills both fields.
    const auto change = entry->value("change", nlohmann::json());
    if (change.is_object()) {
        ScriptedRegistryChange made;
        made.valueName = change.value("value", std::string());
        if (change.contains("type") && change["type"].is_number_unsigned()) made.type = change["type"].get<std::uint32_t>();
        try {
            made.bytes = bytesOfHex(change.value("hex", std::string()));
        } catch (const std::exception&) {
            made.bytes.clear();  // a malformed script changes the value to empty bytes
        }
        made.sddl = change.value("sddl", std::string());
        fault.change = std::move(made);
    }
    return fault;
}

Status scriptFault(std::string_view operation, std::string_view pathPattern, std::uint32_t error,
                   std::optional<int> count) {
    const auto root = platformRoot();
    if (!root) return root.status();
    // Switches the seam on for this process and the children it starts.
    ::setenv(kScriptedFaultsVariable, "1", 1);
    LockedScript locked(*root / "faults.json", true);
    if (!locked.isOpen()) return Status::fromErrno(errno, FileOperation::Open);
    auto document = locked.read();
    nlohmann::json entry = {{"operation", operation}, {"path", pathPattern}, {"error", error}};
    if (count) entry["count"] = *count;
    // takeEntry uses the first entry that fits, so an earlier one without a count or skip hides
    // this one for the same calls.
    document["faults"].push_back(entry);
    if (!locked.write(document)) return Status::fromErrno(errno, FileOperation::ReadWrite);
    return Status::success();
}

}  // namespace platform
