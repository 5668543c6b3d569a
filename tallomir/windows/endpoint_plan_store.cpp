/*
 * Stores one small plan file per endpoint, named by a hash of the endpoint id, and reads, checks
 * and replaces it. Replacing is conditional: replacePlanFile continues only if the file holds the
 * expected bytes, writes a temporary file beside it, moves that over the target and reads the
 * result back. readEndpointPlan accepts the 64-byte record and converts the 72-byte legacy layout
 * in memory, while writeEndpointPlan takes only valid 64-byte records. File contents and checksum
 * are the raw memory of EndpointPlanRecord, so its layout is the file format.
 */
#include "tallomir/windows/endpoint_plan_store.hpp"

#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/protected_files.hpp"

#include "platform/files.hpp"

#include <cstring>
#include <system_error>

namespace tallomir::windows {

namespace {

// The standard 64-bit FNV-1a constants. File names and stored checksums depend on them, so
// changing one would orphan every existing plan.
constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;
// Full access for SYSTEM and administrators, read access for authenticated users. P blocks entries
// inherited from the parent folder, and OICI passes these on to files and subfolders.
constexpr std::string_view kStoreFolderSddl = "D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;GR;;;AU)";
constexpr std::string_view kStoreFileSddl = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;AU)";

// Bytes in the skipped range are hashed as zero, not left out, so a checksum can lie inside the
// data it covers. With skipCount 0 every byte counts.
std::uint64_t fnv1a(const std::uint8_t* bytes, std::size_t count, std::size_t skipAt, std::size_t skipCount) {
    std::uint64_t hash = kFnvOffset;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = i >= skipAt && i < skipAt + skipCount ? 0 : bytes[i];
        hash ^= byte;
        hash *= kFnvPrime;
    }
    return hash;
}

// The caller must have checked the length. Copying avoids unaligned access; the bytes are taken in
// the machine's own order, which is little-endian on Windows.
template <typename T>
T readLittle(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

bool isZeroClassId(const ClassId& id) {
    for (std::uint8_t byte : id)
        if (byte != 0) return false;
    return true;
}

// A missing folder means the same as a missing file: no plan has been stored yet.
PlanStoreStatus statusForError(std::uint32_t code) {
    if (code == platform::ERROR_FILE_NOT_FOUND || code == platform::ERROR_PATH_NOT_FOUND) return PlanStoreStatus::Absent;
    if (code == platform::ERROR_ACCESS_DENIED) return PlanStoreStatus::AccessDenied;
    return PlanStoreStatus::Failed;
}

// While writing, a path that is not found is a failure, never Absent, because the write did not
// happen.
PlanStoreStatus writeFailure(std::uint32_t code) {
    return code == platform::ERROR_ACCESS_DENIED ? PlanStoreStatus::AccessDenied : PlanStoreStatus::Failed;
}

// Done here means that the whole file was read; it says nothing about whether the contents form a
// valid plan.
PlanFileRead readPath(const std::filesystem::path& path) {
    PlanFileRead read;
    auto file = platform::openFile(path, platform::OpenOptions{});
    if (!file) {
        read.status = statusForError(file.code());
        return read;
    }
    auto size = file->size();
    // The limit is applied before the buffer is sized, so an oversized file cannot cause a large
    // allocation.
    if (!size || *size > kMaxPlanFileBytes) {
        read.status = PlanStoreStatus::Invalid;
        return read;
    }
    read.bytes.resize(static_cast<std::size_t>(*size));
    std::size_t done = 0;
    // A read may deliver less than requested, such as 40 and then 24 of 64 bytes. Zero bytes
    // before the end means the file became shorter, and the partial contents are dropped.
    while (done < read.bytes.size()) {
        auto got = file->read(std::span<std::uint8_t>(read.bytes.data() + done, read.bytes.size() - done));
        if (!got || *got == 0) {
            read.status = PlanStoreStatus::Failed;
            read.bytes.clear();
            return read;
        }
        done += *got;
    }
    read.status = PlanStoreStatus::Done;
    read.present = true;
    return read;
}

// An empty optional stands for "no file", which differs from an existing file of zero length.
bool holds(const PlanFileRead& current, const std::optional<std::vector<std::uint8_t>>& value) {
    const bool present = current.status == PlanStoreStatus::Done;
    return present == value.has_value() && (!present || current.bytes == *value);
}

// Needs exactly 72 bytes; the caller checks that. The hash comes from the endpoint id, so a file
// written for another endpoint is refused.
std::optional<EndpointPlanRecord> fromLegacy(const std::vector<std::uint8_t>& bytes, std::uint64_t hash) {
    if (std::memcmp(bytes.data(), "EQCP", 4) != 0 || readLittle<std::uint16_t>(bytes, 4) != 1 ||
        readLittle<std::uint16_t>(bytes, 6) != 72)
        return std::nullopt;
    // Bytes 16 to 23 and 32 to 35 are not carried over, but the checksum test below still covers
    // them.
    const auto stamp = readLittle<std::uint64_t>(bytes, 24);
    const auto hostsChild = readLittle<std::uint32_t>(bytes, 36);
    ClassId child;
    std::memcpy(child.data(), bytes.data() + 40, 16);
    // The last condition rejects a flag and class that disagree: hostsChild 1 with a zero class,
    // or hostsChild 0 with a class set.
    if (readLittle<std::uint64_t>(bytes, 8) != hash || hash == 0 || stamp == 0 || hostsChild > 1 ||
        readLittle<std::uint64_t>(bytes, 64) != 0 ||
        readLittle<std::uint64_t>(bytes, 56) != fnv1a(bytes.data(), 72, 56, 8) ||
        isZeroClassId(child) == (hostsChild == 1))
        return std::nullopt;
    // Magic, version and size come from the record's defaults. The checksum is computed anew
    // because the legacy one covers a different layout.
    EndpointPlanRecord record;
    record.endpointHash = hash;
    record.attemptStamp = stamp;
    record.hostsChild = hostsChild;
    record.childClassId = child;
    record.checksum = endpointPlanChecksum(record);
    return record;
}

}  // namespace

