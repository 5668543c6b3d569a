#include "widgets/source_measurement_menu.hpp"

#include <string>

#include "calibration/registry_training.hpp"
#include "measurements/source_conversion.hpp"
#include "measurements/source_preparation.hpp"
#include "sources/source_registry_store.hpp"
#include "widgets/measurement_analysis_window.hpp"

namespace zemb::widgets {

namespace {

using native_ui::makeMenuItem;
using native_ui::makeSubmenuItem;
using native_ui::NativeMenuItem;

bool canToggleCompensation(const Measurement& m) { return m.calibrationEligible && !m.sourceUrl.empty(); }
bool canRestoreOriginal(const Measurement& m) { return !m.rawSpl.empty() && m.rawSpl.size() == m.frequencies.size(); }

constexpr std::int32_t kDeviceKinds = 4;
constexpr std::int32_t kDriverTypes = 7;

}  // namespace

std::vector<NativeMenuItem> appendMeasurementSourceMenu(const Measurement& m, bool withCoupler) {
    std::vector<NativeMenuItem> items;
    const char* compensation = m.calibrationBypass            ? "Re-enable source compensation"
                               : m.sourceAdjustmentDb.empty() ? "Uncompensate (original samples)"
                                                              : "Uncompensate (keep baked changes)";
    items.push_back(makeMenuItem(kSourceCompensationCommand, compensation, canToggleCompensation(m)));
    items.push_back(makeMenuItem(kRestoreOriginalCommand, "Restore imported original", canRestoreOriginal(m)));
    items.push_back(makeMenuItem(kMeasurementAnalysisCommand, "Measurement analysis...", m.hasValidCurve()));

    if (withCoupler) {
        std::shared_ptr<const SourceRegistryState> registry = SourceRegistryStore::instance().current();
        if (!registry) registry = std::make_shared<const SourceRegistryState>();
        const bool editable = registry->rigIsUserEditable(m.sourceUrl);
        const RigFamily rig = measurementRigFamily(m, *registry);
        const char* labels[3] = {"Unspecified", "IEC 711", "B&K 5128"};
        std::vector<NativeMenuItem> couplers;
        for (std::uint32_t c = 0; c < 3; ++c)
            couplers.push_back(
                makeMenuItem(kSourceCouplerCommand + c, labels[c], editable, static_cast<std::uint32_t>(rig) == c));
        items.push_back(makeSubmenuItem("Source coupler", std::move(couplers)));
    }

    std::vector<NativeMenuItem> categories;
    for (std::int32_t k = 0; k < kDeviceKinds; ++k) {
        const std::string name = deviceKindName(static_cast<DeviceKind>(k));
        categories.push_back(makeMenuItem(kDeviceCategoryCommand + k, name, true, m.category == name));
    }
    items.push_back(makeSubmenuItem("Device category", std::move(categories)));

    std::vector<NativeMenuItem> drivers;
    for (std::int32_t k = 0; k < kDriverTypes; ++k) {
        const std::string name = driverTypeName(static_cast<DriverType>(k));
        drivers.push_back(makeMenuItem(kDriverTypeCommand + k, name, true, m.driverType == name));
    }
    items.push_back(makeSubmenuItem("Driver (explicit metadata)", std::move(drivers)));
    return items;
}

bool applySourceMeasurementCommand(std::uint32_t command, Measurement& m) {
    if (command == kSourceCompensationCommand) {
        if (!canToggleCompensation(m)) return false;
        m.calibrationBypass = !m.calibrationBypass;
        prepareWithCurrentRegistry(m);
        return true;
    }
    if (command == kRestoreOriginalCommand) {
        if (!canRestoreOriginal(m)) return false;
        m.levelsDb = m.rawSpl;
        m.rightLevelsDb = m.rawSplRight;
        m.calibrationEligible = true;
        m.sourceAdjustmentDb.clear();
        m.sourceAdjustmentRightDb.clear();
        m.calibrationBypass = true;
        prepareWithCurrentRegistry(m);
        return true;
    }
    if (command == kMeasurementAnalysisCommand) {
        MeasurementAnalysisWindow::open(m);
        return false;
    }
    if (command >= kDeviceCategoryCommand && command < kDeviceCategoryCommand + kDeviceKinds) {
        m.category = deviceKindName(static_cast<DeviceKind>(command - kDeviceCategoryCommand));
        prepareWithCurrentRegistry(m);
        return true;
    }
    if (command >= kDriverTypeCommand && command < kDriverTypeCommand + kDriverTypes) {
        m.driverType = driverTypeName(static_cast<DriverType>(command - kDriverTypeCommand));
        prepareWithCurrentRegistry(m);
        return true;
    }
    if (command >= kSourceCouplerCommand && command < kSourceCouplerCommand + 3) {
        const std::string url = m.sourceUrl;
        const auto coupler = static_cast<RigFamily>(command - kSourceCouplerCommand);
        std::string error;  // not shown: the coupler reaches the rows through the registry
        SourceRegistryStore::instance().update(
            [&](SourceRegistryState& state) { return assignUserCoupler(state, url, coupler); }, error);
        return false;
    }
    return false;
}

}  // namespace zemb::widgets
