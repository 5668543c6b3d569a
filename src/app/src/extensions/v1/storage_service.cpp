/*
 * Lets modules work with files inside named areas, each with a root directory and permission bits.
 * The constructor resolves the roots once, and later paths are resolved the same way and must lie
 * strictly below their root. A write starts as a temporary file from beginWrite and ends with
 * commitWrite, which moves it to its destination, or discardWrite, which deletes it; a failed
 * attempt at either keeps the handle. sealFile checks a file against an expected size and SHA-256
 * and remembers it under a handle. Modules reach all this through the table, whose context is the
 * service.
 */
#include "extensions/v1/storage_service.hpp"

#include "extensions/v1/record_checks.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"

#include <array>
#include <cstring>
#include <fstream>
#include <system_error>

namespace zemb::extensions::v1 {

namespace fs = std::filesystem;

namespace {

// Limits how many numbered names beginWrite tries before it gives up.
constexpr int kTemporaryAttempts = 32;

ExtensionStorageService* serviceOf(void* context) { return static_cast<ExtensionStorageService*>(context); }

// Every requested bit must be present: permissions 01 do not satisfy a request for 11.
bool hasBits(const ExtensionStorageArea& area, std::uint32_t bits) { return (area.permissions & bits) == bits; }

// The name as a path; UTF-8 is this host's file-name encoding.
fs::path pathOfName(const ZEMBStringViewV1& name) { return fs::path(std::string(viewText(name))); }

}  // namespace

// Resolves links in the part of the path that exists and normalises the rest, so it also works for
// a file not yet created. An empty path means failure.
fs::path weaklyCanonical(const fs::path& path) {
    std::error_code error;
    fs::path result = fs::weakly_canonical(path, error);
    return error ? fs::path{} : result;
}

// Compares text only, so both paths must already be canonical. With root /a/b, /a/b/c gives "c"
// and passes, /a/b gives "." and fails, and /a/bc gives "../bc" and fails although it shares the
// root's leading characters.
bool isStrictlyInside(const fs::path& candidate, const fs::path& root) {
    const fs::path relative = candidate.lexically_relative(root);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// One bad area makes the whole service unusable: an empty or repeated name, a root that is not
// absolute, or one that cannot be resolved. No records are built then, and the operations answer
// with errors.
ExtensionStorageService::ExtensionStorageService(std::vector<ExtensionStorageArea> areas) : areas_(std::move(areas)) {
    for (std::size_t i = 0; i < areas_.size(); ++i) {
        ExtensionStorageArea& area = areas_[i];
        bool nameTaken = false;
        for (std::size_t k = 0; k < i; ++k) nameTaken = nameTaken || areas_[k].name == area.name;
        if (area.name.empty() || !area.root.is_absolute() || nameTaken) {
            usable_ = false;
            continue;
        }
        fs::path canonical = weaklyCanonical(area.root);
        if (canonical.empty() || !canonical.is_absolute()) {
            usable_ = false;
            continue;
        }
        // The canonical form replaces the given root, because isStrictlyInside later compares it
        // with canonical candidates.
        area.root = std::move(canonical);
    }
    if (!usable_) return;
    names_.reserve(areas_.size());
    roots_.reserve(areas_.size());
    for (const ExtensionStorageArea& area : areas_) {
        names_.push_back(area.name);
        roots_.push_back(area.root.string());
    }
    // The records hold views into names_ and roots_, so both lists are complete before the first
    // record is made. Growing them afterwards could move short strings, whose text lies inside the
    // string object, and leave the views dangling.
    for (std::size_t i = 0; i < areas_.size(); ++i) {
        ZEMBStorageAreaV1 record{};
        record.size = sizeof(ZEMBStorageAreaV1);
        record.version = 1;
        record.name = {names_[i].data(), static_cast<std::uint32_t>(names_[i].size()), 0};
        record.root = {roots_[i].data(), static_cast<std::uint32_t>(roots_[i].size()), 0};
        record.permissions = areas_[i].permissions;
        records_.push_back(record);
    }
}

const ExtensionStorageArea* ExtensionStorageService::findArea(const ZEMBStringViewV1& name) const {
    const std::string_view wanted = viewText(name);
    for (const ExtensionStorageArea& area : areas_)
        if (area.name == wanted) return &area;
    return nullptr;
}

// Turns a module's name into a canonical path and sets the output only on success. In an area
// rooted at /data, "a/../b.txt" becomes /data/b.txt, while "../x" becomes /x and is answered as
// not found. Links are resolved before the comparison, so one that leads out of the area is
// refused too.
ZEMBResult ExtensionStorageService::resolveAreaPath(const ExtensionStorageArea& area, const ZEMBStringViewV1& name,
                                                    fs::path& out) const {
    const fs::path relative = pathOfName(name);
    if (!usable_ || relative.empty() || relative.is_absolute()) return ZEMB_RESULT_INVALID_ARGUMENT;
    const fs::path candidate = weaklyCanonical(area.root / relative);
    if (candidate.empty()) return ZEMB_RESULT_FAILED;
    if (!isStrictlyInside(candidate, area.root)) return ZEMB_RESULT_NOT_FOUND;
    out = candidate;
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionStorageService::listAreas(ZEMBStorageAreaListV1* out) const {
    if (out == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!usable_) return ZEMB_RESULT_INTERNAL_ERROR;
    *out = ZEMBStorageAreaListV1{};
    out->size = sizeof(ZEMBStorageAreaListV1);
    out->version = 1;
    // The list is lent, not copied: the module reads the service's own records, which stay valid
    // only while the service lives.
    out->areas = records_.empty() ? nullptr : records_.data();
    out->count = static_cast<std::uint32_t>(records_.size());
    out->one = 1;
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionStorageService::queryAvailableBytes(const ZEMBStringViewV1* areaName, std::uint64_t* bytesOut) const {
    if (bytesOut == nullptr || !isIdentifier(areaName)) return ZEMB_RESULT_INVALID_ARGUMENT;
    *bytesOut = 0;
    const ExtensionStorageArea* area = usable_ ? findArea(*areaName) : nullptr;
    if (area == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
    // A missing permission is answered as not found, whereas an unknown area name is an invalid
    // argument.
    if (!hasBits(*area, ZEMB_STORAGE_QUERY_SPACE)) return ZEMB_RESULT_NOT_FOUND;
    std::error_code error;
    const fs::space_info space = fs::space(area->root, error);
    if (error) return ZEMB_RESULT_FAILED;
    *bytesOut = space.available;
    return ZEMB_RESULT_OK;
}

// Creates the temporary file that a later commit moves into place. The handle is written only on
// success.
ZEMBResult ExtensionStorageService::beginWrite(const ZEMBStringViewV1* areaName, const ZEMBStringViewV1* name,
                                               std::uint64_t* handleOut) {
    if (handleOut == nullptr || !isIdentifier(areaName) || !isIdentifier(name)) return ZEMB_RESULT_INVALID_ARGUMENT;
    const ExtensionStorageArea* area = usable_ ? findArea(*areaName) : nullptr;
    if (area == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!hasBits(*area, ZEMB_STORAGE_CREATE_TEMPORARY | ZEMB_STORAGE_WRITE)) return ZEMB_RESULT_NOT_FOUND;
    // Temporary names are confined like destinations: a name that leaves the area is refused
    // before any file is made, so nothing is ever created outside it.
    if (pathOfName(*name).is_absolute()) return ZEMB_RESULT_INVALID_ARGUMENT;
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        // Each attempt takes a fresh number, also after a failure, so a clash is not tried twice.
        // The name "a.bin" with number 7 becomes "a.bin.7.tmp".
        const std::uint64_t number = nextTemporaryNumber_++;
        const fs::path candidate =
            weaklyCanonical(area->root / pathOfName(*name).concat("." + std::to_string(number) + ".tmp"));
        if (candidate.empty()) continue;
        if (!isStrictlyInside(candidate, area->root)) return ZEMB_RESULT_NOT_FOUND;
        std::error_code error;
        // An existing file, or a failed look at the path, costs one attempt and moves on to the
        // next number.
        if (fs::exists(candidate, error) || error) continue;
        if (!platform::createNewFile(candidate)) continue;
        // The path goes into both pending_ and writes_, and commitWrite and discardWrite accept a
        // handle only while both know it.
        pending_.insert(candidate);
        const std::uint64_t handle = nextHandle_++;
        writes_[handle] = candidate;
        *handleOut = handle;
        return ZEMB_RESULT_OK;
    }
    return ZEMB_RESULT_FAILED;
}

// The destination area is named afresh and may differ from the one the temporary file was made in;
// its own permissions are what count here.
ZEMBResult ExtensionStorageService::commitWrite(std::uint64_t handle, const ZEMBStringViewV1* areaName,
                                                const ZEMBStringViewV1* name) {
    if (handle == 0 || !isIdentifier(areaName) || !isIdentifier(name)) return ZEMB_RESULT_INVALID_ARGUMENT;
    const auto write = writes_.find(handle);
    // An unusable service needs no check of its own here: beginWrite never gives out a handle
    // then, so the lookup fails.
    if (write == writes_.end() || !pending_.contains(write->second)) return ZEMB_RESULT_NOT_FOUND;
    const ExtensionStorageArea* area = findArea(*areaName);
    if (area == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!hasBits(*area, ZEMB_STORAGE_COMMIT_INTO | ZEMB_STORAGE_WRITE)) return ZEMB_RESULT_NOT_FOUND;
    fs::path destination;
    if (const ZEMBResult resolved = resolveAreaPath(*area, *name, destination); resolved != ZEMB_RESULT_OK)
        return resolved;
    std::error_code error;
    // Runs only after the destination is known to lie inside the area, so no directory is made
    // elsewhere. Directories that already exist are not an error.
    fs::create_directories(destination.parent_path(), error);
    if (error) return ZEMB_RESULT_FAILED;
    // One step, replacing, on disk when it returns; never a copy (another volume fails).
    if (!platform::moveFile(write->second, destination, {.replaceExisting = true, .writeThrough = true}))
        return ZEMB_RESULT_FAILED;
    // pending_ goes first because the path used to find its element is stored in the writes_
    // entry, which the next line destroys.
    pending_.erase(write->second);
    writes_.erase(write);
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionStorageService::discardWrite(std::uint64_t handle) {
    if (handle == 0) return ZEMB_RESULT_INVALID_ARGUMENT;
    const auto write = writes_.find(handle);
    if (write == writes_.end() || !pending_.contains(write->second)) return ZEMB_RESULT_NOT_FOUND;
    std::error_code error;
    fs::remove(write->second, error);  // a file that is already gone counts as deleted
    // The handle stays valid after a failed delete, so the module can call again.
    if (error) return ZEMB_RESULT_FAILED;
    pending_.erase(write->second);
    writes_.erase(write);
    return ZEMB_RESULT_OK;
}

ZEMBResult ExtensionStorageService::sealFile(const ZEMBStringViewV1* areaName, const ZEMBStringViewV1* name,
                                             std::uint64_t size, const std::uint8_t* sha256, std::uint64_t* handleOut) {
    if (sha256 == nullptr || handleOut == nullptr || !isIdentifier(areaName) || !isIdentifier(name))
        return ZEMB_RESULT_INVALID_ARGUMENT;
    *handleOut = 0;
    const ExtensionStorageArea* area = usable_ ? findArea(*areaName) : nullptr;
    if (area == nullptr || size == 0 || allZero(sha256, 32)) return ZEMB_RESULT_INVALID_ARGUMENT;
    if (!hasBits(*area, ZEMB_STORAGE_SEAL | ZEMB_STORAGE_READ)) return ZEMB_RESULT_NOT_FOUND;
    fs::path path;
    // The path is confined before the file is looked at, so a name outside the area reveals
    // nothing about what is there.
    if (const ZEMBResult resolved = resolveAreaPath(*area, *name, path); resolved != ZEMB_RESULT_OK) return resolved;
    std::error_code error;
    if (!fs::is_regular_file(path, error) || error) return ZEMB_RESULT_FAILED;
    // The size is compared first because it is cheap and spares hashing a file that cannot match.
    if (fs::file_size(path, error) != size || error) return ZEMB_RESULT_FAILED;
    // Hashed as it is read, so a sealed file of any size never sits in memory whole.
    std::ifstream in(path, std::ios::binary);
    if (!in) return ZEMB_RESULT_VERIFICATION_FAILED;
    platform::Sha256 hasher;
    std::uint64_t read = 0;
    std::array<std::uint8_t, 64> block;
    // A short last block makes read fail but still leaves bytes to hash, hence the gcount test. A
    // 150-byte file is taken as 64, 64 and 22 bytes; the next read yields 0 and ends the loop.
    while (in.read(reinterpret_cast<char*>(block.data()), block.size()) || in.gcount() > 0) {
        const auto n = static_cast<std::size_t>(in.gcount());
        hasher.update({block.data(), n});
        read += n;
    }
    // Reaching the end of the file is normal, but bad() means a read error. The count catches a
    // file whose length changed after the size check.
    if (in.bad() || read != size) return ZEMB_RESULT_VERIFICATION_FAILED;
    const auto digest = hasher.finish();
    if (std::memcmp(digest.data(), sha256, 32) != 0) return ZEMB_RESULT_VERIFICATION_FAILED;
    SealedFile sealed{path, size, {}};
    std::memcpy(sealed.sha256.data(), digest.data(), 32);
    // Sealed files and writes draw on the same counter, so a sealed handle passed to commitWrite
    // or discardWrite is not mistaken for a write.
    const std::uint64_t handle = nextHandle_++;
    sealed_[handle] = std::move(sealed);
    *handleOut = handle;
    return ZEMB_RESULT_OK;
}

// An unknown handle, including one already committed or discarded, gives an empty path.
fs::path ExtensionStorageService::pendingPath(std::uint64_t handle) const {
    const auto found = writes_.find(handle);
    return found == writes_.end() ? fs::path{} : found->second;
}

// Hands out a copy of the record and leaves the output untouched when the handle is unknown.
ZEMBResult ExtensionStorageService::findSealedFile(std::uint64_t handle, SealedFile& out) const {
    const auto found = sealed_.find(handle);
    if (found == sealed_.end()) return ZEMB_RESULT_NOT_FOUND;
    out = found->second;
    return ZEMB_RESULT_OK;
}

// ---------------------------------------------------------------------------------------------
// The table: C entry points that never let an exception reach the module.
// ---------------------------------------------------------------------------------------------

namespace {

// Shared wrapper for the table's entries: it refuses a null context and turns any exception into a
// failed result, since none may cross the C boundary.
template <typename Call>
ZEMBResult guarded(void* context, Call&& call) {
    if (context == nullptr) return ZEMB_RESULT_INVALID_ARGUMENT;
    try {
        return call(*serviceOf(context));
    } catch (...) {
        return ZEMB_RESULT_FAILED;
    }
}

}  // namespace

// The table is returned by value but its context is this object's address, so the service must
// stay in place and outlive every copy. The outer lambdas capture nothing, which is what lets them
// convert to plain C function pointers.
ZEMBHostStorageV1 ExtensionStorageService::buildTable() {
    ZEMBHostStorageV1 table{};
    table.size = sizeof(ZEMBHostStorageV1);
    table.version = 1;
    table.context = this;
    table.listAreas = [](void* c, ZEMBStorageAreaListV1* out) {
        return guarded(c, [&](ExtensionStorageService& s) { return s.listAreas(out); });
    };
    table.queryAvailableBytes = [](void* c, const ZEMBStringViewV1* area, std::uint64_t* bytes) {
        return guarded(c, [&](ExtensionStorageService& s) { return s.queryAvailableBytes(area, bytes); });
    };
    table.beginWrite = [](void* c, const ZEMBStringViewV1* area, const ZEMBStringViewV1* name, std::uint64_t* out) {
        return guarded(c, [&](ExtensionStorageService& s) { return s.beginWrite(area, name, out); });
    };
    table.commitWrite = [](void* c, std::uint64_t handle, const ZEMBStringViewV1* area, const ZEMBStringViewV1* name) {
        return guarded(c, [&](ExtensionStorageService& s) { return s.commitWrite(handle, area, name); });
    };
    table.discardWrite = [](void* c, std::uint64_t handle) {
        return guarded(c, [&](ExtensionStorageService& s) { return s.discardWrite(handle); });
    };
    table.sealFile = [](void* c, const ZEMBStringViewV1* area, const ZEMBStringViewV1* name, std::uint64_t size,
                        const std::uint8_t* digest, std::uint64_t* out) {
        return guarded(c, [&](ExtensionStorageService& s) { return s.sealFile(area, name, size, digest, out); });
    };
    return table;
}

}  // namespace zemb::extensions::v1
