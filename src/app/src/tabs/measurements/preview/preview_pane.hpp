#pragma once
// The preview graph of the Measurements page: its frame, view and navigation, the files of the
// previewed entries read once and kept by path, and the last averaged curve with its dirty mark.
// UI thread only; the tab decides which entries are previewed.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "graph/eq_graph_frame.hpp"
#include "graph/graph_view.hpp"
#include "tabs/measurements/library/library_entry.hpp"
#include "tabs/measurements/preview/diffuse_field_view.hpp"

namespace zemb {

struct Measurement;
struct SourceRegistryState;

namespace measurements {

class PreviewPane {
public:
    // The entry's file, read once and normalised at 1 kHz; null when it holds no curve.
    std::shared_ptr<Measurement> preparedPreview(const MeasurementLibraryEntry& entry);
    // The average of what `collect` gathers, recomputed only after markDirty.
    std::shared_ptr<Measurement> previewMeasurement(
        const std::function<std::vector<std::shared_ptr<Measurement>>()>& collect);
    bool previewDirty() const { return previewDirty_; }  // read by tests
    void markDirty() { previewDirty_ = true; }
    // Forgets every file read and the last curve.
    void clearCaches();

    // False when `revision` is the source registry's compensation revision already seen.
    bool noteCompensationRevision(std::uint64_t revision);
    // Re-prepares each file read whose preparation no longer matches the registry, drops its
    // preview and hands its path to `reprepared`.
    void reprepareLoaded(const std::function<void(const std::string& path)>& reprepared);

    // Draws the tile with the curve `chooseCurve` gives; a moved view asks for a frame at once.
    void drawPreview(float width, float height, const std::function<std::shared_ptr<Measurement>()>& chooseCurve,
                     const std::shared_ptr<const SourceRegistryState>& registry,
                     const std::function<void(double seconds)>& requestFrameAfter);

private:
    EqGraphFrame previewGraph;
    GraphView previewView;
    GraphViewNavigator previewNavigator;
    DiffuseFieldView diffuseFieldView;

    std::shared_ptr<Measurement> previewResult;
    bool previewDirty_ = true;
    std::unordered_map<std::string, std::shared_ptr<Measurement>> preparedPreviewCache;
    std::unordered_map<std::string, std::shared_ptr<Measurement>> loadedMeasurementCache;
    std::uint64_t seenCompensationRevision = 0;
};

}  // namespace measurements
}  // namespace zemb
