#pragma once
// What the application installs on the System EQ page: how it hands presets and curves to the
// Equalizer tab, resolves dragged items to measurements, stores generated measurements, opens a
// file's folder, names the spatial renderer's mode, gives the AutoEQ settings and shows an import's
// progress. Each is optional; the page works without it. UI thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "autoeq/autoeq_settings.hpp"
#include "graph/autoeq_run.hpp"
#include "measurements/measurement.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "system_eq_presets/preset.hpp"

namespace zemb::system_eq {

// What the application shows as a transient status: kind 0 progress, 1 done, 2 failed.
struct ImportFeedback {
    int kind = 0;
    std::string text;
    float progress = 0.0f;
};

struct ApplicationHooks {
    // A dragged item resolved to a measurement by the application (null when it cannot).
    using MeasurementDropResolver = std::function<std::shared_ptr<Measurement>(const DragDrop::DragItem&)>;
    // Starts fetching the measurement behind an item; true when it will call back (UI thread).
    using MeasurementInstaller =
        std::function<bool(const DragDrop::DragItem&, std::function<void(std::shared_ptr<Measurement>)>)>;
    // One dragged Equalizer item (a folder row) as its left and right measurement.
    using MeasurementPairResolver = std::function<bool(const DragDrop::DragItem&, std::shared_ptr<Measurement>& left,
                                                       std::shared_ptr<Measurement>& right)>;
    // Stores a generated measurement in the measurement library; its file, or nothing.
    using GeneratedMeasurementSaver =
        std::function<std::optional<std::filesystem::path>(const Measurement&, std::string_view name)>;

    // Hands a preset with its profile's measurement to the Equalizer tab.
    std::function<void(std::shared_ptr<Measurement>, const Preset&)> presetToEqualizer;
    // Hands a curve to the Equalizer tab as a generated measurement.
    std::function<void(const ResponseCurve&)> curveToEqualizer;
    MeasurementDropResolver measurementDropResolver;
    MeasurementInstaller measurementInstaller;
    MeasurementPairResolver measurementPairResolver;
    GeneratedMeasurementSaver generatedMeasurementSaver;
    // The spatial renderer's mode while it renders (its latency is then listed), else empty.
    std::function<std::string()> renderModeProvider;
    // Starts opening a response's folder in the file manager; false when it could not start.
    std::function<bool(const std::filesystem::path&)> openFileLocation;
    // The folders whose opening the desktop refused since the last call (never waits).
    std::function<std::vector<std::string>()> takeFileLocationFailures;
    // The settings AutoEQ fits with; the defaults without it.
    std::function<AutoEQSettings()> autoEQSettingsProvider;
    std::function<void(const ImportFeedback&)> importFeedbackHandler;
};

}  // namespace zemb::system_eq
