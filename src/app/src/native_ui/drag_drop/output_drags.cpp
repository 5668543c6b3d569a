#include "native_ui/drag_drop/output_drags.hpp"

#include "native_ui/drag_drop/drag_out.hpp"

#include <imgui.h>

#include <chrono>
#include <future>
#include <memory>

namespace zemb::DragDrop {

namespace {

struct PreparedOutput {
    std::shared_ptr<OutputSnapshot> snapshot;
    std::string error;
};

struct PublishState {
    bool started = false;
    double pressTime = -1.0;
    std::future<PreparedOutput> task;
    std::vector<std::future<PreparedOutput>> retired;
    std::shared_ptr<OutputSnapshot> published;
};

PublishState& outputDragState() {
    static PublishState s;
    return s;
}

bool isFutureReady(const std::future<PreparedOutput>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

bool publishOutputDrag(const std::function<std::vector<OutputTextFile>()>& produce,
                       const std::function<void(const std::string&)>& onError) {
    PublishState& s = outputDragState();
    std::erase_if(s.retired, [](const std::future<PreparedOutput>& f) { return isFutureReady(f); });
    const double press = ImGui::GetIO().MouseClickedTime[0];
    if (press != s.pressTime) {
        resetOutputDrag();
        s.pressTime = press;
    }
    if (!s.started) {
        s.started = true;
        std::string error;
        if (!produce) {
            error = kNoOutputAvailable;
        } else {
            try {
                std::vector<OutputTextFile> files = produce();
                s.task = std::async(std::launch::async, [files = std::move(files)]() {
                    PreparedOutput out;
                    out.snapshot = writeOutputBatch(files, out.error);
                    return out;
                });
            } catch (const std::exception& e) {
                error = e.what();
            }
        }
        if (!error.empty() && onError) {
            onError(error);
        }
    }
    if (s.task.valid()) {
        if (!isFutureReady(s.task)) {
            ImGui::TextUnformatted(kPreparingExportTooltip);
            return false;
        }
        try {
            PreparedOutput out = s.task.get();
            s.published = out.snapshot;
            if (!s.published && onError) {
                onError(out.error);
            }
        } catch (const std::exception& e) {
            if (onError) onError(e.what());
        }
    }
    if (!s.published) {
        return false;
    }
    beginItemsDrag(s.published->items);
    setPayload();
    DragOutOffer offer;
    for (const DragItem& item : s.published->items) {
        offer.files.emplace_back(std::u8string(item.value.begin(), item.value.end()));
    }
    offer.onStatus = onError;
    setDragOutOffer(std::move(offer));
    ImGui::TextUnformatted(kDropExportTooltip);
    return true;
}

void resetOutputDrag() {
    PublishState& s = outputDragState();
    if (s.task.valid()) {
        s.retired.push_back(std::move(s.task));
    }
    s.published.reset();
    s.started = false;
}

}  // namespace zemb::DragDrop
