#pragma once
// Commands on one target row: its rig and device category (on the registry for reviewer targets,
// on the row for the others), source compensation, the visual compensation, its source address in
// the browser and deleting local targets; giving a local target a source; a target's tooltip.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "native_ui/popup_menu.hpp"
#include "tabs/equalizer/model/target_entry.hpp"

namespace zemb {
class EqualizerTab;
}

namespace zemb::equalizer {

enum : std::uint32_t {
    kTargetRigCommand = 1000,       // + RigFamily 0..5
    kTargetCategoryCommand = 1010,  // + DeviceKind 0..2
    kTargetCompensationCommand = 1020,
    kTargetGoToSourceCommand = 1021,
    kTargetDeleteCommand = 1022,
    kTargetUncompensateCommand = 1023,
};

// Rig, category and source-compensation commands; false for any other id, a row that does not
// exist, a refused command or a failed registry save (then told in the status line).
bool applyReviewerTargetMetadataCommand(EqualizerTab& tab, std::int32_t row, std::uint32_t command);

std::vector<native_ui::NativeMenuItem> targetMenuItems(const EqualizerTab& tab, std::int32_t row);
void runTargetMenuCommand(EqualizerTab& tab, std::int32_t row, std::uint32_t command);
// Shows the target menu for the row; the answer applies to the same row if it is still there.
void showTargetMenu(EqualizerTab& tab, std::int32_t row);

// Gives a local target a measurement source (empty: none); its authored samples are frozen.
bool assignTargetSource(EqualizerTab& tab, std::int32_t row, std::string_view url);

// Name; rig, category and the rig it is shown in; the source address without scheme.
std::string describeTarget(const TargetEntry& target);

// Opens a target's source in the browser, only when it is an http(s) address in canonical form.
bool openTargetSource(EqualizerTab& tab, const std::string& sourceUrl);

// Whether the reviewer row is listed for the search text (name and address, ASCII case ignored).
bool reviewerRowMatches(const TargetEntry& target, std::string_view query);

}  // namespace zemb::equalizer
