#include "tallomir/windows/load_report.hpp"

#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/protected_files.hpp"

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/security.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <system_error>

namespace tallomir::windows {

namespace {

bool flagOf(std::string_view text, std::string_view key) {
    const auto value = loadReportValue(text, key);
    return value && !value->empty() && value->front() == '1';
}

// Leading blanks skipped, then the decimal digits; 0 without digits or beyond 64 bits.
std::uint64_t numberOf(std::string_view text, std::string_view key) {
    auto value = loadReportValue(text, key);
    if (!value) return 0;
    std::size_t at = 0;
    while (at < value->size() && ((*value)[at] == ' ' || (*value)[at] == '\t')) ++at;
    std::uint64_t number = 0;
    for (; at < value->size() && (*value)[at] >= '0' && (*value)[at] <= '9'; ++at) {
        const auto digit = static_cast<std::uint64_t>((*value)[at] - '0');
        if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
        number = number * 10 + digit;
    }
    return number;
}

bool equalsFoldingAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

void line(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    out += '=';
    out += value;
    out += "\r\n";
}

template <typename Number>
void line(std::string& out, std::string_view key, Number value) {
    line(out, key, std::string_view(std::to_string(value)));
}

}  // namespace

// ---- The report ----------------------------------------------------------------------------

int LoadReportProgress::rank() const {
    if (processCalls != 0) return 4;
    if (processCallsTotal != 0) return 3;
    if (locked) return 2;
    if (runtimeMapped) return 1;
    return initialized ? 0 : -1;
}

std::string_view sampleFormatName(std::uint32_t code) {
    switch (code) {
        case 1: return "Float32";
        case 2: return "Pcm16";
        case 3: return "Pcm24";
        case 4: return "Pcm32";
        default: return "Unsupported";
    }
}

std::optional<std::string_view> loadReportValue(std::string_view text, std::string_view key) {
    std::string needle(key);
    needle += '=';
    const auto at = text.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    const auto begin = at + needle.size();
    const auto end = text.find_first_of("\r\n", begin);
    return text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

std::string formatLoadReport(const LoadReportFacts& facts) {
    std::string out;
    line(out, "endpointId", std::string_view(facts.endpointId));
    line(out, "clsid", std::string_view(facts.clsid));
    line(out, "componentVersion", std::string_view(facts.componentVersion));
    line(out, "modulePath", std::string_view(facts.modulePath));
    line(out, "moduleWriteTime", facts.moduleWriteTime);
    line(out, "moduleSize", facts.moduleSize);
    line(out, "pid", facts.pid);
    line(out, "stage", std::string_view(facts.stage));
    line(out, "initialized", facts.initialized ? 1 : 0);
    line(out, "runtimeMapped", facts.runtimeMapped ? 1 : 0);
    line(out, "locked", facts.locked ? 1 : 0);
    line(out, "sampleRate", facts.sampleRate);
    line(out, "channels", facts.channels);
    line(out, "bytesPerFrame", facts.bytesPerFrame);
    line(out, "sampleFormat", sampleFormatName(facts.sampleFormat));
    line(out, "passthroughOnly", facts.passthroughOnly ? 1 : 0);
    line(out, "processCalls", facts.processCalls);
    line(out, "processCallsTotal", facts.processCallsTotal);
    line(out, "backgroundProcessorPrepares", facts.backgroundProcessorPrepares);
    line(out, "backgroundConvolutionPrepares", facts.backgroundConvolutionPrepares);
    line(out, "backgroundLightUpdates", facts.backgroundLightUpdates);
    line(out, "backgroundHandoffs", facts.backgroundHandoffs);
    line(out, "backgroundConvolutionHandoffs", facts.backgroundConvolutionHandoffs);
    line(out, "appliedRuntimeSequence", facts.appliedRuntimeSequence);
    line(out, "lastBufferFlags", facts.lastBufferFlags);
    line(out, "tick", facts.tick);
    line(out, "liveObjects", facts.liveObjects);
    return out;
}

LoadReportProgress parseLoadReportText(std::string_view text) {
    LoadReportProgress progress;
    progress.initialized = flagOf(text, "initialized");
    progress.runtimeMapped = flagOf(text, "runtimeMapped");
    progress.locked = flagOf(text, "locked");
    progress.processCalls = numberOf(text, "processCalls");
    progress.processCallsTotal = numberOf(text, "processCallsTotal");
    return progress;
}

void writeLoadReport(const std::filesystem::path& path, const LoadReportFacts& facts) {
    if (facts.endpointId.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);

    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // Only a report of this account is worth keeping: one another account put there, however
    // strong, is no report of ours and would stand in the way of every later one.
    if (!ec && size >= 1 && size <= kMaxLoadReportBytes && ownedByThisAccount(path)) {
        if (auto existing = platform::readFile(path); existing && existing->size() == size) {
            const auto pidValue = loadReportValue(*existing, "pid");
            const std::uint64_t pid = pidValue ? numberOf(*existing, "pid") : 0;
            if (pidValue && pid == facts.pid) {
                const LoadReportProgress old = parseLoadReportText(*existing);
                LoadReportProgress now;
                now.initialized = facts.initialized;
                now.runtimeMapped = facts.runtimeMapped;
                now.locked = facts.locked;
                now.processCalls = facts.processCalls;
                now.processCallsTotal = facts.processCallsTotal;
                if (old.rank() > now.rank() || (old.rank() == now.rank() && old.count() > now.count())) return;
            }
        }
    }
    // Owned by the account that writes it, so that the configurator can tell the object's report
    // from one a standard user put into the folder.
    (void)replaceOwnFileAtomically(path, formatLoadReport(facts));
}

// ---- Reading as the configurator and the main program do ------------------------------------

bool loadReportMatches(std::string_view text, std::string_view endpointId, std::string_view classId) {
    return equalsFoldingAscii(loadReportValue(text, "endpointId").value_or(""), endpointId) &&
           equalsFoldingAscii(loadReportValue(text, "clsid").value_or(""), classId);
}

namespace {

// A format name the object writes, else "Unsupported": the report's folder is written by another
// account, and the name goes on into the configurator's result document, which holds only text.
std::string knownSampleFormat(std::optional<std::string_view> value) {
    if (!value) return {};
    for (std::uint32_t code = 1; code <= 4; ++code)
        if (*value == sampleFormatName(code)) return std::string(*value);
    return std::string(sampleFormatName(0));
}

// The configurator takes a flag as set when a line of its own reads "key=1", so a line repeated
// with another value does not hide it, and the bytes inside another value (a module path) never
// set it.
bool hasFlagLine(std::string_view text, std::string_view key) {
    const std::string line = std::string(key) + "=1";
    for (auto at = text.find(line); at != std::string_view::npos; at = text.find(line, at + 1)) {
        const auto end = at + line.size();
        const bool starts = at == 0 || text[at - 1] == '\r' || text[at - 1] == '\n';
        if (starts && (end == text.size() || text[end] == '\r' || text[end] == '\n')) return true;
    }
    return false;
}

// Whether an account the configurator trusts wrote the marker: the audio engine's (local service
// or system) or the administrators. A reader that is not elevated also takes its own user's,
// which tells it nothing it could not have written itself. Standard users write the folder.
bool writtenByTrustedAccount(const std::filesystem::path& path) {
    const auto descriptor = platform::fileSecurity(path);
    if (!descriptor || !descriptor->owner) return false;
    const platform::Sid& owner = *descriptor->owner;
    if (owner == platform::sids::localService() || owner == platform::sids::localSystem() ||
        owner == platform::sids::builtinAdministrators())
        return true;
    const auto token = platform::currentToken();
    return token && !token->elevated && owner == token->user;
}

}  // namespace

ApoLoadMarker parseApoLoadMarker(std::string text, std::string_view endpointId, std::string_view classId) {
    ApoLoadMarker marker;
    marker.exists = true;
    marker.matches = loadReportMatches(text, endpointId, classId);
    marker.initialized = hasFlagLine(text, "initialized");
    marker.runtimeMapped = hasFlagLine(text, "runtimeMapped");
    marker.locked = hasFlagLine(text, "locked");
    marker.passthroughOnly = hasFlagLine(text, "passthroughOnly");
    marker.processCalls = parseLoadReportText(text).processCalls;
    marker.sampleFormat = knownSampleFormat(loadReportValue(text, "sampleFormat"));
    marker.text = std::move(text);
    return marker;
}

ApoLoadMarker readApoLoadMarker(std::string_view endpointId, std::string_view classId) {
    const auto path = loadReportPath(endpointId, classId);
    const auto writeTime = platform::lastWriteFileTime(path);
    if (!writeTime) return {};
    // A marker of an untrusted writer reads as one that cannot be read: it exists, and says nothing.
    std::string text;
    if (writtenByTrustedAccount(path))
        if (auto read = platform::readFile(path)) text = std::move(*read);
    ApoLoadMarker marker = parseApoLoadMarker(std::move(text), endpointId, classId);
    marker.lastWriteTime = *writeTime;
    return marker;
}

bool isFreshLoadMarker(const ApoLoadMarker& after, const ApoLoadMarker& before) {
    return after.exists && after.matches && (!before.exists || after.lastWriteTime > before.lastWriteTime);
}

void writeLoadMarkerFields(nlohmann::json& object, const LoadMarkerSummary& summary) {
    object["loadMarkerInitialized"] = summary.initialized;
    object["loadMarkerLocked"] = summary.locked;
    object["loadMarkerPassthroughOnly"] = summary.passthroughOnly;
    object["loadMarkerProcessCalls"] = summary.processCalls;
    object["loadMarkerProcessed"] = summary.processCalls != 0;
    object["loadMarkerRuntimeMapped"] = summary.runtimeMapped;
    object["loadMarkerSampleFormat"] = summary.sampleFormat;
}

}  // namespace tallomir::windows
