// The runtime suspension during a proof. The user's control block is recorded durably beside the journal before the neutral block
// is published, so a configurator that dies during the proof leaves a record the next run settles.
#include "tallomir/windows/endpoint_platform/auto_configure_platform_state.hpp"

#include "tallomir/windows/endpoint_platform/configurator_trace.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/runtime_control_file.hpp"
#include "tallomir/windows/runtime_control_writer.hpp"

#include <cstring>

namespace tallomir::windows {
namespace {

constexpr std::string_view kSuspensionExtension = "runtime-suspension";
constexpr std::string_view kSuspensionMagic = "TRSUSP01";

// magic, the id's length (4 bytes little-endian) and bytes, the user's block, the neutral block.
std::string encodeSuspension(std::string_view endpointId, const RuntimeControlBlock& saved,
                             const RuntimeControlBlock& neutral) {
    std::string bytes(kSuspensionMagic);
    const auto length = static_cast<std::uint32_t>(endpointId.size());
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((length >> (8 * i)) & 0xFF);
    bytes += endpointId;
    bytes.append(reinterpret_cast<const char*>(&saved), sizeof(saved));
    bytes.append(reinterpret_cast<const char*>(&neutral), sizeof(neutral));
    return bytes;
}

bool decodeSuspension(std::string_view bytes, std::string_view endpointId, RuntimeControlBlock& saved,
                      RuntimeControlBlock& neutral) {
    const std::size_t head = kSuspensionMagic.size() + 4;
    if (bytes.size() < head || bytes.substr(0, kSuspensionMagic.size()) != kSuspensionMagic) return false;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[kSuspensionMagic.size() + i])) << (8 * i);
    if (bytes.size() != head + length + 2 * sizeof(RuntimeControlBlock)) return false;
    if (bytes.substr(head, length) != endpointId) return false;
    std::memcpy(&saved, bytes.data() + head + length, sizeof(saved));
    std::memcpy(&neutral, bytes.data() + head + length + sizeof(saved), sizeof(neutral));
    return true;
}

struct MappedRuntime {
    platform::SharedFile file;
    platform::MappedView view;
    RuntimeLayout layout;
};

std::optional<MappedRuntime> mapRuntime(const std::filesystem::path& path) {
    auto file = platform::openSharedFile(path, platform::MapAccess::ReadWrite, true);
    if (!file) return std::nullopt;
    auto size = file->size();
    if (!size || *size < kRuntimeBaseBytes) return std::nullopt;
    auto view = file->map(platform::MapAccess::ReadWrite);
    if (!view) return std::nullopt;
    const auto layout = runtimeLayoutForMappedHeader(*size, view->data());
    if (!layout.valid) return std::nullopt;
    return MappedRuntime{std::move(*file), std::move(*view), layout};
}

// The block as a reader takes it: only while the sequence word is even and unchanged.
std::optional<RuntimeControlBlock> readPublishedBlock(const MappedRuntime& runtime) {
    auto* sequence = reinterpret_cast<std::uint32_t*>(runtime.view.data() + 8);
    for (int attempt = 0; attempt < 64; ++attempt) {
        const auto before = platform::sharedLoad(sequence);
        if (before & 1u) continue;
        auto block = copyRuntimeControlBlockFromView(runtime.view.data(), runtime.layout.controlBytes);
        if (platform::sharedLoad(sequence) == before) return block;
    }
    return std::nullopt;
}

// Whether the main program has published since the neutral block went in: only its publish
// sequence tells. The object writes into the block too (its acknowledgements, its reports), so the
// block's contents cannot. The neutral block carries the sequence its original was read under;
// publishing it left that plus two.
bool nothingPublishedSince(const MappedRuntime& runtime, const RuntimeControlBlock& neutral) {
    auto* sequence = reinterpret_cast<std::uint32_t*>(runtime.view.data() + 8);
    return platform::sharedLoad(sequence) == neutral.sequence + 2;
}

}  // namespace

// ---- Runtime suspension ----------------------------------------------------------------------------

PlatformStatus Win32EndpointAutoConfigurePlatform::suspendRuntimeForProof(const EndpointInspection& inspection) {
    const auto& endpointId = inspection.endpointId;
    // A record an interrupted run left is settled first, so the block saved now is the user's.
    impl_->replaceRuntimeSuspension(nullptr);
    if (!impl_->settleInterruptedSuspension(endpointId)) return PlatformStatus::IoError;

    const auto path = runtimeControlFilePath(endpointId);
    if (!prepareEndpointRuntimeFile(path, machineDataDirectory() / kLoadsFolder)) return PlatformStatus::IoError;
    auto runtime = mapRuntime(path);
    if (!runtime) return PlatformStatus::IoError;
    auto saved = readPublishedBlock(*runtime);
    if (!saved) return PlatformStatus::IoError;
    const auto neutral = makeNeutralControlBlock(*saved);
    if (impl_->journals.saveCompanion(endpointId, kSuspensionExtension, encodeSuspension(endpointId, *saved, neutral)) !=
        JournalWriteStatus::Ok)
        return PlatformStatus::IoError;
    (void)publishMappedRecord(runtime->view, neutral);

    auto suspension = std::make_unique<RuntimeSuspension>();
    suspension->endpointId = endpointId;
    suspension->file = std::move(runtime->file);
    suspension->view = std::move(runtime->view);
    suspension->layout = runtime->layout;
    suspension->saved = *saved;
    suspension->neutral = neutral;
    suspension->active = true;
    impl_->runtimeSuspension = std::move(suspension);
    configuratorTrace("runtime: suspended endpoint processing for candidate proof");
    return PlatformStatus::Ok;
}

void Win32EndpointAutoConfigurePlatform::resumeRuntime() { impl_->replaceRuntimeSuspension(nullptr); }

void Win32EndpointAutoConfigurePlatform::Implementation::replaceRuntimeSuspension(std::unique_ptr<RuntimeSuspension> next) {
    if (auto held = std::move(runtimeSuspension); held && held->active) {
        // The user's block goes back unless the main program published meanwhile (an edit made
        // during the proof): that block is the newer wish and stays.
        const MappedRuntime runtime{std::move(held->file), std::move(held->view), held->layout};
        if (nothingPublishedSince(runtime, held->neutral)) (void)publishMappedRecord(runtime.view, held->saved);
        (void)journals.removeCompanion(held->endpointId, kSuspensionExtension);
    }
    runtimeSuspension = std::move(next);
}

bool Win32EndpointAutoConfigurePlatform::Implementation::settleInterruptedSuspension(const std::string& endpointId) {
    std::string bytes;
    const auto loaded = journals.loadCompanion(endpointId, kSuspensionExtension, bytes);
    if (loaded == JournalLoadStatus::Missing) return true;
    if (loaded != JournalLoadStatus::Loaded) return false;
    RuntimeControlBlock saved{};
    RuntimeControlBlock neutral{};
    if (decodeSuspension(bytes, endpointId, saved, neutral)) {
        auto runtime = mapRuntime(runtimeControlFilePath(endpointId));
        if (runtime && nothingPublishedSince(*runtime, neutral)) {
            (void)publishMappedRecord(runtime->view, saved);
            configuratorTrace("runtime: put back the endpoint's control block an interrupted proof left neutral");
        }
    } else {
        configuratorTrace("runtime: an unreadable suspension record was dropped");
    }
    return journals.removeCompanion(endpointId, kSuspensionExtension) == JournalWriteStatus::Ok;
}

}  // namespace tallomir::windows
