/*
 * Carries out the user's commands on the list of sources. The list belongs to the host: a command
 * takes a row index, checks its range, changes or reads the host's list, reports through the
 * shared status line and saves when the list changed. Menu answers arrive by source id instead and
 * are turned back into an index first. Registry access, resets, the browser and the menu go
 * through replaceable services, which the constructor fills in where the caller left them empty.
 * Row information comes from a cache tied to the registry's revision.
 */
#include "tabs/measurements/sources_panel/sources_panel.hpp"

#include "calibration/calibration_sets.hpp"
#include "platform/file_manager.hpp"
#include "sources/source_identity.hpp"
#include "sources/source_registry_store.hpp"
#include "tabs/measurements/detail/source_key.hpp"
#include "tabs/measurements/sources_panel/web_address.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

namespace zemb {

namespace {

std::string trimmedCopy(std::string_view text) {
    // The cast is needed because std::isspace is undefined for negative values, which a plain char
    // can hold in non-ASCII text.
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::string typedSourceAddress(std::string_view text) {
    std::string address = trimmedCopy(text);
    if (address.empty()) return address;
    if (address.back() != '/') address.push_back('/');
    if (address.find("://") == std::string::npos) address = "https://" + address;
    return address;
}

bool moveSourceOnto(std::vector<MeasurementSourceEntry>& sources, int from, int onto) {
    const int n = static_cast<int>(sources.size());
    if (from < 0 || from >= n || onto < 0 || onto >= n || from == onto) return false;
    MeasurementSourceEntry moved = std::move(sources[std::size_t(from)]);
    sources.erase(sources.begin() + from);
    // Erasing a row moves all later rows up by one, so a target below the old place needs one
    // less. With A B C D, moving 1 onto 3 inserts at 2 and gives A C B D; moving 3 onto 1 inserts
    // at 1 and gives A D B C.
    const int at = from < onto ? onto - 1 : onto;
    sources.insert(sources.begin() + at, std::move(moved));
    // Moving a row onto the one right after it, such as 1 onto 2, puts it back where it was. That
    // returns false, so the caller does not save.
    return at != from;
}

bool moveSourceToEnd(std::vector<MeasurementSourceEntry>& sources, int from) {
    const int n = static_cast<int>(sources.size());
    // The bound n - 1 rules out the last row, and for an empty list it is -1, which rules out
    // everything.
    if (from < 0 || from >= n - 1) return false;
    MeasurementSourceEntry moved = std::move(sources[std::size_t(from)]);
    sources.erase(sources.begin() + from);
    sources.push_back(std::move(moved));
    return true;
}

// The same items are listed for every source; the conditions only set a flag on them. The item
// with id 0 matches no command, so runMenuCommand would ignore it.
std::vector<native_ui::NativeMenuItem> sourceRowMenu(const MeasurementSourceEntry& source,
                                                     bool hasImportedCalibration) {
    using native_ui::NativeMenuItem;
    const bool hasUrl = !source.url.empty();
    std::vector<NativeMenuItem> items;
    items.push_back({kSourceOpen, "Open Source", 0, hasUrl, false, {}});
    items.push_back({kSourceOpenExternal, "Open External", 0, hasUrl, false, {}});
    items.push_back({kSourceIndex, "Index Source", 0, source.kind == MeasurementSourceEntry::kWeb, false, {}});
    items.push_back({kSourceResetCalibration, "Reset to Published Calibration", 0, hasImportedCalibration, false, {}});
    items.push_back({0, "", 1, true, false, {}});
    items.push_back({kSourceDelete, "Delete Source", 0, true, false, {}});
    return items;
}

SourcesPanel::SourcesPanel(SourcesPanelHost& host, LoggedStatus& status, Services services)
    : host_(host), status_(status), services_(std::move(services)) {
    // This default and the reset below capture the panel's own address, so a panel using them must
    // stay where it was built.
    if (!services_.importedSources) {
        services_.importedSources = [this] {
            std::vector<std::string> urls;
            if (const auto imported = store().importedCalibrations())
                for (const PublishedSource& source : *imported) urls.push_back(source.sourceUrl);
            return urls;
        };
    }
    // The lambda is mutable so that it can keep the sets it makes; later resets then reuse the
    // same object instead of building another.
    if (!services_.resetCalibration) {
        // Made at the first reset: the calibration sets take over how the store trains its registry.
        services_.resetCalibration = [this, sets = std::shared_ptr<CalibrationSets>()](const std::string& url,
                                                                                       std::string& error) mutable {
            if (!sets) sets = std::make_shared<CalibrationSets>(&store());
            return sets->resetToPublishedCalibration(url, error);
        };
    }
    if (!services_.openExternal)
        services_.openExternal = [](const std::string& a, const std::string&) { return platform::openWithDesktop(a); };
    if (!services_.showMenu) services_.showMenu = native_ui::showNativeContextMenu;
}

SourceRegistryStore& SourcesPanel::store() const {
    return services_.store ? *services_.store : SourceRegistryStore::instance();
}

bool SourcesPanel::addSourceUrl(std::string text) {
    const std::string address = typedSourceAddress(text);
    if (address.empty()) return false;
    MeasurementSourceEntry entry;
    entry.url = address;
    // The id is derived from the completed address, so typing it with or without the final slash
    // finds the same existing source.
    entry.id = sourceIdForUrl(address);
    entry.name = sourceKeyFromLink(address);
    entry.kind = MeasurementSourceEntry::kWeb;
    std::vector<MeasurementSourceEntry>& sources = host_.sources();
    if (std::any_of(sources.begin(), sources.end(),
                    [&](const MeasurementSourceEntry& s) { return s.id == entry.id; })) {
        status_.set(entry.name + " is already a source.");
        return true;
    }
    // The name has to be read before the next line moves the entry into the list.
    status_.set("Added source " + entry.name);
    sources.push_back(std::move(entry));
    host_.saveLibrary();
    return true;
}

void SourcesPanel::setPanelRect(float minX, float minY, float maxX, float maxY) {
    rectMinX_ = minX;
    rectMinY_ = minY;
    rectMaxX_ = maxX;
    rectMaxY_ = maxY;
    rectValid_ = true;
}

bool SourcesPanel::addSourceLinkAt(float x, float y, const DragDrop::DragItem& item) {
    // Until the first draw has set the rectangle, no drop is taken. The edges count as inside.
    if (!rectValid_ || x < rectMinX_ || x > rectMaxX_ || y < rectMinY_ || y > rectMaxY_) return false;
    const std::string text = trimmedCopy(item.value);
    // A dropped link must already name http or https, unlike typed text, which is given a scheme.
    // A refused item still returns true because the drop landed on this panel.
    if (!item.isText || !isWebAddress(text)) {
        host_.notifyInstallFeedback(2, "Only web links can be added as sources.", 0.0f);
        return true;
    }
    const std::size_t before = host_.sources().size();
    // Query and fragment are cut first; otherwise typedSourceAddress could add its slash after
    // them and the link would become a different source.
    addSourceUrl(text.substr(0, text.find_first_of("?#")));
    // addSourceUrl also returns true for a source that is already present, so the list's growth is
    // what tells the two apart: kind 1 when it grew, 2 when it did not.
    host_.notifyInstallFeedback(host_.sources().size() > before ? 1 : 2, status_.text(), 1.0f);
    host_.wake();
    return true;
}

void SourcesPanel::deleteSource(int index) {
    std::vector<MeasurementSourceEntry>& sources = host_.sources();
    if (index < 0 || index >= static_cast<int>(sources.size())) return;
    // The id is copied because erasing the source destroys the string it came from.
    const std::string id = sources[std::size_t(index)].id;
    sources.erase(sources.begin() + index);
    // Installed measurements stay in the local list; rows only indexed from the source go.
    std::vector<MeasurementLibraryEntry>& entries = host_.entries();
    // The map is built before the erase, while the old row numbers still hold. If the middle one
    // of three rows goes, it reads 0, -1, 1. Its condition must remain the exact opposite of the
    // one in erase_if below, or the host would move its rows to the wrong entries.
    std::vector<int> newIndexOf(entries.size(), -1);
    int kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].sourceId != id || entries[i].installed) newIndexOf[i] = kept++;
    std::erase_if(entries, [&](const MeasurementLibraryEntry& e) { return e.sourceId == id && !e.installed; });
    host_.libraryRowsRemoved(newIndexOf);
    status_.set("Deleted source");
    host_.saveLibrary();
}

// A missing row or an empty address returns false without touching the status line; only a refused
// address reports itself.
bool SourcesPanel::openSource(int index) {
    const std::vector<MeasurementSourceEntry>& sources = host_.sources();
    if (index < 0 || index >= static_cast<int>(sources.size())) return false;
    const MeasurementSourceEntry& source = sources[std::size_t(index)];
    if (source.url.empty()) return false;
    if (!isWebAddress(source.url)) {
        status_.set(refusedAddressText(source.url));
        return false;
    }
    const std::string title = source.name.empty() ? std::string("Source") : source.name;
    host_.showSourcePage(title, source.url);
    status_.set("Opened " + title);
    return true;
}

void SourcesPanel::openSourceExternal(int index) {
    const std::vector<MeasurementSourceEntry>& sources = host_.sources();
    if (index < 0 || index >= static_cast<int>(sources.size())) return;
    const MeasurementSourceEntry& source = sources[std::size_t(index)];
    const std::string failed = "Could not open " + source.name;
    // The address check comes before the service is called, so another scheme never reaches the
    // opener. The opener gets the failure text as well, and a false result puts that text in the
    // status line.
    switch (openExternalAddress(source.url, [&](const std::string& a) { return services_.openExternal(a, failed); })) {
        case ExternalOpen::Opened: break;
        case ExternalOpen::Refused: status_.set(refusedAddressText(source.url)); break;
        case ExternalOpen::Failed: status_.set(failed); break;
    }
}

void SourcesPanel::resetToPublishedCalibration(int index) {
    const std::vector<MeasurementSourceEntry>& sources = host_.sources();
    if (index < 0 || index >= static_cast<int>(sources.size())) return;
    const MeasurementSourceEntry& source = sources[std::size_t(index)];
    std::string error;
    // The service expects a canonical address, while the source may hold another spelling of it.
    // On failure its error text is shown as it is.
    if (services_.resetCalibration(canonicalSourceUrl(source.url), error))
        status_.set("Restored the published calibration for " + source.name + ".");
    else
        status_.set(error);
}

void SourcesPanel::setUniversalCompensation(bool on) {
    std::string error;
    const bool saved = store().update(
        [on](SourceRegistryState& state) {
            // When the setting already has the wanted value the state is left alone and the
            // callback returns false.
            if (state.universalCompensation == on) return false;
            state.universalCompensation = on;
            return true;
        },
        error);
    if (saved) {
        status_.set(on ? "Universal compensation is on: every database gets its universal model."
                       : "Universal compensation is off: every database shows as published.");
        host_.wake();
    } else if (!error.empty()) {
        status_.set("Could not change Universal compensation: " + error);
    }
}

int SourcesPanel::indexOfSource(const std::string& id) const {
    const std::vector<MeasurementSourceEntry>& sources = host_.sources();
    const auto it =
        std::find_if(sources.begin(), sources.end(), [&](const MeasurementSourceEntry& s) { return s.id == id; });
    return it == sources.end() ? -1 : static_cast<int>(it - sources.begin());
}

// A source deleted while the menu was open is no longer found, and the command is dropped without
// a message.
void SourcesPanel::runMenuCommand(const std::string& sourceId, std::uint32_t command) {
    const int index = indexOfSource(sourceId);
    if (index < 0) return;
    const std::string name = host_.sources()[std::size_t(index)].name;
    switch (command) {
        case kSourceOpen:
            // A refused address has said so already.
            if (!openSource(index) && isWebAddress(host_.sources()[std::size_t(index)].url))
                status_.set("Could not open " + name);
            break;
        case kSourceOpenExternal: openSourceExternal(index); break;
        case kSourceIndex: host_.queueSourceIndex(index); break;
        case kSourceResetCalibration: resetToPublishedCalibration(index); break;
        case kSourceDelete: deleteSource(index); break;
        default: break;
    }
}

void SourcesPanel::openRowMenu(int index) {
    const std::vector<MeasurementSourceEntry>& sources = host_.sources();
    if (index < 0 || index >= static_cast<int>(sources.size())) return;
    const MeasurementSourceEntry& source = sources[std::size_t(index)];
    // The answer carries the source's id rather than its row, since rows can move before it
    // arrives. The weak pointer is tested before the panel is touched, because the panel may be
    // gone by then.
    services_.showMenu(sourceRowMenu(source, rowInfo(source).hasImportedCalibration),
                       [this, alive = std::weak_ptr<int>(alive_), id = source.id](std::uint32_t command) {
                           if (!alive.expired()) runMenuCommand(id, command);
                       });
}

// The returned reference points into the cache and ends when a later call sees a new revision, so
// copy it to keep it longer. The imported addresses are gathered only on a miss.
const SourceRowInfo& SourcesPanel::rowInfo(const MeasurementSourceEntry& source) {
    const SourceRegistryStore& registry = store();
    if (const SourceRowInfo* cached = rowCache_.find(registry.revision(), source.url)) return *cached;
    return rowCache_.store(source.url,
                           computeSourceRowInfo(*registry.current(), services_.importedSources(), source.url));
}

}  // namespace zemb