// ---- Names and checks ----------------------------------------------------------------------

std::uint64_t endpointHash(std::string_view endpointId) {
    // The id's bytes are hashed as they stand, so two spellings that differ only in case lead to
    // different files.
    return fnv1a(reinterpret_cast<const std::uint8_t*>(endpointId.data()), endpointId.size(), 0, 0);
}

// Runs over the record's memory with the 8 checksum bytes taken as zero, so the result is the same
// before and after the checksum is stored.
std::uint64_t endpointPlanChecksum(const EndpointPlanRecord& record) {
    return fnv1a(reinterpret_cast<const std::uint8_t*>(&record), sizeof(record), offsetof(EndpointPlanRecord, checksum), 8);
}

// Ties a record to its endpoint through the hash, and requires a zero class exactly when no child
// is hosted.
bool isValidEndpointPlan(const EndpointPlanRecord& record, std::uint64_t hash) {
    return std::memcmp(record.magic.data(), "EQCP", 4) == 0 && record.version == 2 && record.size == 64 &&
           record.endpointHash == hash && hash != 0 && record.attemptStamp != 0 && record.reserved56 == 0 &&
           record.hostsChild <= 1 && record.checksum == endpointPlanChecksum(record) &&
           isZeroClassId(record.childClassId) == (record.hostsChild == 0);
}

// Does not validate its input: a stamp of 0 or an all-zero child class yields a record that
// writeEndpointPlan refuses as Invalid.
EndpointPlanRecord makeEndpointPlan(std::string_view endpointId, std::uint64_t attemptStamp,
                                    const std::optional<ClassId>& childClassId) {
    EndpointPlanRecord record;
    record.endpointHash = endpointHash(endpointId);
    record.attemptStamp = attemptStamp;
    record.hostsChild = childClassId ? 1 : 0;
    if (childClassId) record.childClassId = *childClassId;
    // Must come last, since it covers the fields set above.
    record.checksum = endpointPlanChecksum(record);
    return record;
}

