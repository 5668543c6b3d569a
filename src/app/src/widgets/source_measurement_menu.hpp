// The measurement-source items of a measurement's context menu and the commands behind them,
// shared by the Equalizer tab and the measurements tab: source compensation on and off, the
// imported original, the analysis window, the source coupler, the device category and the driver.
#pragma once

#include <cstdint>
#include <vector>

#include "measurements/measurement.hpp"
#include "native_ui/popup_menu.hpp"

namespace zemb::widgets {

enum : std::uint32_t {
    kSourceCompensationCommand = 690,
    kRestoreOriginalCommand = 691,
    kMeasurementAnalysisCommand = 692,
    kDeviceCategoryCommand = 700,  // + DeviceKind 0..3
    kDriverTypeCommand = 710,      // + DriverType 0..6
    kSourceCouplerCommand = 720,   // + coupler 0 unspecified, 1 IEC 711, 2 B&K 5128
};

// The source items in menu order; the "Source coupler" submenu only with `withCoupler`.
std::vector<native_ui::NativeMenuItem> appendMeasurementSourceMenu(const Measurement& measurement, bool withCoupler);

// Carries out a source command on `measurement`; true when the measurement was changed. The
// coupler commands change the source registry and leave the measurement alone.
bool applySourceMeasurementCommand(std::uint32_t command, Measurement& measurement);

}  // namespace zemb::widgets
