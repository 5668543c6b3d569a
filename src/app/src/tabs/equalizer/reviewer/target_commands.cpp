/*
 * Turns a choice in a target row's menu into a change of that row or of the source registry.
 * showTargetMenu builds the items, holds the row's key while the menu is open and passes the
 * answer to runTargetMenuCommand, which offers it to applyReviewerTargetMetadataCommand first and
 * handles the remaining ids itself. Metadata changes made on the row itself end in
 * finishRowChange, while those of a row with a reviewer id are saved to the registry and reach the
 * row in a later frame. Rows are addressed by index, so each index is checked before it is used.
 */
#include "tabs/equalizer/reviewer/target_commands.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

#include "measurements/source_conversion.hpp"
#include "sources/source_registry_edits.hpp"
#include "sources/source_registry_store.hpp"
#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/reviewer/reviewer_list.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"

namespace zemb::equalizer {

namespace {

using native_ui::makeMenuItem;
using native_ui::makeSeparatorItem;
using native_ui::NativeMenuItem;

// With three targets, rows 0 to 2 pass, while -1 and 3 are refused.
bool validTargetRow(const EqualizerTab& tab, std::int32_t row) {
    return row >= 0 && static_cast<std::size_t>(row) < tab.targetList().targets().size();
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is required: std::tolower is undefined for negative values, which
    // the bytes of non-ASCII text have where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Converts before marking dirty. The rig, category and calibration flags go into the row's
// preparation key, so a change to them can outdate the shown curve.
void finishRowChange(EqualizerTab& tab) {
    refreshTargetCurves(tab);
    tab.markDirty();
}

}  // namespace

bool applyReviewerTargetMetadataCommand(EqualizerTab& tab, std::int32_t row, std::uint32_t command) {
    if (!validTargetRow(tab, row)) return false;
    // This reference must not be used after finishRowChange: the refresh may merge registry
    // targets into the vector, which can move its elements.
    TargetEntry& target = tab.targetList().targets()[row];
    // Handled ahead of the registry branch because the bypass flag is kept on the row for reviewer
    // and local targets alike.
    if (command == kTargetUncompensateCommand) {
        if (!target.calibrationEligible) return false;
        target.calibrationBypass = !target.calibrationBypass;
        finishRowChange(tab);
        return true;
    }
    // The two ranges are 1000 to 1005 and 1010 to 1012, so an id falls in one at most and the ids
    // from 1020 up in neither.
    const bool isRig = command >= kTargetRigCommand && command <= kTargetRigCommand + 5;
    const bool isCategory = command >= kTargetCategoryCommand && command <= kTargetCategoryCommand + 2;
    if (!isRig && !isCategory) return false;
    // Both values are computed, but only the one whose range matched is used. For command 1011 the
    // category is 1, and the rig value 11 is ignored.
    const auto rig = static_cast<RigFamily>(command - kTargetRigCommand);
    const auto category = static_cast<DeviceKind>(command - kTargetCategoryCommand);

    if (!target.reviewerId.empty()) {
        // A reviewer target's metadata lives in the registry; the row follows its next revision.
        std::string error;
        const bool saved = setReviewerTargetMetadata(SourceRegistryStore::instance(), target.reviewerId,
                                                     isRig ? std::optional(rig) : std::nullopt,
                                                     isCategory ? std::optional(category) : std::nullopt, error);
        if (!saved) {
            tab.status.set("Could not save reviewer target metadata: " + error);
            return false;
        }
        // Nothing on the row changes here. The requested frame lets followTargetSources notice the
        // changed registry and refresh the curves.
        tab.frameHooks().wake();
        return true;
    }
    if (isCategory)
        target.category = category;
    else
        target.rig = rig;
    // Forgets the key of the last conversion, so that refreshTargetConversions finds a mismatch
    // and converts the row again. Rows reaching this point have no reviewer id and count as shown,
    // so that happens within finishRowChange.
    target.preparedKey = 0;
    finishRowChange(tab);
    return true;
}

std::vector<NativeMenuItem> targetMenuItems(const EqualizerTab& tab, std::int32_t row) {
    if (!validTargetRow(tab, row)) return {};
    const TargetEntry& target = tab.targetList().targets()[row];
    std::vector<NativeMenuItem> categories;
    // The upper bound matches the category range accepted by applyReviewerTargetMetadataCommand; a
    // further kind needs both extended.
    for (std::int32_t n = 0; n <= 2; ++n) {
        const auto kind = static_cast<DeviceKind>(n);
        categories.push_back(
            makeMenuItem(kTargetCategoryCommand + n, deviceKindName(kind), true, target.category == kind));
    }
    std::vector<NativeMenuItem> items{
        native_ui::makeSubmenuItem("Device category", std::move(categories)),
        makeMenuItem(kTargetUncompensateCommand, "Uncompensate (original samples)",
                     target.calibrationEligible && !target.sourceUrl.empty(), target.calibrationBypass),
        makeSeparatorItem(),
        makeMenuItem(kTargetCompensationCommand, "Use as visual compensation", true,
                     targetKey(target) == tab.targetList().reviewerCompensationId()),
        makeMenuItem(kTargetGoToSourceCommand, "Go to source", !target.sourceUrl.empty()),
    };
    // Rows with a reviewer id mirror the registry and get no delete item. A stock row shows the
    // item disabled.
    if (target.reviewerId.empty()) {
        items.push_back(makeSeparatorItem());
        items.push_back(makeMenuItem(kTargetDeleteCommand, "Delete target", !target.stock));
    }
    return items;
}

// A metadata command that was refused or could not be saved also falls through to the tests below,
// but its id equals none of them, so nothing more happens.
void runTargetMenuCommand(EqualizerTab& tab, std::int32_t row, std::uint32_t command) {
    if (!validTargetRow(tab, row) || command == 0) return;
    if (applyReviewerTargetMetadataCommand(tab, row, command)) return;
    TargetEntry& target = tab.targetList().targets()[row];
    if (command == kTargetCompensationCommand) {
        toggleTargetCompensation(tab, row);
    } else if (command == kTargetGoToSourceCommand) {
        openTargetSource(tab, target.sourceUrl);
    } else if (command == kTargetDeleteCommand && target.reviewerId.empty() && !target.stock) {
        // Later rows move up by one, so the target reference no longer denotes the deleted row and
        // must not be read from here on.
        tab.targetList().targets().erase(tab.targetList().targets().begin() + row);
        tab.graphView().curvesDirty() = true;
        tab.markDirty();
    }
}

void showTargetMenu(EqualizerTab& tab, std::int32_t row) {
    std::vector<NativeMenuItem> items = targetMenuItems(tab, row);
    // Also guards the capture below: an invalid row yields no items, so the vector is indexed only
    // with a valid row.
    if (items.empty()) return;
    // Rows may move while the menu is open: the answer goes to the row of the same identity.
    native_ui::showNativeContextMenu(std::move(items),
                                     [&tab, key = targetKey(tab.targetList().targets()[row])](std::uint32_t id) {
                                         // Zero means that nothing was chosen. If no row has the
                                         // key any more, the loop ends without running the
                                         // command. The tab is captured by reference and must
                                         // outlive the open menu.
                                         if (id == 0) return;
                                         for (std::size_t i = 0; i < tab.targetList().targets().size(); ++i)
                                             if (targetKey(tab.targetList().targets()[i]) == key)
                                                 return runTargetMenuCommand(tab, static_cast<std::int32_t>(i), id);
                                     });
}

bool assignTargetSource(EqualizerTab& tab, std::int32_t row, std::string_view url) {
    if (!validTargetRow(tab, row) || !tab.targetList().targets()[row].reviewerId.empty()) return false;
    TargetEntry& target = tab.targetList().targets()[row];
    // The authored samples stay what they are; only their source changes.
    std::vector<float> levels = target.authoredLevels();
    std::vector<float> lower = target.authoredLowerDb();
    std::vector<float> upper = target.authoredUpperDb();
    // storeConversion leaves converted curves in these fields and the authored ones in the
    // original fields. All three authored curves are therefore copied out first and put back
    // before the converted flag is cleared.
    target.levels = std::move(levels);
    target.lowerDb = std::move(lower);
    target.upperDb = std::move(upper);
    target.converted = false;
    target.sourceUrl = url.empty() ? std::string() : canonicalSourceUrl(url);
    target.calibrationEligible = true;
    target.calibrationBypass = false;

    std::shared_ptr<const SourceRegistryState> registry = SourceRegistryStore::instance().current();
    // An empty registry stands in when none is loaded, so the lookups below always have an object
    // to read.
    if (!registry) registry = std::make_shared<const SourceRegistryState>();
    target.rig = sourceRigFor(*registry, target.sourceUrl, baseRigFamily(target.rig));
    const SourceRecord* record = findRegisteredSource(*registry, target.sourceUrl);
    // An unregistered address resets the category, so that the one of the previous source does not
    // linger.
    target.category = record ? record->category : DeviceKind::Unknown;
    finishRowChange(tab);
    tab.frameHooks().wake();
    return true;
}

std::string describeTarget(const TargetEntry& target) {
    std::string text = target.name;
    std::string facts;
    if (target.rig != RigFamily::Unknown) facts = rigName(target.rig);
    if (target.category != DeviceKind::Unknown) facts += (facts.empty() ? "" : " / ") + deviceKindName(target.category);
    // The converted rig is named only when it differs from the row's own, giving "rig / category,
    // shown as other rig".
    if (target.convertedRig != RigFamily::Unknown && target.convertedRig != target.rig)
        facts += (facts.empty() ? "" : ", ") + std::string("shown as ") + rigName(target.convertedRig);
    if (!facts.empty()) text += "\n" + facts;
    if (!target.sourceUrl.empty()) {
        std::string address = target.sourceUrl;
        // For an https address the separator is found at 5, so eight characters are removed.
        if (const auto scheme = address.find("://"); scheme != std::string::npos) address.erase(0, scheme + 3);
        while (!address.empty() && address.back() == '/') address.pop_back();
        text += "\n" + address;
    }
    return text;
}

bool openTargetSource(EqualizerTab& tab, const std::string& sourceUrl) {
    // Only a web address is handed to the desktop: a file or another scheme could be run.
    const std::string address = canonicalSourceUrl(sourceUrl);
    // An empty canonical form means the address was refused, and the opener is not called.
    if (address.empty()) return false;
    const auto& open = tab.frameUi().openers.openAddress;
    return open && open(address);
}

bool reviewerRowMatches(const TargetEntry& target, std::string_view query) {
    if (target.reviewerId.empty()) return false;
    if (query.empty()) return true;
    // Name and address are searched as one lowered string joined by a space, so a query may also
    // match across the joint.
    return lowerAscii(target.name + " " + target.sourceUrl).find(lowerAscii(query)) != std::string::npos;
}

}  // namespace zemb::equalizer
