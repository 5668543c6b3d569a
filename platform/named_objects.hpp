#pragma once
// Named kernel objects shared between processes: sections (named shared memory), events and
// mutexes (CreateFileMappingW / CreateEventW / CreateMutexW with a name, and their Open forms).
//
// A name "Global\X" lives in <root>/objects/Global/X, any other name ("Local\X" or "X") in
// <root>/objects/Local-<uid>/X. The backing file starts with a 4 KiB header (kind, the event's
// state word, a robust process-shared mutex); a section's bytes follow. The descriptor is not in
// the shared page but in "X.acl-<inode>", a record only the creator's user may write (any other
// record refuses the object), and the backing file lets other users in only when the descriptor
// grants anyone but its owner access, so that no holder can widen who may open the object.
// Every handle holds a shared lock on the file; the handle that closes last removes it, so the
// name vanishes with its last handle, and a holder that dies lets go of it with its descriptor.
//
// Events wait on a futex over the shared state word; mutexes are robust, so an owner that ends
// without releasing leaves the mutex abandoned and the next waiter gets WAIT_ABANDONED (0x80).
// Opening checks the object's descriptor against the caller's token.
#include "platform/errors.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Rights
// ---------------------------------------------------------------------------------------------

inline constexpr std::uint32_t EVENT_MODIFY_STATE = 0x0002;
inline constexpr std::uint32_t EVENT_ALL_ACCESS = 0x001F0003;
inline constexpr std::uint32_t MUTEX_MODIFY_STATE = 0x0001;
inline constexpr std::uint32_t MUTEX_ALL_ACCESS = 0x001F0001;
inline constexpr std::uint32_t FILE_MAP_WRITE = 0x0002;
inline constexpr std::uint32_t FILE_MAP_READ = 0x0004;
inline constexpr std::uint32_t FILE_MAP_ALL_ACCESS = 0x000F001F;

// ---------------------------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------------------------

enum class ObjectKind : std::uint32_t { Section = 1, Event = 2, Mutex = 3 };

// One handle to a named object. Movable, not copyable; destroying it closes the handle (and
// releases a mutex that the closing thread still holds).
// A handle may be used from any thread; a mutex is owned by the thread that acquired it.
class NamedObject {
public:
    NamedObject() = default;
    NamedObject(NamedObject&& other) noexcept;
    NamedObject& operator=(NamedObject&& other) noexcept;
    NamedObject(const NamedObject&) = delete;
    NamedObject& operator=(const NamedObject&) = delete;
    ~NamedObject();

    bool isOpen() const { return fd_ >= 0; }
    ObjectKind kind() const { return kind_; }
    // What GetLastError says after a create: ERROR_ALREADY_EXISTS (183) when the name was
    // taken and this handle opened the existing object, else 0.
    std::uint32_t creationError() const { return creationError_; }
    const std::filesystem::path& backingFile() const { return path_; }

    // Events: SetEvent (a manual-reset event wakes every waiter, an auto-reset event exactly
    // one), ResetEvent.
    Status set();
    Status reset();
    // Events and mutexes (WaitForSingleObject): WAIT_OBJECT_0, WAIT_TIMEOUT (258), for a mutex
    // WAIT_ABANDONED (0x80) when its owner ended while holding it (the caller then owns it), or
    // WAIT_FAILED. `timeoutMs` 0 tests without waiting; INFINITE waits without limit.
    std::uint32_t wait(std::uint32_t timeoutMs);
    // Mutexes (ReleaseMutex): ERROR_NOT_OWNER (288) when the calling thread does not own it.
    Status release();

    // Sections: the bytes, mapped read-write while the handle lives.
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    friend struct NamedObjectAccess;
    int fd_ = -1;
    ObjectKind kind_ = ObjectKind::Event;
    std::uint32_t creationError_ = 0;
    std::filesystem::path path_;
    void* header_ = nullptr;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    void close();
};

// ---------------------------------------------------------------------------------------------
// Creating and opening
// ---------------------------------------------------------------------------------------------

// The backing file of a name (see the header comment).
Result<std::filesystem::path> namedObjectPath(std::string_view name);

// Creates the object, or opens the existing one of the same kind (creationError() then says
// 183; an existing object of another kind gives ERROR_INVALID_HANDLE). `descriptorSddl` empty
// gives the creator, SYSTEM and administrators full access. An existing object is checked
// against the caller's token for full access.
Result<NamedObject> createEvent(std::string_view name, bool manualReset, bool initiallySet,
                                std::string_view descriptorSddl = {});
Result<NamedObject> createMutex(std::string_view name, bool initiallyOwned, std::string_view descriptorSddl = {});
Result<NamedObject> createSection(std::string_view name, std::size_t size, std::string_view descriptorSddl = {});

// Opens an existing object: ERROR_FILE_NOT_FOUND (2) when there is none, ERROR_ACCESS_DENIED
// when its descriptor refuses `access`, ERROR_INVALID_HANDLE when it is of another kind.
Result<NamedObject> openNamedObject(ObjectKind kind, std::string_view name, std::uint32_t access);

}  // namespace platform
