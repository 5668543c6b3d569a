#pragma once
// Shared runtime files: a file of a fixed size that several processes map at once and exchange
// words through (CreateFileW + CreateFileMappingW + MapViewOfFile + the Interlocked functions).
//
// A view stays valid until it is destroyed, whatever happens to the file afterwards: growing the
// file and mapping it again gives a second, longer view beside the first, as a second
// MapViewOfFile over a grown file does. Our own code never shrinks a file under a view, but any
// process that may write the file can: every view is guarded (mapping_guard.hpp), so a touch past
// a new end reads zeros instead of ending the process, and the view reports itself damaged until
// its owner maps the file again with remapFrom().
//
// Memory that another thread or process may write at the same time is reached only through the
// `shared*` functions at the end: atomic operations on the mapped memory, always lock-free, so
// they work between processes and on the real-time thread.
#include "platform/errors.hpp"
#include "platform/files.hpp"

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------------------------

enum class MapAccess { ReadOnly, ReadWrite };

// One mapped view of a file (MapViewOfFile). Movable, not copyable; destroying it unmaps it.
// Owned by one thread at a time; the bytes it shows are shared with every other view.
class MappedView {
public:
    MappedView() = default;
    MappedView(MappedView&& other) noexcept;
    MappedView& operator=(MappedView&& other) noexcept;
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;
    ~MappedView();

    bool isMapped() const { return data_ != nullptr; }
    std::uint8_t* data() const { return static_cast<std::uint8_t*>(data_); }
    std::size_t size() const { return size_; }
    MapAccess access() const { return access_; }

    // Any thread, real-time safe: whether the file was shortened under the view and its pages
    // now read zeros. The owner maps the file again; readers refuse what they read meanwhile
    // (check after reading: the mark is set before the zeros appear).
    bool damaged() const;

    // Writes the view's changed pages to the file (FlushViewOfFile); the file's own flush puts
    // them on the disk.
    Status flush() const;

private:
    friend class SharedFile;
    MappedView(void* data, std::size_t size, MapAccess access, std::int32_t guard)
        : data_(data), size_(size), access_(access), guard_(guard) {}
    void release();
    void* data_ = nullptr;
    std::size_t size_ = 0;
    MapAccess access_ = MapAccess::ReadOnly;
    std::int32_t guard_ = -1;
};

// An open shared runtime file. Movable, not copyable. Its views outlive it.
class SharedFile {
public:
    SharedFile() = default;
    SharedFile(SharedFile&& other) noexcept;
    SharedFile& operator=(SharedFile&& other) noexcept;
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;
    ~SharedFile();

    bool isOpen() const { return fd_ >= 0; }
    const std::filesystem::path& path() const { return path_; }

    Result<std::uint64_t> size() const;
    // Extends the file with zeros to `newSize` bytes; a smaller size is refused with
    // ERROR_INVALID_PARAMETER (87), since other processes may hold views of the end.
    Status grow(std::uint64_t newSize);
    // Maps the first `bytes` bytes (0: the whole file). A read-write view needs a file opened
    // for writing (else ERROR_ACCESS_DENIED); more bytes than the file has, or an empty file,
    // give ERROR_INVALID_PARAMETER (87), as CreateFileMappingW / MapViewOfFile do.
    Result<MappedView> map(MapAccess access, std::uint64_t bytes = 0) const;
    // Owner thread: maps this file again over the same addresses as `view` (of this file or of
    // the one it replaced), so that every pointer into the view stays good and shows the file
    // again; clears the damage mark. Refused with ERROR_INVALID_PARAMETER when the file is now
    // shorter than the view, ERROR_ACCESS_DENIED for a read-write view of a read-only handle.
    Status remapInto(MappedView& view) const;
    // The identity of the open file (it stays with the handle when the path is replaced; compare
    // with fileIdentity(path) from files.hpp to see a replacement).
    Result<FileIdentity> identity() const;
    // Puts the file's data and size on the disk (FlushFileBuffers).
    Status flush() const;

private:
    friend Result<SharedFile> openSharedFile(const std::filesystem::path&, MapAccess, bool);
    SharedFile(int fd, std::filesystem::path path, MapAccess access)
        : fd_(fd), path_(std::move(path)), access_(access) {}
    int fd_ = -1;
    std::filesystem::path path_;
    MapAccess access_ = MapAccess::ReadOnly;
};

