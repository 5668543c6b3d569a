/*
 * Builds the context menu of a library row and carries out the chosen command. `show` gathers what
 * the items depend on into a `Context` and hands it to the native menu's callback; `run` then
 * finds the entry again by id and dispatches on the command's range. The id matters because the
 * list may change while the menu is open, which makes a stored row unreliable. Deleting is split:
 * `deleteLibraryEntry` changes the file, the list and the row indices, and `deleteMeasurement`
 * keeps the host's selection, previews and panels in step.
 */
#include "tabs/measurements/detail/measurement_menu.hpp"

#include "measurements/measurement_text.hpp"
#include "sources/source_identity.hpp"
#include "storage/json_files.hpp"
#include "tabs/measurements/consensus/consensus_runner.hpp"
#include "tabs/measurements/downloads/download_jobs.hpp"
#include "tabs/measurements/sources_panel/web_address.hpp"
#include "widgets/source_measurement_menu.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace zemb {

// Everything the menu was built from, kept until the answer arrives.
struct MeasurementMenu::Context {
    // The id, not the row: rows shift when an earlier entry is erased.
    std::string entryId;
    // Above 0, the install command acts on the indexed selection; at 0, on this entry alone.
    std::size_t installCount = 0;
    std::vector<int> deviceEntries;
    // Consensus commands are offsets into this vector, so its order must not change after the
    // items are built.
    std::vector<ConsensusPlan> plans;
    std::string deviceKey;
    std::vector<CalibrationFlag> flags;
    std::shared_ptr<Measurement> measurement;  // the installed file's, when it read
    // Set only for an installed entry that has a file; source commands write back to it.
    std::filesystem::path localPath;
};

namespace {

// Moves a stored row for the removal of `removed`: the row itself becomes -1, later rows move up.
int followRemoval(int row, int removed) {
    // With row 3 removed, 5 becomes 4, 3 becomes -1 and 2 stays. A row of -1 also stays, since
    // `removed` is a valid index.
    if (row == removed) return -1;
    return row > removed ? row - 1 : row;
}

}  // namespace

// Deletes the file of an installed entry, then takes one of two ways. An entry that is also
// indexed stays in the list as not installed, so no other row moves; any other entry is erased and
// the rows behind it move up. Returns none, with nothing changed, for an index out of range.
std::optional<DeletedEntry> deleteLibraryEntry(std::vector<MeasurementLibraryEntry>& entries, int index,
                                               LibraryRowIndices& rows) {
    if (index < 0 || index >= static_cast<int>(entries.size())) return std::nullopt;
    MeasurementLibraryEntry& entry = entries[std::size_t(index)];
    DeletedEntry deleted;
    // Copied now, because erasing the entry invalidates the reference.
    deleted.name = entry.name;
    if (entry.installed && !entry.localPath.empty()) {
        // The error code overload does not throw on a file system error, so the list is updated
        // even when the file is already gone.
        std::error_code ignored;
        std::filesystem::remove(entry.localPath, ignored);
    }
    // Both flags are read before the rows are changed, as afterwards the rows no longer tell
    // whether they pointed at this entry.
    deleted.detailCleared = rows.detailRow == index;
    deleted.webPageClosed = rows.webPageRow == index;
    if (entry.indexed && entry.installed) {
        entry.installed = false;
        entry.localPath.clear();
        // The entry stays where it was: only the rows that pointed at it let go.
        if (rows.detailRow == index) rows.detailRow = -1;
        if (rows.hoveredRow == index) rows.hoveredRow = -1;
        if (rows.webPageRow == index) rows.webPageRow = -1;
        return deleted;
    }
    entries.erase(entries.begin() + index);
    rows.detailRow = followRemoval(rows.detailRow, index);
    rows.hoveredRow = followRemoval(rows.hoveredRow, index);
    rows.webPageRow = followRemoval(rows.webPageRow, index);
    return deleted;
}

MeasurementMenu::MeasurementMenu(MeasurementMenuHost& host, LoggedStatus& status, TemporaryTargetMenu& targets,
                                 Services services)
    : host_(host), status_(status), targets_(targets), services_(std::move(services)) {
    // Services left empty by the caller get the real implementation; those supplied are kept.
    if (!services_.showMenu) services_.showMenu = native_ui::showNativeContextMenu;
    // The measurement-source commands the Equalizer tab offers too, here with the source coupler.
    if (!services_.sourceCommands.append)
        services_.sourceCommands.append = [](std::vector<native_ui::NativeMenuItem>& items, const Measurement& m) {
            for (native_ui::NativeMenuItem& item : widgets::appendMeasurementSourceMenu(m, true))
                items.push_back(std::move(item));
        };
    if (!services_.sourceCommands.apply) services_.sourceCommands.apply = widgets::applySourceMeasurementCommand;
}

