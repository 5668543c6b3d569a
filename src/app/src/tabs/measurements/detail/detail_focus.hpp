#pragma once
// Which library row the detail panel shows and which one the pointer is over, with the
// measurement read for each; rows are indices into the tab's entries, -1 for none. UI thread only.
#include <filesystem>
#include <memory>
#include <utility>

#include "measurements/measurement.hpp"

namespace zemb::measurements {

class DetailFocus {
public:
    int detailRow() const { return detailRow_; }
    void setDetailRow(int row) { detailRow_ = row; }
    const std::shared_ptr<Measurement>& detailMeasurement() const { return detailMeasurement_; }
    void setDetailMeasurement(std::shared_ptr<Measurement> measurement) { detailMeasurement_ = std::move(measurement); }
    // The detail's file, when it is an installed file of the library.
    void setDetailFilePath(const std::filesystem::path& file) {
        detailFilePath_ = file;
        hasDetailFilePath_ = true;
    }
    void forgetDetailFilePath() { hasDetailFilePath_ = false; }
    // Forgets the detail's measurement and file; the row stays.
    void clearDetailMeasurement() {
        detailMeasurement_.reset();
        detailFilePath_.clear();
        hasDetailFilePath_ = false;
    }

    int hoveredRow() const { return hoveredRow_; }
    void setHoveredRow(int row) { hoveredRow_ = row; }
    const std::shared_ptr<Measurement>& hoveredMeasurement() const { return hoveredMeasurement_; }
    void setHoveredMeasurement(std::shared_ptr<Measurement> measurement) {
        hoveredMeasurement_ = std::move(measurement);
    }

private:
    std::shared_ptr<Measurement> detailMeasurement_;
    std::filesystem::path detailFilePath_;
    bool hasDetailFilePath_ = false;
    std::shared_ptr<Measurement> hoveredMeasurement_;
    int detailRow_ = -1;
    int hoveredRow_ = -1;
};

}  // namespace zemb::measurements
