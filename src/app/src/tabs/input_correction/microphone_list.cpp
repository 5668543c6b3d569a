/*
 * Keeps the device list, the selected position in it and the watcher's change count in step. A
 * rescan replaces the whole list, so the selection is looked up again by id, and the stored count
 * lets a later check tell whether the list is out of date.
 */
#include "tabs/input_correction/microphone_list.hpp"

#include <algorithm>
#include <utility>

namespace zemb::input_correction {

MicrophoneList::MicrophoneList(WatcherFactory factory) : makeWatcher(std::move(factory)) {
    if (!makeWatcher)
        makeWatcher = [](std::function<void()> onChange) { return audioio::makeDeviceWatcher(std::move(onChange)); };
}

int MicrophoneList::find(const std::string& id) const {
    if (id.empty()) return -1;
    for (int i = 0; i < static_cast<int>(devices.size()); ++i)
        if (devices[static_cast<std::size_t>(i)].id == id) return i;
    return -1;
}

void MicrophoneList::rescan(AudioBackend* backend, const std::string& previous, const std::string& presetDeviceId,
                            double at) {
    // Taken before the list is read: a change counted during the enumeration leaves the watcher
    // ahead of this value, so changedSinceScan still reports it.
    const std::uint64_t count = deviceWatcher ? deviceWatcher->changeCount() : lastDeviceChangeCount;
    devices = backend ? backend->listInputEndpoints() : std::vector<AudioEndpointEntry>{};
    lastDeviceScanTime = at;
    lastDeviceChangeCount = count;
    selectedDeviceIndex = find(previous);
    const int presetDevice = find(presetDeviceId);
    if (presetDevice >= 0) {
        selectedDeviceIndex = presetDevice;
    } else if (selectedDeviceIndex < 0) {
        const auto isDefault =
            std::find_if(devices.begin(), devices.end(), [](const AudioEndpointEntry& e) { return e.isDefault; });
        // Index 0 also stands for an empty list, so callers must check that there are entries
        // before indexing with it.
        selectedDeviceIndex = isDefault == devices.end() ? 0 : static_cast<int>(isDefault - devices.begin());
    }
    if (devices.empty()) selectedDeviceIndex = 0;
}

bool MicrophoneList::startWatching(std::function<void()> onChange) {
    if (deviceWatcher) return false;
    deviceWatcher = makeWatcher(std::move(onChange));
    lastDeviceChangeCount = deviceWatcher ? deviceWatcher->changeCount() : 0;
    return true;
}

}  // namespace zemb::input_correction