// A given root is used directly; only the default location adds the "endpoint-plans" folder.
std::optional<std::filesystem::path> endpointPlanPath(std::string_view endpointId, const std::filesystem::path& root,
                                                      std::string_view extension) {
    if (endpointId.empty()) return std::nullopt;
    std::filesystem::path folder = root;
    if (folder.empty()) {
        const auto data = machineDataDirectory();
        if (data.empty()) return std::nullopt;
        folder = data / "endpoint-plans";
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name(16, '0');
    const std::uint64_t hash = endpointHash(endpointId);
    // Fills from the right, four bits per digit, and keeps leading zeros: hash 0x1a becomes
    // fourteen zeros followed by "1a".
    for (int i = 0; i < 16; ++i) name[15 - i] = kHex[(hash >> (4 * i)) & 0xF];
    name += extension;
    return folder / name;
}

// ---- Files ---------------------------------------------------------------------------------

PlanFileRead readPlanFile(std::string_view endpointId, const std::filesystem::path& root, std::string_view extension) {
    const auto path = endpointPlanPath(endpointId, root, extension);
    if (!path) return {};
    return readPath(*path);
}

// An empty expected value means the file must not exist yet; an empty desired value means it is to
// be deleted.
PlanStoreStatus replacePlanFile(std::string_view endpointId, const std::optional<std::vector<std::uint8_t>>& expected,
                                const std::optional<std::vector<std::uint8_t>>& desired,
                                const std::filesystem::path& root, bool inheritSecurity, std::string_view extension) {
    // The same limit as in readPath, so whatever is written can also be read back.
    if ((expected && expected->size() > kMaxPlanFileBytes) || (desired && desired->size() > kMaxPlanFileBytes))
        return PlanStoreStatus::Invalid;
    const auto path = endpointPlanPath(endpointId, root, extension);
    if (!path) return PlanStoreStatus::Invalid;
    const PlanFileRead current = readPath(*path);
    // Relies on the enum's order: Done and Absent must stay below Invalid, or a first write could
    // never create the file.
    if (current.status >= PlanStoreStatus::Invalid) return current.status;
    // Tested before the expected value, so repeating a call that already succeeded returns Done
    // rather than Conflict.
    if (holds(current, desired)) return PlanStoreStatus::Done;
    if (!holds(current, expected)) return PlanStoreStatus::Conflict;

    if (!desired) {
        const auto deleted = platform::deleteFile(*path);
        if (!deleted.ok() && deleted.code != platform::ERROR_FILE_NOT_FOUND) return writeFailure(deleted.code);
    } else {
        std::error_code ec;
        // create_directories also returns false for a folder that already exists, so the error
        // code and the directory test decide.
        std::filesystem::create_directories(path->parent_path(), ec);
        if (ec || !std::filesystem::is_directory(path->parent_path())) return PlanStoreStatus::Failed;
        // The folder is restricted before the temporary file is created in it.
        if (!inheritSecurity && !setProtectedAccessList(path->parent_path(), kStoreFolderSddl))
            return PlanStoreStatus::Failed;
        // In the same folder as the target, so the move stays on one volume and is a rename, not a
        // copy.
        auto temporary = *path;
        temporary += ".tmp";
        (void)platform::deleteFile(temporary);  // left by a writer that crashed before its move
        const platform::OpenOptions create = freshWriteThroughFile();
        auto file = platform::openFile(temporary, create);
        if (!file) return writeFailure(file.code());
        const std::string_view bytes(reinterpret_cast<const char*>(desired->data()), desired->size());
        platform::Status written = file->write(bytes);
        // Flushed before the move, so the final name does not come to stand for data that has not
        // reached the disk.
        if (written.ok()) written = file->flush();
        // Closed on failure too, before the file is deleted or moved.
        file->close();
        // Set while the file still has its temporary name, so the plan appears under its final
        // name with its permissions in place.
        if (written.ok() && !inheritSecurity && !setProtectedAccessList(temporary, kStoreFileSddl))
            written = platform::Status::failure(platform::ERROR_ACCESS_DENIED);
        if (!written.ok()) {
            (void)platform::deleteFile(temporary);
            return writeFailure(written.code);
        }
        // Checked a second time because another writer may have changed the plan while the
        // temporary file was being written.
        if (!holds(readPath(*path), expected)) {
            (void)platform::deleteFile(temporary);
            return PlanStoreStatus::Conflict;
        }
        const auto moved = platform::moveFile(temporary, *path, {.replaceExisting = true, .writeThrough = true});
        if (!moved.ok()) {
            (void)platform::deleteFile(temporary);
            return writeFailure(moved.code);
        }
    }
    // Read back after both paths, so Done reports what the file holds and not merely that the
    // calls succeeded.
    return holds(readPath(*path), desired) ? PlanStoreStatus::Done : PlanStoreStatus::Failed;
}

EndpointPlanRead readEndpointPlan(std::string_view endpointId) {
    EndpointPlanRead result;
    std::memset(static_cast<void*>(&result.record), 0, sizeof(result.record));  // all zero unless read
    const auto path = endpointPlanPath(endpointId, {}, kPlanExtension);
    if (!path) return result;
    const PlanFileRead file = readPath(*path);
    // A readable file starts out as Invalid and becomes Done only when a record in it passes; a
    // file of any other size therefore stays Invalid.
    result.status = file.status == PlanStoreStatus::Done ? PlanStoreStatus::Invalid : file.status;
    if (file.status != PlanStoreStatus::Done) return result;
    const std::uint64_t hash = endpointHash(endpointId);
    if (file.bytes.size() == 64) {
        EndpointPlanRecord record;
        std::memcpy(static_cast<void*>(&record), file.bytes.data(), 64);
        if (isValidEndpointPlan(record, hash)) result = {PlanStoreStatus::Done, record};
    } else if (file.bytes.size() == 72) {
        // The converted record is only returned; the file keeps its legacy layout until a plan is
        // written.
        if (auto record = fromLegacy(file.bytes, hash)) result = {PlanStoreStatus::Done, *record};
    }
    return result;
}

PlanStoreStatus writeEndpointPlan(std::string_view endpointId, const EndpointPlanRecord& record) {
    if (!isValidEndpointPlan(record, endpointHash(endpointId))) return PlanStoreStatus::Invalid;
    // The contents found now become the expected value, so Conflict reports only a change made
    // during this call. An existing file is replaced even if it holds no valid plan.
    const PlanFileRead current = readPlanFile(endpointId, {}, kPlanExtension);
    if (current.status >= PlanStoreStatus::Invalid) return current.status;
    std::optional<std::vector<std::uint8_t>> expected;
    if (current.status == PlanStoreStatus::Done) expected = current.bytes;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    return replacePlanFile(endpointId, expected, std::vector<std::uint8_t>(bytes, bytes + sizeof(record)), {}, false,
                           kPlanExtension);
}

}  // namespace tallomir::windows
