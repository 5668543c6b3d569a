#include "tabs/equalizer/channels/channel_pairs.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>

#include "autoeq/channel_correction_fit.hpp"
#include "autoeq/curve_math.hpp"
#include "measurements/registry_rig_services.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/tiles/side_tiles_state.hpp"
#include "tabs/equalizer/send/system_eq_send.hpp"
#include "tabs/equalizer/channels/channel_corrections.hpp"
#include "tabs/equalizer/rows/row_curves.hpp"
#include "ui/theme_state.hpp"
#include "widgets/channel_correction_dialog.hpp"
#include "tabs/equalizer/autoeq/autoeq_state.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"
#include "tabs/equalizer/send/send_to_system_eq.hpp"
#include "widgets/list_rows.hpp"

namespace zemb::equalizer {

namespace {

bool pairHasCurve(const EqualizerTab& tab, std::int32_t row) {
    return row >= 0 && static_cast<std::size_t>(row) < tab.rowList().measurements().size() &&
           tab.rowList().measurements()[row].measurement;
}

bool isChannel(MeasurementOrigin role) { return role == MeasurementOrigin::Left || role == MeasurementOrigin::Right; }

// The dialog's fit settings, reset the same way by both ways of opening it.
void resetDialog(EqualizerTab& tab, std::int32_t left, std::int32_t right, std::string_view name) {
    widgets::ChannelCorrectionDialogState& dialog = tab.sideTiles().channelDialog;
    dialog.leftBands = dialog.rightBands = clampAutoEQBandCount(tab.autoEQState().autoEQSettings().bands);
    dialog.optimizedPreamp = true;
    dialog.preamp = 0.0f;
    dialog.swapChannels = false;
    dialog.oneSideAsReference = false;
    dialog.rightIsReference = false;
    widgets::fillRenameBuffer(dialog.name, name);
    dialog.open = true;
    tab.channelCorrections().openDialog(left, right);
}

std::vector<float> curveOnGrid(const EqualizerTab& tab, std::int32_t row) {
    const ResponseCurve curve = equalizer::adjustedCurve(tab, row);
    return resampleCurve(curve.freqsHz, curve.spl, tab.graphView().displayGrid());
}

// The pair's mean becomes a protected generated folder row right after the later of the two.
void addPairFolder(EqualizerTab& tab, std::int32_t left, std::int32_t right, const std::string& name,
                   const std::vector<float>& leftDb, const std::vector<float>& rightDb) {
    const std::vector<float>& grid = tab.graphView().displayGrid();
    auto average = makeMeasurement(makeGeneratedAverage(grid, leftDb, grid, rightDb, grid, name + " Average"));
    average->id = makeGeneratedId("channel-average", average->name);
    markAuthored(*average);

    const std::int32_t position = std::max(left, right) + 1;
    const std::size_t count = tab.rowList().measurements().size();
    EqualizerTab::MeasurementRow row;
    row.measurement = std::move(average);
    row.visible = true;
    row.generated = true;
    row.protectedGenerated = true;
    row.folderRole = MeasurementOrigin::Folder;
    row.folderId = makeGeneratedId("folder", name);
    row.folderExpanded = true;
    const std::string folderId = row.folderId;
    tab.rowList().measurements().insert(tab.rowList().measurements().begin() + position, std::move(row));
    // Every held row index follows the insertion, not only the attached one.
    std::vector<std::int32_t> oldToNew(count);
    for (std::size_t i = 0; i < count; ++i)
        oldToNew[i] = static_cast<std::int32_t>(i) + (static_cast<std::int32_t>(i) >= position ? 1 : 0);
    equalizer::reindexAfterRowChange(tab, oldToNew);
    for (auto [index, role] : {std::pair{left, MeasurementOrigin::Left}, std::pair{right, MeasurementOrigin::Right}}) {
        EqualizerTab::MeasurementRow& channel = tab.rowList().measurements()[index];
        channel.folderId = folderId;
        channel.folderRole = role;
        channel.channelDirty = false;
    }
    equalizer::pruneGeneratedRows(tab);
}

// The row that holds this very measurement now; -1 when none does.
std::int32_t rowHolding(const EqualizerTab& tab, const std::shared_ptr<Measurement>& measurement) {
    for (std::size_t i = 0; i < tab.rowList().measurements().size(); ++i)
        if (tab.rowList().measurements()[i].measurement == measurement) return static_cast<std::int32_t>(i);
    return -1;
}

std::string rowName(const EqualizerTab& tab, std::int32_t row) {
    return pairHasCurve(tab, row) ? tab.rowList().measurements()[row].measurement->name : std::string("Unavailable");
}

}  // namespace

std::int32_t siblingChannelRow(const EqualizerTab& tab, std::int32_t row) {
    if (row < 0 || static_cast<std::size_t>(row) >= tab.rowList().measurements().size()) return -1;
    const EqualizerTab::MeasurementRow& self = tab.rowList().measurements()[row];
    if (self.folderId.empty()) return -1;
    const MeasurementOrigin wanted =
        self.folderRole == MeasurementOrigin::Left ? MeasurementOrigin::Right : MeasurementOrigin::Left;
    for (std::int32_t child : equalizer::folderChildren(tab, self.folderId))
        if (child != row && tab.rowList().measurements()[child].folderRole == wanted) return child;
    return -1;
}

void openChannelCorrectionDialog(EqualizerTab& tab, const std::vector<std::int32_t>& rows) {
    if (rows.size() != 2 || !pairHasCurve(tab, rows[0]) || !pairHasCurve(tab, rows[1])) return;
    resetDialog(tab, rows[0], rows[1],
                tab.rowList().measurements()[rows[0]].measurement->name + " / " +
                    tab.rowList().measurements()[rows[1]].measurement->name + " Correction");
}

void openChannelEqDialog(EqualizerTab& tab, std::int32_t row) {
    const std::int32_t sibling = siblingChannelRow(tab, row);
    if (sibling < 0 || !pairHasCurve(tab, row) || !pairHasCurve(tab, sibling)) return;
    const bool isLeft = tab.rowList().measurements()[row].folderRole == MeasurementOrigin::Left;
    const bool isRight = tab.rowList().measurements()[row].folderRole == MeasurementOrigin::Right;
    resetDialog(tab, isLeft ? row : sibling, isRight ? row : sibling,
                tab.rowList().measurements()[row].measurement->name + " EQ to " + (isLeft ? "Right" : "Left"));
    tab.sideTiles().channelDialog.oneSideAsReference = true;
    tab.sideTiles().channelDialog.rightIsReference = isLeft;
}

bool createChannelCorrection(EqualizerTab& tab) {
    if (tab.channelCorrections().busy()) return false;  // one fit at a time
    const widgets::ChannelCorrectionDialogState& dialog = tab.sideTiles().channelDialog;
    std::int32_t left = tab.channelCorrections().channelCorrectionLeftRow();
    std::int32_t right = tab.channelCorrections().channelCorrectionRightRow();
    if (dialog.swapChannels) std::swap(left, right);
    if (!pairHasCurve(tab, left) || !pairHasCurve(tab, right)) return false;

    EqualizerTab::ChannelCorrectionJob& job = tab.channelCorrections().startJob();
    job.left = tab.rowList().measurements()[left].measurement;
    job.right = tab.rowList().measurements()[right].measurement;
    job.oneSided = dialog.oneSideAsReference;
    job.referenceRight = dialog.rightIsReference;
    job.leftDb = curveOnGrid(tab, left);
    job.rightDb = curveOnGrid(tab, right);
    const AutoEQRunSettings leftSettings =
        makeAutoEQRunSettings(tab.autoEQState().autoEQSettings(), clampAutoEQBandCount(dialog.leftBands),
                              dialog.optimizedPreamp, dialog.preamp);
    const AutoEQRunSettings rightSettings =
        makeAutoEQRunSettings(tab.autoEQState().autoEQSettings(), clampAutoEQBandCount(dialog.rightBands),
                              dialog.optimizedPreamp, dialog.preamp);
    const std::string name = dialog.name[0] != '\0' ? std::string(dialog.name) : std::string("Channel Correction");

    // The fits take seconds with many bands: they run on a worker with copies of their input.
    job.fit.start(
        [grid = tab.graphView().displayGrid(), leftDb = job.leftDb, rightDb = job.rightDb, name,
         oneSided = job.oneSided, referenceRight = job.referenceRight, leftSettings, rightSettings] {
            EqualizerTab::ChannelCorrectionFit fit;
            fit.correction =
                oneSided ? makeChannelCorrection(grid, leftDb, rightDb, !referenceRight, name,
                                                 referenceRight ? leftSettings : rightSettings)
                         : makeChannelCorrectionFromArrays(grid, leftDb, rightDb, name, leftSettings, rightSettings);
            return fit;
        },
        tab.frameHooks().waker());
    tab.channelCorrectionStatus.set("Generating " + name + "...");
    return true;
}

bool pumpChannelCorrection(EqualizerTab& tab, bool wait) {
    if (!tab.channelCorrections().channelCorrectionJob()) return false;
    EqualizerTab::ChannelCorrectionJob& job = *tab.channelCorrections().channelCorrectionJob();
    std::optional<EqualizerTab::ChannelCorrectionFit> fit;
    try {
        fit = job.fit.take(wait);
        if (!fit) return false;
    } catch (const std::exception& e) {
        tab.channelCorrectionStatus.set(std::string("The channel correction failed: ") + e.what());
        tab.channelCorrections().endJob();
        return false;
    }
    const std::string name = fit->correction.name;
    tab.profile.channelCorrections.push_back(fit->correction);
    tab.profile.activeCorrectionIndex = static_cast<std::int32_t>(tab.profile.channelCorrections.size()) - 1;
    // Offered to the System EQ profiles as they are now.
    const equalizer::SystemEqSend::ProfileChoices choices = tab.send().correctionProfileChoices();
    equalizer::offerCorrection(tab, fit->correction,
                               choices ? choices() : std::vector<EqualizerTab::SendProfileChoice>{});

    // The rows are where they are now; a row that is gone gets no mark and no folder.
    const std::int32_t left = rowHolding(tab, job.left);
    const std::int32_t right = rowHolding(tab, job.right);
    if (job.oneSided) {
        const std::int32_t corrected = job.referenceRight ? left : right;
        if (corrected >= 0) tab.rowList().measurements()[corrected].channelDirty = true;
    } else if (left >= 0 && right >= 0) {
        addPairFolder(tab, left, right, name, job.leftDb, job.rightDb);
    }
    tab.channelCorrections().endJob();

    tab.channelCorrectionStatus.set("Generated " + name);
    tab.graphView().curvesDirty() = true;
    tab.saveState();
    return true;
}

void drawChannelCorrectionPopup(EqualizerTab& tab) {
    widgets::ChannelCorrectionDialogState& dialog = tab.sideTiles().channelDialog;
    dialog.open = tab.channelCorrections().channelCorrectionOpen();
    if (!dialog.open) return;
    std::int32_t left = tab.channelCorrections().channelCorrectionLeftRow();
    std::int32_t right = tab.channelCorrections().channelCorrectionRightRow();
    if (dialog.swapChannels) std::swap(left, right);
    const std::int32_t result = widgets::drawChannelCorrectionDialog(currentTheme().theme(), "##eq_channel_correction",
                                                                     dialog, rowName(tab, left), rowName(tab, right));
    if (result == 1 && createChannelCorrection(tab)) dialog.open = false;
    tab.channelCorrections().setChannelCorrectionOpen(dialog.open);
}

bool swapChannels(EqualizerTab& tab, const std::string& folderId) {
    if (folderId.empty()) return false;
    std::int32_t left = -1;
    std::int32_t right = -1;
    for (std::size_t i = 0; i < tab.rowList().measurements().size(); ++i) {
        const EqualizerTab::MeasurementRow& row = tab.rowList().measurements()[i];
        if (row.folderId != folderId) continue;
        if (row.folderRole == MeasurementOrigin::Left) left = static_cast<std::int32_t>(i);
        if (row.folderRole == MeasurementOrigin::Right) right = static_cast<std::int32_t>(i);
    }
    if (left < 0 || right < 0) return false;
    tab.rowList().measurements()[left].folderRole = MeasurementOrigin::Right;
    tab.rowList().measurements()[right].folderRole = MeasurementOrigin::Left;
    tab.rowList().measurements()[left].channelDirty = tab.rowList().measurements()[right].channelDirty = true;
    tab.saveState();
    return true;
}

bool saveChannel(EqualizerTab& tab, std::int32_t row) {
    if (!pairHasCurve(tab, row) || !isChannel(tab.rowList().measurements()[row].folderRole)) return false;
    // Only this row's entry takes part: a copy of a row shares its key.
    std::vector<FolderRowState> entry{rowGrouping(tab)[static_cast<std::size_t>(row)]};
    MeasurementRow& channel = tab.rowList().measurements()[row];
    if (!clearChannelDirty(entry, entry.front().id, channel.folderRole)) return false;
    channel.channelDirty = entry.front().channelDirty;
    tab.saveState();
    return true;
}

bool clearChannel(EqualizerTab& tab, std::int32_t row) {
    if (!pairHasCurve(tab, row) || !isChannel(tab.rowList().measurements()[row].folderRole)) return false;
    // Only this row's entry takes part: a copy of a row shares its key.
    std::vector<FolderRowState> entry{rowGrouping(tab)[static_cast<std::size_t>(row)]};
    EqualizerTab::MeasurementRow& channel = tab.rowList().measurements()[row];
    if (!clearFolderRole(entry, entry.front().id, channel.folderRole)) return false;
    channel.folderId = entry.front().folderId;
    channel.folderRole = entry.front().folderRole;
    channel.channelDirty = entry.front().channelDirty;
    channel.selected = entry.front().selected;
    tab.saveState();
    return true;
}

}  // namespace zemb::equalizer
