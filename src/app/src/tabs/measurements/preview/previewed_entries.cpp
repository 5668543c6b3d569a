// Which entries the preview graph shows: the installed entries of the local selection, else the
// detail entry, with the hovered one drawn instead while fewer than two are selected.
#include "tabs/measurements/measurements_tab.hpp"

#include "sources/source_registry_store.hpp"
#include "tabs/measurements/detail/detail_focus.hpp"
#include "tabs/measurements/library/library_lists.hpp"
#include "tabs/measurements/lists/list_selections.hpp"
#include "tabs/measurements/preview/preview_pane.hpp"

namespace zemb {

std::shared_ptr<Measurement> MeasurementsTab::preparedPreview(const MeasurementLibraryEntry& entry) {
    return previewPane().preparedPreview(entry);
}

// A selected entry adds a curve only if it is installed, has a local path and yields a
// measurement, so the result can hold fewer curves than the selection has ids.
std::shared_ptr<Measurement> MeasurementsTab::previewMeasurement() {
    return previewPane().previewMeasurement([this] {
        std::vector<std::shared_ptr<Measurement>> members;
        for (const auto& entry : library().entries()) {
            if (!entry.installed || entry.localPath.empty() || !selections().local().contains(entry)) continue;
            if (auto prepared = preparedPreview(entry)) members.push_back(std::move(prepared));
        }
        const int detailRow = detailFocus().detailRow();
        // The detail row stands in only when no selected entry gave a curve. It is checked against
        // the current list, so -1 or a row past the end adds nothing.
        if (members.empty() && detailRow >= 0 && detailRow < static_cast<int>(library().entries().size())) {
            hoverEntry(detailRow);
            if (detailFocus().hoveredMeasurement()) members.push_back(detailFocus().hoveredMeasurement());
        }
        return members;
    });
}

// Cached previews go together with the detail and hovered measurements, because drawPreview could
// otherwise still draw one of those. Row -1 means that no row is hovered.
void MeasurementsTab::invalidatePreviews() {
    previewPane().clearCaches();
    detailFocus().clearDetailMeasurement();
    detailFocus().setHoveredMeasurement(nullptr);
    detailFocus().setHoveredRow(-1);
    previewPane().markDirty();
}

void MeasurementsTab::drawPreview(float width, float height) {
    previewPane().drawPreview(
        width, height,
        [this] {
            std::shared_ptr<Measurement> curve = previewMeasurement();
            // Selected ids are counted here, not prepared curves: with two ids selected the
            // hovered curve does not take over, even if only one curve was ready.
            if (selections().local().ids.size() < 2 && detailFocus().hoveredMeasurement())
                curve = detailFocus().hoveredMeasurement();
            return curve;
        },
        registry().current(), environment.requestFrameAfter);
}

}  // namespace zemb