int MeasurementMenu::indexOf(const std::string& entryId) {
    const std::vector<MeasurementLibraryEntry>& entries = host_.entries();
    const auto it =
        std::find_if(entries.begin(), entries.end(), [&](const MeasurementLibraryEntry& e) { return e.id == entryId; });
    return it == entries.end() ? -1 : static_cast<int>(it - entries.begin());
}

// Collects everything for the menu before showing it, because the answer arrives through a
// callback that may run after this method has returned.
void MeasurementMenu::show(int index) {
    const std::vector<MeasurementLibraryEntry>& entries = host_.entries();
    if (index < 0 || index >= static_cast<int>(entries.size())) return;
    const MeasurementLibraryEntry& entry = entries[std::size_t(index)];
    auto context = std::make_shared<Context>();
    context->entryId = entry.id;
    context->installCount = installMenuCount(entry, host_.inIndexedSelection(entry.id), host_.indexedSelectionSize());

    context->deviceEntries = collectDeviceEntries(entries, index);
    // Plans are made only for a device with at least two entries. Otherwise `plans` stays empty
    // and no command can fall into the consensus range.
    if (context->deviceEntries.size() >= 2) {
        context->deviceKey = consensusDeviceKey(entry.name, entry.variantLabel, entry.fileStem);
        std::vector<std::string> urls;
        for (int i : context->deviceEntries) urls.push_back(entries[std::size_t(i)].sourceUrl);
        context->flags = allOutlierFlags(entries, context->deviceEntries, context->deviceKey,
                                         [this](int i) { return host_.isOutlier(i); });
        // The views point into `urls`, so they are made only after it is complete; a later
        // `push_back` could move the strings.
        const std::vector<std::string_view> views(urls.begin(), urls.end());
        context->plans =
            planConsensus(*host_.registry(), views, DeviceKind::Unknown, context->deviceKey, context->flags, 2);
    }
    // The consensus items are numbered from `kConsensusFirstId`; `run` subtracts the same constant
    // to get back to the plan.
    std::vector<native_ui::NativeMenuItem> items =
        entryMenuItems(entry, context->installCount, consensusMenuItems(context->plans, kConsensusFirstId));

    if (entry.installed && !entry.localPath.empty()) {
        context->localPath = entry.localPath;
        // When the file does not read, the measurement stays null: the source commands are left
        // out, and a temporary target is loaded through the host instead.
        context->measurement = loadMeasurementFileDefaults(entry.localPath);
        if (context->measurement && services_.sourceCommands.append)
            services_.sourceCommands.append(items, *context->measurement);
    }
    targets_.appendItems(items);
    // The callback shares ownership of the context but only watches the menu object, so an answer
    // after its destruction does nothing.
    services_.showMenu(std::move(items), [this, alive = std::weak_ptr<int>(alive_), context](std::uint32_t command) {
        if (!alive.expired()) run(*context, command);
    });
}

void MeasurementMenu::run(const Context& context, std::uint32_t command) {
    // An entry that vanished while the menu was open ends the command silently.
    const int index = indexOf(context.entryId);
    if (index < 0) return;
    // A copy, because commands below can change the list; deleting, for one, may erase the entry.
    const MeasurementLibraryEntry entry = host_.entries()[std::size_t(index)];
    switch (menuCommandRange(command, context.plans.size())) {
        case MenuCommandRange::TemporaryTarget:
            // A command that matches no profile gives an empty id and is ignored.
            if (const std::string profile = targets_.profileIdForCommand(command); !profile.empty())
                sendTemporaryTarget(context, profile);
            return;
        case MenuCommandRange::MeasurementSource: applySourceCommand(context, command); return;
        case MenuCommandRange::Consensus: {
            // The device's entries as they are now; those deleted meanwhile drop out.
            std::vector<int> indices = collectDeviceEntries(host_.entries(), index);
            // The rows are current, while plans, key and flags date from the opening of the menu.
            // The command `kConsensusFirstId + 2` picks `plans[2]`; the range check was given the
            // number of plans.
            host_.buildConsensus(indices, context.plans[command - kConsensusFirstId], context.deviceKey,
                                 consensusDeviceName(entry.name, entry.variantLabel), context.flags);
            return;
        }
        case MenuCommandRange::Entry: break;
        case MenuCommandRange::None: return;
    }
    switch (command) {
        case kEntryOpen: host_.openEntry(index); break;
        case kEntryInstall:
            if (context.installCount > 0)
                host_.installSelected();
            else
                host_.queueInstall(index);
            break;
        case kEntryDelete: deleteMeasurement(index); break;
        case kEntryIndexSource: {
            const std::vector<MeasurementSourceEntry>& sources = host_.sources();
            // The entry names its source by id while the host wants a position in the list;
            // without a match nothing is queued.
            const auto it = std::find_if(sources.begin(), sources.end(),
                                         [&](const MeasurementSourceEntry& s) { return s.id == entry.sourceId; });
            if (it != sources.end()) host_.queueSourceIndex(static_cast<int>(it - sources.begin()));
            break;
        }
        case kEntryOpenExternal:
            // The lambda only does the opening; a refused address and a failed opening are told
            // apart so that each gets its own status text.
            switch (openExternalAddress(entry.sourceUrl, [this](const std::string& a) {
                return host_.openExternal(a, "Could not open source");
            })) {
                case ExternalOpen::Opened: break;
                case ExternalOpen::Refused: status_.set(refusedAddressText(entry.sourceUrl)); break;
                case ExternalOpen::Failed: status_.set("Could not open source"); break;
            }
            break;
        default: break;
    }
}

