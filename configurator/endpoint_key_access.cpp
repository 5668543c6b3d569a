/*
 * Gets a command through to an endpoint's registry values and cycles the audio services around the
 * change. Keys are opened the plain way first, and backup intent is the fallback for a denial the
 * caller agreed to get past. Values travel as snapshots in both directions, so absence is carried
 * like any other state. Service control follows one pattern: send the request, accept "already
 * there" as success, then poll until the state is reached or the time is up. stopAudioServices and
 * startAudioServices hand that pattern to controlAudioServices as a function, each with its own
 * order.
 */
#include "configurator/endpoint_key_access.hpp"

#include "configurator/endpoint_listing.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "platform/errors.hpp"
#include "platform/services.hpp"
#include "tallomir/windows/endpoint_platform/audio_service_restart.hpp"
#include "tallomir/windows/endpoint_platform/registry_access.hpp"

namespace tallomir::windows {
namespace {

constexpr std::uint32_t kServiceTimeoutMs = 15000;
constexpr std::uint32_t kEndpointPollMs = 50;

// Polls at a tenth of what the service says it still needs, within 50..500 ms.
bool waitForServiceState(std::string_view service, std::uint32_t wanted, std::uint32_t limitMs) {
    Win32EndpointActivationPlatform clock;
    const std::uint64_t start = clock.monotonicMilliseconds();
    while (clock.monotonicMilliseconds() - start < limitMs) {
        const auto status = platform::queryServiceStatus(service);
        // A failed query ends the wait at once instead of using up the limit.
        if (!status) return false;
        if (status->currentState == wanted) return true;
        // A hint of 2000 ms sleeps 200 ms; a hint of 0 still sleeps 50, so the loop never spins,
        // and one of 30000 sleeps 500, so a finished change is noticed soon.
        clock.sleepMilliseconds(std::clamp<std::uint32_t>(status->waitHint / 10, 50, 500));
    }
    return false;
}

bool stopServiceAndWait(std::string_view service) {
    const auto status = platform::queryServiceStatus(service);
    if (!status) return false;
    if (status->currentState == platform::SERVICE_STOPPED) return true;
    const auto stop = platform::stopService(service);
    // The service may have stopped by itself since the query above; that error then means the goal
    // is met, and the wait below confirms it.
    if (!stop && stop.code != platform::ERROR_SERVICE_NOT_ACTIVE) return false;
    return waitForServiceState(service, platform::SERVICE_STOPPED, kServiceTimeoutMs);
}

bool startServiceAndWait(std::string_view service) {
    const auto status = platform::queryServiceStatus(service);
    if (!status) return false;
    if (status->currentState == platform::SERVICE_RUNNING) return true;
    const auto start = platform::startService(service);
    if (!start && start.code != platform::ERROR_SERVICE_ALREADY_RUNNING) return false;
    return waitForServiceState(service, platform::SERVICE_RUNNING, kServiceTimeoutMs);
}

// The audio services in the order given; the endpoint builder and the audio service must be there,
// the MIDI service only where the machine has it. Every one is tried, even after one failed.
bool controlAudioServices(std::initializer_list<std::string_view> order, bool (*control)(std::string_view)) {
    // Both are checked before the loop, because a refusal halfway through would leave some
    // services switched and others not.
    for (std::string_view required : {"Audiosrv", "AudioEndpointBuilder"})
        if (!platform::queryServiceStatus(required)) return false;
    bool all = true;
    for (std::string_view service : order) {
        if (service == "midisrv" && !platform::queryServiceStatus(service)) continue;
        // The call stands left of && on purpose: with the operands swapped, the first failure
        // would short-circuit the calls for the remaining services.
        all = control(service) && all;
    }
    return all;
}

// The retry past a protected key's access list: with backup intent, the restore privilege held.
platform::Result<platform::RegistryKey> openOrCreateWithBackupIntent(const std::string& path, std::uint32_t access,
                                                                     bool create) {
    constexpr std::uint32_t kOptions = platform::REG_OPTION_BACKUP_RESTORE;
    if (!create) return platform::openRegistryKey(platform::RegistryHive::LocalMachine, path, access, kOptions);
    auto created = platform::createRegistryKey(platform::RegistryHive::LocalMachine, path, access, kOptions);
    if (!created) return created.status();
    return std::move(created->key);
}

}  // namespace

EndpointKeyOpening openEndpointKey(const std::string& path, std::uint32_t access, bool create,
                                   bool privilegedWhenDenied, std::ostream& errors) {
    // An empty path would name the root of HKEY_LOCAL_MACHINE itself, so it is refused before any
    // open.
    if (path.empty()) return {std::nullopt, platform::ERROR_INVALID_PARAMETER};
    platform::RegistryKey opened;
    std::uint32_t error = 0;
    if (openRegistryKey(platform::RegistryHive::LocalMachine, path, access, create, opened, error))
        return {std::move(opened), 0};
    // Only an access denial is worth a second try; other errors, such as a missing key, go back
    // unchanged.
    if (error != platform::ERROR_ACCESS_DENIED || !privilegedWhenDenied) return {std::nullopt, error};
    // Its owner and access list stay as the system set them: the restore privilege writes past them.
    errors << "Endpoint FxProperties is ACL-protected; opening it with the restore privilege and retrying.\n";
    // Backup intent counts only while these privileges are enabled in the token, so they come
    // before the open. Their results are not looked at: if one is not held, the second open
    // decides, and its error is the one reported.
    enablePrivilege("SeBackupPrivilege");
    enablePrivilege("SeRestorePrivilege");
    auto key = openOrCreateWithBackupIntent(path, access, create);
    if (key) return {std::move(*key), 0};
    return {std::nullopt, key.code()};
}

RegistryValueSnapshot readRegistryValue(const platform::RegistryKey& key, std::string_view name) {
    std::uint32_t type = 0, size = 0;
    // The null buffer asks for type and size alone, which sizes the vector for the second query.
    if (!platform::queryRegistryValue(key, name, type, nullptr, size)) return {};
    RegistryValueSnapshot value{true, type, std::vector<std::uint8_t>(size)};
    // A value of zero bytes needs no second query and still counts as existing, with empty data.
    if (size > 0 && !platform::queryRegistryValue(key, name, type, value.data.data(), size)) return {};
    // The second query sets size again; if the value shrank in between, the unused tail is cut
    // off.
    value.data.resize(size);
    return value;
}

bool writeRegistryValue(const platform::RegistryKey& key, std::string_view name, const RegistryValueSnapshot& value) {
    if (value.exists) return static_cast<bool>(platform::setRegistryValue(key, name, value.type, value.data));
    const auto status = platform::deleteRegistryValue(key, name);
    return status || status.code == platform::ERROR_FILE_NOT_FOUND;
}

bool disableExclusiveMode(std::string_view endpointId, EndpointDirection direction) {
    platform::RegistryKey key;
    std::uint32_t error = 0;
    if (!openRegistryKey(platform::RegistryHive::LocalMachine, propertiesKeyPath(endpointId, direction),
                         platform::KEY_QUERY_VALUE | platform::KEY_SET_VALUE, false, key, error))
        return false;
    const auto off = dwordRegistryValue(0);
    // Separate results, not one && chain, let the second write and the flush run after a failure.
    // False can therefore mean that one switch did change; nothing is put back.
    const bool control = writeRegistryValue(key, kExclusiveControlPropertyName, off);
    const bool priority = writeRegistryValue(key, kExclusivePriorityPropertyName, off);
    const bool flushed = static_cast<bool>(platform::flushRegistryKey(key));
    return control && priority && flushed;
}

// The endpoint builder goes down with the audio service: endpoint values written while it runs
// are not the ones it serves after the restart.
bool stopAudioServices() {
    // Audiosrv depends on AudioEndpointBuilder, and Windows refuses to stop a service while a
    // dependent one is running, so the builder goes last here and first in startAudioServices.
    return controlAudioServices({"Audiosrv", "midisrv", "AudioEndpointBuilder"}, stopServiceAndWait);
}

bool startAudioServices() {
    return controlAudioServices({"AudioEndpointBuilder", "midisrv", "Audiosrv"}, startServiceAndWait);
}

bool restartAudioServices() {
    const bool stopped = stopAudioServices();
    // Runs even after a failed stop, since some services may already be down and would otherwise
    // stay down.
    const bool started = startAudioServices();
    return stopped && started;
}

bool restartAudioEngineService() {
    if (!platform::queryServiceStatus("Audiosrv")) return false;
    const auto stop = platform::stopService("Audiosrv");
    if (!stop && stop.code != platform::ERROR_SERVICE_NOT_ACTIVE) return false;
    // The start must wait for the stopped state: sent to a service that is still stopping, it
    // could be answered with "already running", which is taken for success below.
    if (!waitForServiceState("Audiosrv", platform::SERVICE_STOPPED, kServiceTimeoutMs)) return false;
    const auto start = platform::startService("Audiosrv");
    if (!start && start.code != platform::ERROR_SERVICE_ALREADY_RUNNING) return false;
    return waitForServiceState("Audiosrv", platform::SERVICE_RUNNING, kServiceTimeoutMs);
}

bool waitForEndpointBack(std::string_view endpointId) {
    Win32EndpointActivationPlatform engine;
    const std::uint64_t start = engine.monotonicMilliseconds();
    while (!engine.endpointPresent(endpointId)) {
        // The limit is tested only after a failed probe, so an endpoint already present returns
        // without sleeping. At 50 ms a round this makes at most about 300 probes.
        if (engine.monotonicMilliseconds() - start >= kServiceTimeoutMs) return false;
        engine.sleepMilliseconds(kEndpointPollMs);
    }
    return true;
}

}  // namespace tallomir::windows