// ---------------------------------------------------------------------------------------------
// Creating and opening
// ---------------------------------------------------------------------------------------------

// Creates a shared runtime file of exactly `size` bytes, all zero, making its parent folders.
// An existing file of the same size is kept as it is; one of another size is refused with
// ERROR_ALREADY_EXISTS (183) and left untouched; a link at the name, or an existing file that is
// not a regular one of this process's user, is refused with 5 and never written through. `descriptorSddl`, when given, becomes a new
// file's security descriptor (security.hpp); a malformed one gives ERROR_INVALID_PARAMETER and
// nothing is created.
Status createSharedRuntimeFile(const std::filesystem::path& path, std::uint64_t size,
                               std::string_view descriptorSddl = {});

// Opens an existing shared runtime file for reading, or for reading and writing (2 or 3 when
// missing, 5 when not allowed). With `refuseLinks` (an elevated writer) a link at the name, or a
// file that is not a regular one of this process's user, gives 5 (owned_files.hpp).
Result<SharedFile> openSharedFile(const std::filesystem::path& path, MapAccess access, bool refuseLinks = false);

// ---------------------------------------------------------------------------------------------
// Atomic operations on mapped words (the Interlocked functions). `word` must be naturally
// aligned; every operation is a full fence unless its name gives a weaker order.
// ---------------------------------------------------------------------------------------------

template <typename T>
concept SharedWord = std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::int32_t> ||
    std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>;

template <SharedWord T>
std::atomic_ref<T> sharedRef(T* word) {
    static_assert(std::atomic_ref<T>::is_always_lock_free, "shared words must be lock-free");
    assert(reinterpret_cast<std::uintptr_t>(word) % std::atomic_ref<T>::required_alignment == 0);
    return std::atomic_ref<T>(*word);
}

// Reads a word (an interlocked read).
template <SharedWord T>
T sharedLoad(T* word) {
    return sharedRef(word).load(std::memory_order_seq_cst);
}

// Writes a word.
template <SharedWord T>
void sharedStore(T* word, T value) {
    sharedRef(word).store(value, std::memory_order_seq_cst);
}

// Writes a word and returns what it held (InterlockedExchange).
template <SharedWord T>
T sharedExchange(T* word, T value) {
    return sharedRef(word).exchange(value, std::memory_order_seq_cst);
}

// Writes `desired` when the word holds `expected`; returns what the word held before, as
// InterlockedCompareExchange does (equal to `expected` when the write happened).
template <SharedWord T>
T sharedCompareExchange(T* word, T desired, T expected) {
    sharedRef(word).compare_exchange_strong(expected, desired, std::memory_order_seq_cst);
    return expected;
}

// Adds to a word and returns what it held before (InterlockedExchangeAdd).
template <SharedWord T>
T sharedFetchAdd(T* word, T addend) {
    return sharedRef(word).fetch_add(addend, std::memory_order_seq_cst);
}

// The payload of a sequence-counted record (ReadAcquire / WriteRelease): a writer makes the
// counter odd, writes the payload with sharedWriteRelease and makes the counter even again; a
// reader reads the counter, the payload with sharedReadAcquire and the counter again, and keeps
// the copy when both counter reads are equal and even. The orders make a payload word that a
// reader saw from an unfinished update show up in its second counter read; on x86-64 they cost
// nothing, and unlike a standalone fence they are visible to ThreadSanitizer.
template <SharedWord T>
T sharedReadAcquire(T* word) {
    return sharedRef(word).load(std::memory_order_acquire);
}

