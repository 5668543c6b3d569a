#pragma once
// The head-pose capability: a module chooses and configures the program's head-pose source,
// reads the current pose, recentres it, submits poses and claims head tracking. The program's
// hub does the receiving, smoothing and publishing; this service only checks and forwards.
//
// Threads: any module thread. The mutex guards the claimant and the table list; the pose
// operations read the module's handle atomically and rely on the hub's own lock.
#include "audio_services/head_pose_hub.hpp"
#include "extensions/v1/capability_registry.hpp"
#include "extensions/v1/extension_interface.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace zemb::extensions::v1 {

class HeadPoseService {
public:
    // Once, before the capability is registered; the hub outlives the host.
    void setHub(head_tracking::HeadPoseHub& hub) { hub_ = &hub; }

    // --- host side (provider and release) ---
    const ZEMBHostHeadPoseV1* tableFor(ModuleHandle module);
    // The module's tables stay and answer "unavailable" from now on.
    void release(ModuleHandle module);

private:
    struct TableRecord {
        HeadPoseService* service = nullptr;
        std::atomic<ModuleHandle> module{nullptr};
        ZEMBHostHeadPoseV1 table{};
    };
    // The hub, or null when the module was released or no hub was offered.
    head_tracking::HeadPoseHub* hubFor(const TableRecord& record) const;
    ZEMBResult setClaim(TableRecord& record, std::uint32_t claim);

    head_tracking::HeadPoseHub* hub_ = nullptr;
    std::mutex mutex_;
    ModuleHandle claimant_ = nullptr;
    std::vector<std::unique_ptr<TableRecord>> tables_;
};

}  // namespace zemb::extensions::v1
