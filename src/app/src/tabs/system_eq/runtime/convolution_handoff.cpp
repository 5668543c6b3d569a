// The object's hand-off of a published convolution response. The runtime file is read on a task
// of its own and the frame takes the last answer: the first read after an announced publication
// names the request to wait for, later reads say whether the object loaded or refused it. A read
// wakes the page only when its answer changes what the page says, so an object that never answers
// leaves an idle page idle; the next read starts on the next frame the page draws anyway.
#include <string>

#include "tabs/system_eq/endpoint/endpoint_reports.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/tiles/convolution_files.hpp"

namespace zemb {

namespace {

// The hand-off of the newest convolution request: 0 none, 1 pending, 2 loaded, 3 failed.
std::int32_t convolutionLoadStatus(const ConvolutionLoadState& state) {
    if (state.requestGeneration == 0) return 0;
    if (state.loadedGeneration == state.requestGeneration) return 2;
    if (state.failedGeneration == state.requestGeneration) return 3;
    return 1;
}

bool concluded(std::int32_t status) { return status == 2 || status == 3; }

}  // namespace

namespace system_eq {

void RuntimePublisher::beginConvolutionHandoff() {
    convolutionLoadEstablishing = true;
    awaitingConvolutionLoad_ = false;
    // A read still out belongs to the publication before; its answer is dropped.
    ++convolutionHandoffGeneration;
    collectConvolutionHandoff();
}

void RuntimePublisher::collectConvolutionHandoff() {
    if (convolutionLoadRead.ready()) {
        ConvolutionLoadState state;
        try {
            state = convolutionLoadRead.take().value_or(ConvolutionLoadState{});
        } catch (...) {
            state = {};
        }
        if (convolutionLoadReadGeneration == convolutionHandoffGeneration && convolutionLoadReadEndpointId == tab.outputEndpoint().endpointId()) {
            const std::int32_t status = convolutionLoadStatus(state);
            tab.convolutionFiles().takeReportedLoadState(state);
            if (convolutionLoadEstablishing) {
                convolutionLoadEstablishing = false;
                convolutionLoadSequence_ = static_cast<std::int32_t>(state.requestGeneration);
                awaitingConvolutionLoad_ = state.requestGeneration != 0;
            }
            if (awaitingConvolutionLoad_ && static_cast<std::int32_t>(state.requestGeneration) == convolutionLoadSequence_ &&
                concluded(status)) {
                tab.statusText.set(status == 2 ? "Convolution active in Tallomir: " + convolutionAssetName
                                           : "Convolution rejected by Tallomir; previous active response retained: " +
                                                 convolutionAssetName);
                awaitingConvolutionLoad_ = false;
                // The latency the output shows was read while the response was still loading.
                tab.endpointReports().requestLatencyReportRefresh();
            }
        }
    }
    if (convolutionLoadRead.running()) {
        // A read made for an earlier publication holds this one's first read back, and it wakes
        // nobody: a frame soon starts the new read.
        if (convolutionLoadEstablishing && convolutionLoadReadGeneration != convolutionHandoffGeneration)
            tab.requestFrameIn(0.05);
        return;
    }
    if (!tab.backend || tab.outputEndpoint().endpointId().empty() || (!convolutionLoadEstablishing && !awaitingConvolutionLoad_)) return;
    convolutionLoadReadGeneration = convolutionHandoffGeneration;
    convolutionLoadReadEndpointId = tab.outputEndpoint().endpointId();
    const std::int32_t waitedFor = convolutionLoadEstablishing ? -1 : convolutionLoadSequence_;
    // An answer wakes the page once it is in place, so the frame it brings takes it.
    convolutionLoadRead.start(
        [backend = tab.backend, id = tab.outputEndpoint().endpointId()] {
            ConvolutionLoadState state;
            try {
                state = backend->queryConvolutionLoadState(id);
            } catch (...) {
                state = {};
            }
            return state;
        },
        wake,
        [waitedFor](const ConvolutionLoadState& state) {
            return waitedFor < 0 || (static_cast<std::int32_t>(state.requestGeneration) == waitedFor &&
                                     concluded(convolutionLoadStatus(state)));
        });
}

void RuntimePublisher::waitForHandoffRead() const {
    convolutionLoadRead.wait();
}

}  // namespace system_eq

}  // namespace zemb