template <SharedWord T>
void sharedWriteRelease(T* word, T value) {
    sharedRef(word).store(value, std::memory_order_release);
}

// Whole records under a sequence word, in the same orders: the writer copies its record in with
// sharedWriteBytesRelease (or fills a span with sharedFillBytesRelease) while the counter is odd,
// the reader copies it out with sharedReadBytesAcquire between its two counter reads. Each
// naturally aligned word of the shared side is one atomic access (8 bytes where the address and
// length allow, else 4, else 1); the private side may sit at any address.
namespace shared_detail {

// Calls step(offset, width) over [0, bytes) in the widest naturally aligned words at `shared`.
template <typename Step>
inline void forEachWord(const void* shared, std::size_t bytes, Step&& step) {
    const auto address = reinterpret_cast<std::uintptr_t>(shared);
    std::size_t i = 0;
    for (; i < bytes && (address + i) % 4 != 0; ++i) step(i, 1);
    if (i + 4 <= bytes && (address + i) % 8 != 0) {
        step(i, 4);
        i += 4;
    }
    // Atomic words are never merged into wider moves; unrolling halves the time of a long copy.
#pragma GCC unroll 8
    for (; i + 8 <= bytes; i += 8) step(i, 8);
    if (i + 4 <= bytes) {
        step(i, 4);
        i += 4;
    }
    for (; i < bytes; ++i) step(i, 1);
}

template <typename T>
inline void storeRelease(std::uint8_t* shared, const std::uint8_t* source) {
    T value;
    std::memcpy(&value, source, sizeof(T));
    std::atomic_ref<T>(*reinterpret_cast<T*>(shared)).store(value, std::memory_order_release);
}

template <typename T>
inline void loadAcquire(std::uint8_t* destination, std::uint8_t* shared) {
    const T value = std::atomic_ref<T>(*reinterpret_cast<T*>(shared)).load(std::memory_order_acquire);
    std::memcpy(destination, &value, sizeof(T));
}

}  // namespace shared_detail

inline void sharedWriteBytesRelease(void* shared, const void* source, std::size_t bytes) {
    auto* to = static_cast<std::uint8_t*>(shared);
    const auto* from = static_cast<const std::uint8_t*>(source);
    shared_detail::forEachWord(shared, bytes, [&](std::size_t at, std::size_t width) {
        if (width == 8) shared_detail::storeRelease<std::uint64_t>(to + at, from + at);
        else if (width == 4) shared_detail::storeRelease<std::uint32_t>(to + at, from + at);
        else shared_detail::storeRelease<std::uint8_t>(to + at, from + at);
    });
}

inline void sharedFillBytesRelease(void* shared, std::uint8_t value, std::size_t bytes) {
    std::uint8_t pattern[8];
    std::memset(pattern, value, sizeof(pattern));
    auto* to = static_cast<std::uint8_t*>(shared);
    shared_detail::forEachWord(shared, bytes, [&](std::size_t at, std::size_t width) {
        if (width == 8) shared_detail::storeRelease<std::uint64_t>(to + at, pattern);
        else if (width == 4) shared_detail::storeRelease<std::uint32_t>(to + at, pattern);
        else shared_detail::storeRelease<std::uint8_t>(to + at, pattern);
    });
}

// `shared` is not written; it is not const because an atomic read needs a mutable object.
inline void sharedReadBytesAcquire(void* destination, const void* shared, std::size_t bytes) {
    auto* to = static_cast<std::uint8_t*>(destination);
    auto* from = static_cast<std::uint8_t*>(const_cast<void*>(shared));
    shared_detail::forEachWord(shared, bytes, [&](std::size_t at, std::size_t width) {
        if (width == 8) shared_detail::loadAcquire<std::uint64_t>(to + at, from + at);
        else if (width == 4) shared_detail::loadAcquire<std::uint32_t>(to + at, from + at);
        else shared_detail::loadAcquire<std::uint8_t>(to + at, from + at);
    });
}

}  // namespace platform
