#pragma once
// A Measurements tab over a temporary storage section and a registry store of its own, with the
// feedback it reports collected, and measurement files to put into its library folder.
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "measurements/measurement.hpp"
#include "measurements/measurement_text.hpp"
#include "sources/source_registry_store.hpp"
#include "sources/text_fetch.hpp"
#include "tabs/measurements/detail/detail_focus.hpp"
#include "tabs/measurements/downloads/download_jobs.hpp"
#include "tabs/measurements/frame/detail_web_page.hpp"
#include "tabs/measurements/indexing/source_index_jobs.hpp"
#include "tabs/measurements/intake/measurement_intake.hpp"
#include "tabs/measurements/library/library_lists.hpp"
#include "tabs/measurements/library/library_saver.hpp"
#include "tabs/measurements/lists/list_search.hpp"
#include "tabs/measurements/measurements_tab.hpp"
#include "tabs/measurements/preview/preview_pane.hpp"
#include "temporary_folder.hpp"

namespace zemb::test {

// A smooth curve from 20 Hz to 20 kHz, `tilt` dB per decade about 1 kHz plus `offset`.
inline std::string measurementText(const std::string& name, float tilt, float offset = 5.0f) {
    Measurement m;
    m.name = name;
    for (int i = 0; i < 64; ++i) {
        const float hz = 20.0f * std::pow(1000.0f, static_cast<float>(i) / 63.0f);
        m.frequencies.push_back(hz);
        m.levelsDb.push_back(offset + tilt * std::log10(hz / 1000.0f));
    }
    return writeMeasurementText(m, false);
}

class TabRig {
public:
    TabRig() { std::filesystem::create_directories(general()); }

    std::filesystem::path section() const { return folder / "Measurements"; }
    std::filesystem::path general() const { return section() / "General"; }
    std::filesystem::path library() const { return section() / "Library"; }

    std::filesystem::path addFile(const std::string& relative, const std::string& name, float tilt) {
        const auto path = library() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << measurementText(name, tilt);
        return path;
    }

    MeasurementsTab& open() {
        MeasurementsTab::Environment environment;
        environment.measurementsFolder = section();
        environment.generalFolder = general();
        environment.runtimeRoot = folder / "runtime";
        environment.registry = &store;
        environment.webView = webView;
        if (fetcher) environment.fetcher = fetcher;
        environment.openWithShell = [this](const std::string& text) {
            opened.push_back(text);
            return openings ? openings->open(text) : shellSucceeds;
        };
        if (openings) environment.takeOpenAnswers = [o = openings] { return o->takeAnswers(); };
        tab = std::make_unique<MeasurementsTab>(std::move(environment));
        tab->setInstallFeedbackHandler(
            [this](const MeasurementsTab::InstallFeedback& feedback) { feedback_.push_back(feedback); });
        return *tab;
    }

    // Lets the background library save finish and collects it.
    void settle() {
        tab->librarySaver().waitForRunningWrite();
        tab->pumpDownloads();
        tab->librarySaver().waitForRunningWrite();
        tab->pumpDownloads();
    }

    int indexOf(const std::string& id) const {
        for (std::size_t i = 0; i < tab->library().entries().size(); ++i)
            if (tab->library().entries()[i].id == id) return static_cast<int>(i);
        return -1;
    }

    std::vector<std::string> names(const std::vector<std::size_t>& rows) const {
        std::vector<std::string> out;
        for (const auto row : rows) out.push_back(tab->library().entries()[row].name);
        return out;
    }

    const std::vector<MeasurementsTab::InstallFeedback>& feedback() const { return feedback_; }

    TemporaryFolder folder{"measurements"};
    SourceRegistryStore store;
    std::unique_ptr<MeasurementsTab> tab;
    std::vector<std::string> opened;
    bool shellSucceeds = true;
    // When set, openings go to the desktop's opener through these, answered on later frames.
    std::shared_ptr<platform::DesktopOpenings> openings;
    std::shared_ptr<WebViewSurface> webView;  // the detail area's browser; null: none
    TextFetcher fetcher;                      // the sites' answers; empty: the public fetcher

private:
    std::vector<MeasurementsTab::InstallFeedback> feedback_;
};

}  // namespace zemb::test
