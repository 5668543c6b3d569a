#pragma once
// The sources panel, the detail tile with the row context menu, consensus building and
// calibration import as the Measurements tab holds them: each component with the adapter that
// answers its questions from the tab's members. The download, intake and indexing jobs and the web
// view are reached through `jobs`, which the program connects to those components; an empty hook
// refuses (a load is not accepted, nothing is indexed, no page is drawn). UI thread only.

#include "tabs/measurements/calibration_import/calibration_import.hpp"
#include "tabs/measurements/consensus/consensus_runner.hpp"
#include "tabs/measurements/detail/measurement_detail_tile.hpp"
#include "tabs/measurements/detail/measurement_menu.hpp"
#include "tabs/measurements/sources_panel/sources_panel.hpp"

#include <imgui.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zemb {

class MeasurementsTab;

// The tab's jobs that other components carry.
struct TabPanelJobs {
    // Loads (install false) or installs an in-app item's measurement; `done` runs once on the UI
    // thread when accepted. False: refused, `done` never runs.
    std::function<bool(const DragDrop::DragItem& item, ConsensusHost::Completion done, bool install)>
        installIndexedMeasurement;
    std::function<bool()> installSelectedMeasurements;
    std::function<std::optional<std::filesystem::path>(const Measurement& measurement, const std::string& name,
                                                       bool authored)>
        saveMeasurementToLibrary;
    std::function<bool()> indexingBusy;
    std::function<void(int sourceIndex)> queueSourceIndex;
    std::function<void()> indexAllSources;
    std::function<void()> cancelIndexing;
    std::function<void(ImVec2 position, ImVec2 size)> drawWebView;
    std::function<std::string()> downloadStatus;  // the download queue's status text
};

struct TabPanels {
    explicit TabPanels(MeasurementsTab& tab);
    ~TabPanels();

    // What the detail tile asks of the tab.
    DetailTileHost& detailHost();
    // What the sources panel asks of the tab.
    SourcesPanelHost& sourcesHost();

    TabPanelJobs jobs;
    TemporaryTargetMenu temporaryTargets;

    class Adapter;
    std::unique_ptr<Adapter> adapter;
    SourcesPanel sources;
    MeasurementMenu menu;
    ConsensusRunner consensus;
    CalibrationImport calibrations;
};

}  // namespace zemb
