/*
 * Maps a fixed-size shared file and copies each frame it is given into the single record that file
 * holds. The factory creates the file when needed, opens it, checks its length and maps it before
 * it builds the writer, so a failure at any step gives null. The writer owns the file and its
 * mapping for as long as it lives, and leaves the sequence counter to writeHeadPose.
 */
#include "audio_services/head_pose_transport.hpp"

#include "platform/folders.hpp"
#include "platform/shared_file.hpp"
#include "tallomir/windows/apo-runtime/head_pose_record.hpp"
#include "tallomir/windows/protected_files.hpp"

namespace zemb::system_audio {

namespace {

using tallomir::windows::HeadPose;
using tallomir::windows::HeadPoseRecord;

class WindowsHeadPoseTransport final : public HeadPoseTransport {
public:
    WindowsHeadPoseTransport(platform::SharedFile file, platform::MappedView view)
        : file_(std::move(file)), view_(std::move(view)) {}
    ~WindowsHeadPoseTransport() override {
        // The view goes before the file, as the mapping's handles are released.
        view_ = platform::MappedView();
        file_ = platform::SharedFile();
    }

    bool publish(const HeadPoseFrame& frame) override {
        if (!view_.isMapped()) return false;
        HeadPose pose;
        pose.w = frame.w;
        pose.x = frame.x;
        pose.y = frame.y;
        pose.z = frame.z;
        pose.timestampNs = frame.timestampNs;
        pose.sampleSequence = frame.sampleCount;
        // A negative state turns into a large unsigned value, -1 into 4294967295, so the cast
        // cannot make it look like one of the states 0-4.
        pose.trackingStatus = static_cast<std::uint32_t>(frame.state);
        pose.enabled = frame.consumerActive ? 1u : 0u;
        return tallomir::windows::writeHeadPose(record(), pose);
    }

    // The reference points straight into the mapping and holds only while view_ stays mapped; it
    // is not checked here, so publish tests the view first.
    HeadPoseRecord& record() { return *reinterpret_cast<HeadPoseRecord*>(view_.data()); }

private:
    platform::SharedFile file_;
    platform::MappedView view_;
};

}  // namespace

std::filesystem::path headPoseFilePath() {
    auto folder = platform::machineDataFolder();
    if (folder) return *folder / "runtime" / "head-pose-v1.bin";
    // Without the shell's answer the fixed Windows place stands.
    const auto fallback = platform::machinePathUnderRoot(platform::platformRootPath(), "C:/ProgramData/Tallomir");
    // If no rooted path can be formed either, the literal folder is used, so the caller gets a
    // path in every case.
    return (fallback ? *fallback : std::filesystem::path("C:/ProgramData/Tallomir")) / "runtime" / "head-pose-v1.bin";
}

std::unique_ptr<HeadPoseTransport> createHeadPoseTransportAt(const std::filesystem::path& path) {
    if (!tallomir::windows::createSharedRuntimeFile(path, sizeof(HeadPoseRecord))) return nullptr;
    auto file = platform::openSharedFile(path, platform::MapAccess::ReadWrite);
    if (!file) return nullptr;
    auto size = file->size();
    // The mapping below covers one whole record, so a file of another length is refused, not
    // resized.
    if (!size || *size != sizeof(HeadPoseRecord)) return nullptr;
    auto view = file->map(platform::MapAccess::ReadWrite, sizeof(HeadPoseRecord));
    if (!view) return nullptr;
    auto transport = std::make_unique<WindowsHeadPoseTransport>(std::move(*file), std::move(*view));
    // A valid record from an earlier run keeps its last pose and its counter.
    if (!tallomir::windows::isValidHeadPoseRecord(transport->record()))
        tallomir::windows::initHeadPoseRecord(transport->record());
    return transport;
}

std::unique_ptr<HeadPoseTransport> createHeadPoseTransport() { return createHeadPoseTransportAt(headPoseFilePath()); }

}  // namespace zemb::system_audio
