#include "object_adoption.hpp"

#include "platform/shared_file.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/runtime_control_file.hpp"
#include "tallomir/windows/runtime_control_object.hpp"

namespace zemb::bench {

bool prepareRuntimeFile(const std::string& endpointId) {
    return tallomir::windows::prepareEndpointRuntimeFile(tallomir::windows::runtimeControlFilePath(endpointId),
                                                         tallomir::windows::machineDataDirectory() / "runtime");
}

struct ObjectAdoption::State {
    platform::SharedFile file;
    platform::MappedView view;
    tallomir::windows::ObjectRuntimeView object;
    std::uint32_t lastAdopted = 0;
    tallomir::windows::RuntimeControlBlock scratch;
};

ObjectAdoption::ObjectAdoption(const std::string& endpointId) : state_(std::make_unique<State>()) {
    state_->file = platform::openSharedFile(tallomir::windows::runtimeControlFilePath(endpointId),
                                            platform::MapAccess::ReadWrite)
                       .value();
    state_->view = state_->file.map(platform::MapAccess::ReadWrite).value();
    state_->object = tallomir::windows::objectRuntimeView(state_->view.data(), state_->view.size());
}

ObjectAdoption::~ObjectAdoption() = default;

bool ObjectAdoption::adopt() {
    return tallomir::windows::copyNewerRuntimePayload(state_->object, state_->lastAdopted, state_->scratch) ==
           tallomir::windows::RuntimeCopyOutcome::Copied;
}

std::uint32_t ObjectAdoption::adoptedBandCount() const { return state_->scratch.bandCount; }
std::uint32_t ObjectAdoption::adoptedTransitionMs() const { return state_->scratch.transitionMs; }

}  // namespace zemb::bench
