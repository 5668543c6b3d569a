// The object's hand-off of a published convolution response, read from the endpoint's runtime
// file in the frame: the read at an announced publication names the request to wait for, the
// reads of later frames say whether the object loaded or refused it.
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

ConvolutionLoadState RuntimePublisher::readConvolutionLoadState() {
    ConvolutionLoadState state;
    try {
        state = tab.backend->queryConvolutionLoadState(tab.outputEndpoint().endpointId());
    } catch (...) {
        state = {};
    }
    tab.convolutionFiles().takeReportedLoadState(state);
    return state;
}

void RuntimePublisher::concludeConvolutionHandoff(std::int32_t status) {
    tab.statusText.set(status == 2 ? "Convolution active in Tallomir: " + convolutionAssetName
                                   : "Convolution rejected by Tallomir; previous active response retained: " +
                                         convolutionAssetName);
    awaitingConvolutionLoad_ = false;
    // The latency the output shows was read while the response was still loading.
    tab.endpointReports().requestLatencyReportRefresh();
}

void RuntimePublisher::beginConvolutionHandoff() {
    const ConvolutionLoadState state = readConvolutionLoadState();
    convolutionLoadSequence_ = static_cast<std::int32_t>(state.requestGeneration);
    const std::int32_t status = convolutionLoadStatus(state);
    if (concluded(status)) {
        concludeConvolutionHandoff(status);
        return;
    }
    awaitingConvolutionLoad_ = convolutionLoadSequence_ != 0;
    tab.statusText.set("Convolution published; awaiting Tallomir preparation: " + convolutionAssetName);
}

void RuntimePublisher::collectConvolutionHandoff() {
    if (!awaitingConvolutionLoad_ || !tab.backend || tab.outputEndpoint().endpointId().empty()) return;
    const ConvolutionLoadState state = readConvolutionLoadState();
    if (static_cast<std::int32_t>(state.requestGeneration) != convolutionLoadSequence_) return;
    const std::int32_t status = convolutionLoadStatus(state);
    if (concluded(status)) concludeConvolutionHandoff(status);
}

}  // namespace system_eq

}  // namespace zemb