// Uses the measurement read for the menu when there is one. Otherwise the entry is loaded
// temporarily, without being installed, and the target is added when the load completes.
void MeasurementMenu::sendTemporaryTarget(const Context& context, const std::string& profileId) {
    if (context.measurement) {
        if (targets_.addTarget) targets_.addTarget(profileId, ComparisonTarget{*context.measurement, {}, {}});
        return;
    }
    DragDrop::DragItem item(DragDrop::ItemType::Measurement, pendingMeasurementId(context.entryId));
    TemporaryTargetMenu* targets = &targets_;
    // The completion may come after the menu is gone, so `targets` is touched only after the
    // `alive` check. A load that ends with null adds no target.
    const bool accepted = host_.loadTemporary(
        item, [targets, alive = std::weak_ptr<int>(alive_), profileId](std::shared_ptr<Measurement> measurement) {
            if (!alive.expired() && measurement && targets->addTarget)
                targets->addTarget(profileId, ComparisonTarget{*measurement, {}, {}});
        });
    if (!accepted) status_.set("Could not load temporary target");
}

// Changes the source data of an installed file in a fixed order: edit a copy, turn it into text,
// write the file, and only then update memory and the host. Each failure returns before the next
// step.
void MeasurementMenu::applySourceCommand(const Context& context, std::uint32_t command) {
    if (!context.measurement || !services_.sourceCommands.apply) return;
    // The command works on a copy, so a failed write leaves the shown measurement as it was.
    Measurement changed = *context.measurement;
    // False means there is nothing to write, so the file and the previews stay as they are.
    if (!services_.sourceCommands.apply(command, changed)) return;
    std::string text;
    try {
        text = writeMeasurementText(changed, !changed.rightLevelsDb.empty());
    } catch (const std::exception& e) {
        status_.set(e.what());
        return;
    }
    std::string error;
    if (!writeTextFile(context.localPath, text, error)) {
        status_.set("Could not save measurement metadata: " + error);
        return;
    }
    *context.measurement = std::move(changed);
    // Reached only after a successful write. The context is const but the measurement it points to
    // is not, so the assignment above has already updated the shared object that is passed on
    // here.
    host_.rememberMeasurementSource(context.localPath, *context.measurement);
    host_.invalidatePreviews();
    host_.forgetDetailFilePath();
}

// The order matters: the selection is cleared while the entry's id can still be read, and the rows
// are fetched, adjusted and stored back around the removal.
bool MeasurementMenu::deleteMeasurement(int index) {
    std::vector<MeasurementLibraryEntry>& entries = host_.entries();
    if (index < 0 || index >= static_cast<int>(entries.size())) return false;
    host_.forgetLocalSelection(entries[std::size_t(index)].id);
    host_.invalidatePreviews();
    LibraryRowIndices rows = host_.rowIndices();
    const std::optional<DeletedEntry> deleted = deleteLibraryEntry(entries, index, rows);
    host_.setRowIndices(rows);
    // The result can be dereferenced because the index passed the same range check above.
    if (deleted->detailCleared) host_.clearDetailMeasurement();
    if (deleted->webPageClosed) host_.closeWebPage();
    status_.set("Deleted " + deleted->name);
    // Comes last, so that the saved library no longer holds the deleted entry as installed.
    host_.saveLibraryInBackground();
    return true;
}

}  // namespace zemb
