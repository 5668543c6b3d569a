/*
 * Creates, grows and reinitialises the runtime control file through shared mappings. The main
 * program's path reads the header, then leaves a long enough file alone, migrates a shorter one or
 * wipes one with a foreign header. The configurator's path creates a missing file or resets one
 * too short for the base tier. When the main program's path rewrites a file, the sequence word
 * turns odd before other bytes change, so a reader can tell the block is unfinished.
 */
#include "tallomir/windows/runtime_control_file.hpp"

#include "tallomir/windows/protected_files.hpp"

#include "platform/errors.hpp"

#include <memory>
#include <new>
#include <system_error>

namespace tallomir::windows {

namespace {

constexpr std::size_t kSequenceOffset = offsetof(RuntimeControlBlock, sequence);

std::uint32_t* sequenceWord(std::uint8_t* view) { return reinterpret_cast<std::uint32_t*>(view + kSequenceOffset); }

// Writes the default block at the start of a file that holds at least the whole block.
void writeDefaultBlock(const platform::SharedFile& file) {
    auto view = file.map(platform::MapAccess::ReadWrite, kRuntimeControlBytes);
    if (!view) return;
    const RuntimeControlBlock block = initRuntimeControlBlock();
    platform::sharedWriteBytesRelease(view->data(), &block, sizeof(block));
    (void)view->flush();
    (void)file.flush();
}

}  // namespace

// ---- Main program --------------------------------------------------------------------------

bool initRuntimeControlFile(platform::SharedFile& file, std::uint64_t size) {
    if (size < kRuntimeControlBytes) return false;
    auto current = file.size();
    if (!current) return false;
    if (*current < size && !file.grow(size).ok()) return false;
    auto view = file.map(platform::MapAccess::ReadWrite, size);
    if (!view) return false;
    // Odd first, so that an object holding a view never takes the zeroed bytes for a block.
    platform::sharedExchange(sequenceWord(view->data()), 1u);
    // The fill starts at byte 12, just after the sequence word, which must stay at 1. Fields
    // become zero here, not their defaults: transitionMs reads 0 rather than 5. The tag and
    // version go in last, over bytes 0 to 7.
    platform::sharedFillBytesRelease(view->data() + kSequenceOffset + 4, 0, size - kSequenceOffset - 4);
    const std::uint32_t header[2] = {kRuntimeMagic, kRuntimeVersion};
    platform::sharedWriteBytesRelease(view->data(), header, sizeof(header));
    return view->flush().ok() && file.flush().ok();
}

bool ensureRuntimeControlFile(const std::filesystem::path& path, std::uint64_t size) {
    auto file = platform::openSharedFile(path, platform::MapAccess::ReadWrite);
    if (!file) return false;
    auto fileSize = file->size();
    if (!fileSize) return false;

    RuntimeLayout layout;
    bool ownHeader = false;
    if (*fileSize >= 8) {
        auto head = file->map(platform::MapAccess::ReadOnly, 8);
        if (!head) return false;
        std::uint32_t words[2];
        platform::sharedReadBytesAcquire(words, head->data(), sizeof(words));
        // Kept apart from layout.valid, which is also false for a file that is merely too short. A
        // 10000-byte file with our tag and version 50 fails further down, while one with another
        // tag is reinitialised.
        ownHeader = words[0] == kRuntimeMagic && words[1] >= kRuntimeVersion;
        layout = runtimeLayoutForMappedHeader(*fileSize, head->data());
    }
    if (!ownHeader) return initRuntimeControlFile(*file, size);
    if (*fileSize >= size) return true;
    // Our header on a file shorter than any layout: nothing to carry over, and not set up anew.
    if (!layout.valid || size < kRuntimeControlBytes) return false;

    // The file's own tiers over the defaults of the tiers it lacks.
    std::unique_ptr<RuntimeControlBlock> migrated(new (std::nothrow) RuntimeControlBlock(initRuntimeControlBlock()));
    if (!migrated) return false;
    {
        auto old = file->map(platform::MapAccess::ReadOnly, layout.controlBytes);
        if (!old) return false;
        // A 13704-byte file replaces bytes 0 to 13703 and leaves the bass effect and later tiers
        // at their defaults.
        platform::sharedReadBytesAcquire(migrated.get(), old->data(), layout.controlBytes);
    }
    migrated->version = kRuntimeVersion;
    migrated->enabled = 0;

    if (!file->grow(size).ok()) return false;
    auto view = file->map(platform::MapAccess::ReadWrite, size);
    if (!view) return false;
    std::uint32_t* sequence = sequenceWord(view->data());
    // Setting the low bit turns 6 into 7 and leaves 7 at 7, so the word ends up odd even if an
    // earlier write had left it odd.
    const std::uint32_t odd = platform::sharedLoad(sequence) | 1u;
    platform::sharedExchange(sequence, odd);
    const auto* source = reinterpret_cast<const std::uint8_t*>(migrated.get());
    platform::sharedWriteBytesRelease(view->data(), source, kSequenceOffset);
    // The block goes in as two pieces around bytes 8 to 11. The migrated copy still holds the old
    // sequence, and writing that could make the word even again before the rest is in place.
    platform::sharedWriteBytesRelease(view->data() + kSequenceOffset + 4, source + kSequenceOffset + 4,
                                      kRuntimeControlBytes - kSequenceOffset - 4);
    // For a full-size file this clears the reserved gap and the capture tap, so the tap starts
    // disabled with both ring positions at 0.
    platform::sharedFillBytesRelease(view->data() + kRuntimeControlBytes, 0, size - kRuntimeControlBytes);
    return view->flush().ok() && file->flush().ok();
}

// ---- Configurator --------------------------------------------------------------------------

bool prepareEndpointRuntimeFile(const std::filesystem::path& file, const std::filesystem::path& sharedFolder) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return false;
    std::filesystem::create_directories(sharedFolder, ec);
    if (ec) return false;
    if (!setProtectedAccessList(sharedFolder, kSharedRuntimeFolderSddl)) return false;

    auto existing = platform::openSharedFile(file, platform::MapAccess::ReadWrite, true);
    // Only a missing file leads to creation; another failure to open, such as denied access, ends
    // here.
    if (!existing && existing.code() != platform::ERROR_FILE_NOT_FOUND) return false;
    if (!existing) {
        // A creator racing us may place a file of another size first; then that file is judged
        // as an existing one below.
        const auto created = platform::createSharedRuntimeFile(file, kRuntimeFileBytes, kSharedRuntimeFileSddl);
        if (!created.ok() && created.code != platform::ERROR_ALREADY_EXISTS) return false;
        existing = platform::openSharedFile(file, platform::MapAccess::ReadWrite, true);
        if (!existing) return false;
        if (created.ok()) {
            writeDefaultBlock(*existing);
            return true;
        }
    }
    auto size = existing->size();
    if (size && *size >= kRuntimeBaseBytes) return true;
    // Growing comes first because the default block needs 14912 bytes, more than a file below the
    // base tier has.
    if (!existing->grow(kRuntimeFileBytes).ok()) return false;
    writeDefaultBlock(*existing);
    return true;
}

}  // namespace tallomir::windows
