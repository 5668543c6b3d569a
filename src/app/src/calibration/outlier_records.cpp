#include "calibration/outlier_records.hpp"

#include "sources/json_numbers.hpp"
#include "sources/source_identity.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <set>

namespace zemb {

using nlohmann::json;

MeasurementFlags mergeOutlierRecords(const std::vector<const MeasurementFlags*>& documents) {
    MeasurementFlags merged;
    std::set<std::string> claimed;
    bool thresholdTaken = false;
    for (const MeasurementFlags* document : documents) {
        if (document == nullptr || document->flags.empty()) continue;
        if (!thresholdTaken) merged.thresholdDb = document->thresholdDb;
        thresholdTaken = true;
        std::set<std::string> own;
        for (const CalibrationFlag& flag : document->flags) {
            std::string canonical = canonicalSourceUrl(flag.sourceUrl);
            if (claimed.contains(canonical)) continue;
            own.insert(canonical);
            CalibrationFlag copy = flag;
            copy.sourceUrl = std::move(canonical);
            merged.flags.push_back(std::move(copy));
        }
        claimed.merge(own);
    }
    return merged;
}

std::string outlierKey(std::string_view sourceUrl, std::string_view part) {
    return canonicalSourceUrl(sourceUrl) + "\n" + std::string(part);
}

OutlierIndex::OutlierIndex(const MeasurementFlags& document) : flags_(document.flags) {
    for (std::size_t i = 0; i < flags_.size(); ++i) {
        const CalibrationFlag& flag = flags_[i];
        if (!flag.fileStem.empty())
            byStem_.emplace(outlierKey(flag.sourceUrl, flag.fileStem), i);
        else
            byDevice_.emplace(outlierKey(flag.sourceUrl, flag.deviceId), i);
    }
}

const CalibrationFlag* OutlierIndex::find(std::string_view sourceUrl, std::string_view fileStem,
                                          std::string_view deviceId) const {
    if ((byStem_.empty() && byDevice_.empty()) || sourceUrl.empty()) return nullptr;
    if (!fileStem.empty())
        if (const auto it = byStem_.find(outlierKey(sourceUrl, fileStem)); it != byStem_.end())
            return &flags_[it->second];
    if (!deviceId.empty())
        if (const auto it = byDevice_.find(outlierKey(sourceUrl, deviceId)); it != byDevice_.end())
            return &flags_[it->second];
    return nullptr;
}

std::string outlierMessage(const CalibrationFlag& flag) {
    char number[32];
    std::snprintf(number, sizeof number, "%.1f dB", static_cast<double>(flag.residualRmsDb));
    std::string text = std::string("Outlier: ") + number +
                       " RMS from the other databases' consensus for this device (100 Hz-12 kHz). Left out of "
                       "calibration and consensus.";
    if (flag.reason != OutlierReason::Unknown) text += " Likely " + std::string(outlierReasonText(flag.reason)) + ".";
    return text;
}

}  // namespace zemb
