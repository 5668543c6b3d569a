#include "native_ui/drag_drop/drag_out.hpp"

#include "logging/logger.hpp"
#include "ui/imgui_compat.hpp"

#include <chrono>
#include <future>
#include <optional>

namespace zemb::DragDrop {

namespace {

namespace fs = std::filesystem;

enum class Preparation { Idle, Preparing, Finished };

struct Prepared {
    std::vector<fs::path> files;
    std::shared_ptr<OutputSnapshot> batch;
    std::string error;
};

struct DragOutState {
    std::shared_ptr<OsDragOut> service;
    std::optional<DragOutOffer> pending;
    std::function<void(const std::string&)> onStatus;
    Preparation preparation = Preparation::Idle;
    std::future<Prepared> task;
    std::vector<std::future<Prepared>> retired;
};

DragOutState& dragOutState() {
    static DragOutState s;
    return s;
}

template <typename T>
bool isReady(const std::future<T>& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void reportDragOutStatus(const std::string& message) {
    if (message.empty()) {
        return;
    }
    logging::write(LogLevel::Warn, kDragOutLogTag, message);
    if (dragOutState().onStatus) {
        dragOutState().onStatus(message);
    }
}

bool startPreparation(const DragOutOffer& offer) {
    DragOutState& s = dragOutState();
    s.onStatus = offer.onStatus;
    if (!offer.files.empty()) {
        s.task = std::async(std::launch::async, [files = offer.files]() {
            Prepared result;
            for (const fs::path& file : files) {
                std::error_code ec;
                if (!fs::is_regular_file(file, ec)) {
                    result.error = kDragOutGone;
                    return result;
                }
            }
            result.files = files;
            return result;
        });
        return true;
    }
    if (!offer.produceFiles) {
        return false;
    }
    std::vector<OutputTextFile> produced;
    try {
        produced = offer.produceFiles();
    } catch (const std::exception& e) {
        reportDragOutStatus(e.what());
        return false;
    }
    s.task = std::async(std::launch::async, [files = std::move(produced)]() {
        Prepared result;
        result.batch = writeOutputBatch(files, result.error);
        if (result.batch) {
            for (const DragItem& item : result.batch->items) {
                result.files.emplace_back(std::u8string(item.value.begin(), item.value.end()));
            }
        }
        return result;
    });
    return true;
}

bool inAppDragLive() {
    const ImGuiPayload* payload = ImGui::GetCurrentContext() != nullptr ? ImGui::GetDragDropPayload() : nullptr;
    return payload != nullptr && payload->DataFrameCount != -1 && payload->IsDataType(kPayloadType);
}

}  // namespace

void setOsDragOut(std::shared_ptr<OsDragOut> service) { dragOutState().service = std::move(service); }

void setDragOutOffer(DragOutOffer offer) { dragOutState().pending = std::move(offer); }

bool hasDragOutOffer() { return dragOutState().pending.has_value(); }

void dropDragOutOffer() { dragOutState().pending.reset(); }

DragOutResult dragOutCurrent() {
    DragOutState& s = dragOutState();
    DragOutResult result;
    if (!inAppDragLive() || !s.service || s.preparation == Preparation::Finished) {
        return result;
    }
    if (s.preparation == Preparation::Idle) {
        if (!s.pending || !ImGui::IsMouseDown(0) || !s.service->cursorLeftOurWindows()) {
            return result;
        }
        if (!startPreparation(*s.pending)) {
            s.preparation = Preparation::Finished;
            return result;
        }
        s.preparation = Preparation::Preparing;
    }
    if (!isReady(s.task)) {
        result.preparing = true;
        return result;
    }
    Prepared prepared;
    try {
        prepared = s.task.get();
    } catch (const std::exception& e) {
        prepared.error = e.what();
    }
    s.preparation = Preparation::Finished;
    if (prepared.files.empty()) {
        reportDragOutStatus(prepared.error.empty() ? std::string(kDragOutNothing) : prepared.error);
        return result;
    }
    if (ImGui::IsMouseDown(0)) {
        // Keep the service alive through the drag even if it is replaced meanwhile.
        const std::shared_ptr<OsDragOut> service = s.service;
        result.started = true;
        result.outcome = service->dragFiles(prepared.files);
        // The desktop drag consumed the real release; the in-app drag ends on this one.
        imgui_compat::queueMouseRelease(0);
        if (result.outcome == DragOutOutcome::Failed) {
            reportDragOutStatus(kDragOutFailed);
        }
    }
    return result;
}

void resetDragOut() {
    DragOutState& s = dragOutState();
    std::erase_if(s.retired, [](const std::future<Prepared>& f) { return isReady(f); });
    if (s.task.valid()) {
        s.retired.push_back(std::move(s.task));
    }
    s.pending.reset();
    s.onStatus = nullptr;
    s.preparation = Preparation::Idle;
}

}  // namespace zemb::DragDrop
