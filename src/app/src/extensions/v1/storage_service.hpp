#pragma once
// The storage capability: a fixed list of named areas (folders with permission bits) in which a
// module may create temporary files, commit them atomically to a name inside an area, discard
// them, and seal a finished file by its size and SHA-256 so that artifact delivery can hand it
// on. Every destination name is resolved inside its area; a name that leaves it is refused.
//
// Thread: the caller's; no lock (a module calls it from one thread at a time, and artifact
// delivery looks up sealed files under its own mutex).
#include "extensions/v1/extension_interface.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zemb::extensions::v1 {

struct ExtensionStorageArea {
    std::string name;  // UTF-8, compared byte for byte
    std::filesystem::path root;
    std::uint32_t permissions = 0;  // ZEMB_STORAGE_* bits
};

struct SealedFile {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::array<std::uint8_t, 32> sha256{};
};

class ExtensionStorageService {
public:
    explicit ExtensionStorageService(std::vector<ExtensionStorageArea> areas);
    ExtensionStorageService(const ExtensionStorageService&) = delete;
    ExtensionStorageService& operator=(const ExtensionStorageService&) = delete;

    // --- host side ---
    bool isUsable() const { return usable_; }
    // The module table, with this service as its context.
    ZEMBHostStorageV1 buildTable();
    // The temporary file of a pending write (empty when none): for the host's own checks, never
    // reported through the table.
    std::filesystem::path pendingPath(std::uint64_t handle) const;
    // 0 with a copy of the sealed file, or ZEMB_RESULT_NOT_FOUND.
    ZEMBResult findSealedFile(std::uint64_t handle, SealedFile& out) const;

    // --- the table's operations (also called directly by tests) ---
    ZEMBResult listAreas(ZEMBStorageAreaListV1* out) const;
    ZEMBResult queryAvailableBytes(const ZEMBStringViewV1* area, std::uint64_t* bytesOut) const;
    ZEMBResult beginWrite(const ZEMBStringViewV1* area, const ZEMBStringViewV1* name, std::uint64_t* handleOut);
    ZEMBResult commitWrite(std::uint64_t handle, const ZEMBStringViewV1* area, const ZEMBStringViewV1* name);
    ZEMBResult discardWrite(std::uint64_t handle);
    ZEMBResult sealFile(const ZEMBStringViewV1* area, const ZEMBStringViewV1* name, std::uint64_t size,
                        const std::uint8_t* sha256, std::uint64_t* handleOut);

private:
    const ExtensionStorageArea* findArea(const ZEMBStringViewV1& name) const;
    // The canonical path of `name` strictly inside the area, or a refusal (1, 4 or 5).
    ZEMBResult resolveAreaPath(const ExtensionStorageArea& area, const ZEMBStringViewV1& name,
                               std::filesystem::path& out) const;

    std::vector<ExtensionStorageArea> areas_;
    std::vector<std::string> names_;
    std::vector<std::string> roots_;
    std::vector<ZEMBStorageAreaV1> records_;
    std::set<std::filesystem::path> pending_;
    std::map<std::uint64_t, std::filesystem::path> writes_;
    std::map<std::uint64_t, SealedFile> sealed_;
    bool usable_ = true;
    std::uint64_t nextTemporaryNumber_ = 1;
    std::uint64_t nextHandle_ = 1;
};

// Weakly canonical form: the existing leading part resolved, the rest normalised; empty on
// failure. Shared with the worker manager.
std::filesystem::path weaklyCanonical(const std::filesystem::path& path);
// Strictly below `root` (lexically, both canonical): not the root itself, not above it.
bool isStrictlyInside(const std::filesystem::path& candidate, const std::filesystem::path& root);

}  // namespace zemb::extensions::v1
