#pragma once
// The endpoint capability: which output endpoint the program serves and at what rate, and the
// prepared-audio switch, gains and presentation records for it. Every record is checked here
// and handed to the program's callbacks, which forward it to the endpoint runtime service.
//
// Thread: the caller's; no lock of its own (the callbacks lock the runtime service).
#include "extensions/v1/artifact_types.hpp"
#include "extensions/v1/capability_registry.hpp"
#include "extensions/v1/extension_interface.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zemb::extensions::v1 {

struct EndpointCallbacks {
    std::function<std::optional<EndpointServiceSnapshot>()> endpointSnapshot;
    std::function<bool(bool)> setPreparedAudioSwitch;
    std::function<bool(const ZEMBPreparedAudioGainsV1&)> publishGains;
    std::function<bool(const ZEMBPreparedAudioPresentationV1&)> publishPresentation;
    std::function<bool(const ZEMBPreparedAudioCausalPresentationV1&)> publishCausalPresentation;
};

// The record checks (exposed for tests): true when the record may be forwarded.
bool gainsAccepted(const ZEMBPreparedAudioGainsV1* gains);
bool presentationAccepted(const ZEMBPreparedAudioPresentationV1* presentation);
bool causalPresentationAccepted(const ZEMBPreparedAudioCausalPresentationV1* presentation);

class EndpointService {
public:
    explicit EndpointService(EndpointCallbacks callbacks) : callbacks_(std::move(callbacks)) {}

    // --- host side ---
    const ZEMBHostEndpointV1* tableFor(ModuleHandle module);
    void release(ModuleHandle module);

private:
    struct TableRecord {
        EndpointService* service = nullptr;
        ModuleHandle module = nullptr;
        ZEMBHostEndpointV1 table{};
        std::string endpointId;  // what the last snapshot pointed at
        std::uint32_t sampleRate = 0;
    };
    ZEMBResult querySnapshot(TableRecord& record, ZEMBEndpointSnapshotV1* snapshot);

    EndpointCallbacks callbacks_;
    std::vector<std::unique_ptr<TableRecord>> tables_;
};

}  // namespace zemb::extensions::v1
