// Named sections, events and mutexes over backing files under <root>/objects/.
#include "platform/named_objects.hpp"

#include "platform/folders.hpp"
#include "platform/security.hpp"
#include "platform/shared_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>

namespace platform {
namespace {

constexpr std::size_t kHeaderBytes = 4096;
constexpr std::uint32_t kMagic = 0x4A424F5A;  // "ZOBJ"
constexpr std::size_t kMaxSddlBytes = 1024;

// The header page of every backing file. Shared by every process that has the object open.
struct ObjectHeader {
    std::uint32_t magic;
    std::uint32_t kind;
    std::uint32_t manualReset;
    std::uint32_t state;         // events: 1 while set; the futex word
    std::uint64_t sectionBytes;  // sections: the size asked for
    std::uint32_t unused[2];
    alignas(64) pthread_mutex_t mutex;  // mutexes: robust, process-shared, recursive
};
static_assert(sizeof(ObjectHeader) <= kHeaderBytes);
static_assert(offsetof(ObjectHeader, state) == 12);
static_assert(offsetof(ObjectHeader, mutex) == 64);

GenericMapping mappingOf(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::Event: return {0x00020001, 0x00020002, 0x00120000, EVENT_ALL_ACCESS};
        case ObjectKind::Mutex: return {0x00020001, 0x00020000, 0x00120000, MUTEX_ALL_ACCESS};
        case ObjectKind::Section: return {0x00020005, 0x00020002, 0x00020008, FILE_MAP_ALL_ACCESS};
    }
    return {};
}

std::atomic<std::uint32_t> temporarySequence{0};

long futex(std::uint32_t* word, int operation, std::uint32_t value, const timespec* timeout) {
    return ::syscall(SYS_futex, word, operation, value, timeout, nullptr, 0);
}

std::string defaultDescriptor(const Token& token) {
    const std::string user = token.user.text();
    return "O:" + user + "D:P(A;;GA;;;" + user + ")(A;;GA;;;SY)(A;;GA;;;BA)";
}

// The descriptor is kept out of the page every holder maps read-write: in a record beside the
// backing file, named by the file's inode, that only the object's creator may write. A record of
// another owner, or one others may write, decides nothing: the object is then refused.
std::filesystem::path descriptorRecordPath(const std::filesystem::path& backing, ino_t inode) {
    auto record = backing;
    record += ".acl-" + std::to_string(inode);
    return record;
}

// Whether the descriptor lets anyone but its owner in: then other users' processes need to
// reach the backing file, else only the creator's user may open it.
bool grantsOthers(const SecurityDescriptor& descriptor) {
    if (!descriptor.dacl) return true;
    for (const Ace& entry : descriptor.dacl->entries) {
        if (entry.type != ACCESS_ALLOWED_ACE_TYPE) continue;
        if (entry.sid == sids::builtinUsers() || entry.sid == sids::everyone() || entry.sid == sids::authenticatedUsers() ||
            entry.sid == sids::localService())
            return true;
    }
    return false;
}

// Writes the creator's record for the backing file `fd` that will be named `backing`.
Status writeDescriptorRecord(int fd, const std::filesystem::path& backing, const std::string& descriptor) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Status::fromErrno(errno, FileOperation::ReadWrite);
    const auto record = descriptorRecordPath(backing, info.st_ino);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int out = ::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (out >= 0) {
            const bool written = ::fchmod(out, 0644) == 0 &&
                                 ::write(out, descriptor.data(), descriptor.size()) ==
                                     static_cast<ssize_t>(descriptor.size());
            ::close(out);
            if (written) return Status::success();
            ::unlink(record.c_str());
            return Status::failure(ERROR_ACCESS_DENIED);
        }
        if (errno != EEXIST) return Status::fromErrno(errno, FileOperation::CreateNew, record);
        // Left by an object whose inode this file now reuses (its last holder was killed); a
        // record of anyone else is not ours to remove, and the object is not made.
        struct stat old {};
        if (::lstat(record.c_str(), &old) != 0 || old.st_uid != ::geteuid()) return Status::failure(ERROR_ACCESS_DENIED);
        ::unlink(record.c_str());
    }
    return Status::failure(ERROR_ACCESS_DENIED);
}

void removeDescriptorRecord(int fd, const std::filesystem::path& backing) {
    struct stat info {};
    if (::fstat(fd, &info) == 0) ::unlink(descriptorRecordPath(backing, info.st_ino).c_str());
}

Result<SecurityDescriptor> readDescriptorRecord(int fd, const std::filesystem::path& backing) {
    struct stat object {};
    if (::fstat(fd, &object) != 0) return Status::failure(ERROR_ACCESS_DENIED);
    const auto record = descriptorRecordPath(backing, object.st_ino);
    const int in = ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return Status::failure(ERROR_ACCESS_DENIED);
    struct stat info {};
    char text[kMaxSddlBytes];
    ssize_t length = -1;
    if (::fstat(in, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == object.st_uid &&
        (info.st_mode & 022) == 0)
        length = ::read(in, text, sizeof(text));
    ::close(in);
    if (length <= 0) return Status::failure(ERROR_ACCESS_DENIED);
    auto descriptor = parseSddl(std::string_view(text, static_cast<std::size_t>(length)));
    if (!descriptor) return Status::failure(ERROR_ACCESS_DENIED);
    return descriptor;
}

Status checkAccess(int fd, const std::filesystem::path& backing, ObjectKind kind, std::uint32_t access) {
    auto token = currentToken();
    if (!token) return Status::failure(ERROR_ACCESS_DENIED);
    auto descriptor = readDescriptorRecord(fd, backing);
    if (!descriptor) return descriptor.status();
    auto granted = accessCheck(*descriptor, *token, access, mappingOf(kind));
    return granted ? Status::success() : granted.status();
}

bool sameFile(int fd, const std::filesystem::path& path) {
    struct stat opened {
    }, named{};
    return ::fstat(fd, &opened) == 0 && opened.st_nlink > 0 && ::stat(path.c_str(), &named) == 0 &&
           opened.st_ino == named.st_ino && opened.st_dev == named.st_dev;
}

}  // namespace

// Builds and opens handles; a friend of NamedObject.
struct NamedObjectAccess {
    static ObjectHeader* header(const NamedObject& object) { return static_cast<ObjectHeader*>(object.header_); }
    static int descriptor(const NamedObject& object) { return object.fd_; }

    // Maps a locked descriptor of a backing file into a handle.
    static Result<NamedObject> adopt(int fd, const std::filesystem::path& path, std::uint32_t creationError) {
        NamedObject object;
        object.fd_ = fd;
        object.path_ = path;
        object.creationError_ = creationError;
        struct stat info {};
        if (::fstat(fd, &info) != 0 || static_cast<std::size_t>(info.st_size) < kHeaderBytes)
            return Status::failure(ERROR_INVALID_HANDLE);
        void* base = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (base == MAP_FAILED) return Status::failure(ERROR_NOT_ENOUGH_MEMORY);
        object.header_ = base;
        object.data_ = static_cast<std::uint8_t*>(base) + kHeaderBytes;
        object.size_ = static_cast<std::size_t>(info.st_size) - kHeaderBytes;
        auto* h = static_cast<ObjectHeader*>(base);
        if (h->magic != kMagic) return Status::failure(ERROR_INVALID_HANDLE);
        object.kind_ = static_cast<ObjectKind>(h->kind);
        return object;
    }

    // Opens the object a path names, or ERROR_FILE_NOT_FOUND; retries past a closer removing it.
    static Result<NamedObject> openExisting(const std::filesystem::path& path, std::uint32_t creationError) {
        for (;;) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) return Status::fromErrno(errno, FileOperation::Open, path);
            // Every handle holds a shared lock, so a file nobody holds was left by a process that
            // ended without closing it (killed): its object ended with its last handle.
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                if (sameFile(fd, path)) {
                    removeDescriptorRecord(fd, path);
                    ::unlink(path.c_str());
                }
                ::close(fd);
                continue;
            }
            while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {}
            if (sameFile(fd, path)) return adopt(fd, path, creationError);
            ::close(fd);  // removed by its last closer meanwhile: look again
        }
    }

    static Result<NamedObject> create(ObjectKind kind, std::string_view name, bool manualReset, bool initialState,
                                      std::size_t sectionBytes, std::string_view sddl) {
        auto path = namedObjectPath(name);
        if (!path) return path.status();
        auto token = currentToken();
        if (!token) return Status::failure(ERROR_ACCESS_DENIED);
        std::string descriptor = sddl.empty() ? defaultDescriptor(*token) : std::string(sddl);
        auto parsed = parseSddl(descriptor);
        if (!parsed) return Status::failure(ERROR_INVALID_PARAMETER);
        // A descriptor without an owner takes the creator's default owner, as the system does, so
        // that owner-rights entries ("OW") apply to the creator: an elevated administrator's
        // objects belong to the administrators, not to the same person's plain-user token.
        if (!parsed->owner) {
            const bool administrators = token->elevated && token->hasSid(sids::builtinAdministrators());
            descriptor = "O:" + (administrators ? sids::builtinAdministrators() : token->user).text() + descriptor;
        }
        if (descriptor.size() > kMaxSddlBytes) return Status::failure(ERROR_INVALID_PARAMETER);
        std::error_code ec;
        std::filesystem::create_directories(path->parent_path(), ec);
        if (ec) return Status::fromErrno(ec.value(), FileOperation::CreateDirectory, path->parent_path());

        for (;;) {
            auto existing = openExisting(*path, ERROR_ALREADY_EXISTS);
            if (existing) {
                if (existing->kind() != kind) return Status::failure(ERROR_INVALID_HANDLE);
                if (auto status = checkAccess(existing->fd_, *path, kind, GENERIC_ALL); !status) return status;
                return existing;
            }
            if (existing.code() != ERROR_FILE_NOT_FOUND) return existing.status();

            // Built whole beside the name and moved in without replacement, so that an opener
            // never sees a half-made header and two creators agree on one object.
            auto temporary = *path;
            temporary += ".new-" + std::to_string(::getpid()) + "-" + std::to_string(++temporarySequence);
            const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) return Status::fromErrno(errno, FileOperation::CreateNew, temporary);
            if (::ftruncate(fd, static_cast<off_t>(kHeaderBytes + sectionBytes)) != 0 || ::flock(fd, LOCK_SH) != 0) {
                const auto status = Status::fromErrno(errno, FileOperation::ReadWrite);
                ::close(fd);
                ::unlink(temporary.c_str());
                return status;
            }
            auto object = adoptNew(fd, temporary, kind, manualReset, initialState, sectionBytes);
            if (!object) {
                ::unlink(temporary.c_str());
                return object;
            }
            // The record first, and the file's mode from the descriptor: what decides access is
            // in place before anyone can open the name.
            Status recorded = writeDescriptorRecord(object->fd_, *path, descriptor);
            if (recorded && ::fchmod(object->fd_, grantsOthers(*parseSddl(descriptor)) ? 0666 : 0600) != 0)
                recorded = Status::fromErrno(errno, FileOperation::ReadWrite);
            if (!recorded) {
                if (kind == ObjectKind::Mutex && initialState) pthread_mutex_unlock(&header(*object)->mutex);
                removeDescriptorRecord(object->fd_, *path);
                ::unlink(temporary.c_str());
                object->path_.clear();
                return recorded;
            }
            if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path->c_str(), RENAME_NOREPLACE) == 0) {
                object->path_ = *path;
                return object;
            }
            const int error = errno;
            removeDescriptorRecord(object->fd_, *path);
            if (kind == ObjectKind::Mutex && initialState) pthread_mutex_unlock(&header(*object)->mutex);
            ::unlink(temporary.c_str());
            object->path_.clear();  // nothing to remove when it closes
            if (error != EEXIST) return Status::fromErrno(error, FileOperation::Move, *path);
            // Another creator won: open theirs.
        }
    }

    static Result<NamedObject> adoptNew(int fd, const std::filesystem::path& temporary, ObjectKind kind,
                                        bool manualReset, bool initialState, std::size_t sectionBytes) {
        void* base = ::mmap(nullptr, kHeaderBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (base == MAP_FAILED) {
            ::close(fd);
            return Status::failure(ERROR_NOT_ENOUGH_MEMORY);
        }
        auto* h = static_cast<ObjectHeader*>(base);
        h->kind = static_cast<std::uint32_t>(kind);
        h->manualReset = manualReset ? 1 : 0;
        h->state = (kind == ObjectKind::Event && initialState) ? 1 : 0;
        h->sectionBytes = sectionBytes;
        if (kind == ObjectKind::Mutex) {
            pthread_mutexattr_t attributes;
            pthread_mutexattr_init(&attributes);
            pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
            pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
            pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
            pthread_mutex_init(&h->mutex, &attributes);
            pthread_mutexattr_destroy(&attributes);
        }
        h->magic = kMagic;
        ::munmap(base, kHeaderBytes);
        auto object = adopt(fd, temporary, 0);
        if (object && kind == ObjectKind::Mutex && initialState) pthread_mutex_lock(&header(*object)->mutex);
        return object;
    }
};

// ---------------------------------------------------------------------------------------------
// NamedObject
// ---------------------------------------------------------------------------------------------

NamedObject::NamedObject(NamedObject&& other) noexcept { *this = std::move(other); }

NamedObject& NamedObject::operator=(NamedObject&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        kind_ = other.kind_;
        creationError_ = other.creationError_;
        path_ = std::move(other.path_);
        header_ = other.header_;
        data_ = other.data_;
        size_ = other.size_;
        other.fd_ = -1;
        other.header_ = nullptr;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

NamedObject::~NamedObject() { close(); }

void NamedObject::close() {
    // The thread's robust-mutex list links through the mapping: a mutex this thread still holds
    // is released before its memory goes away.
    if (header_ && kind_ == ObjectKind::Mutex)
        while (pthread_mutex_unlock(&NamedObjectAccess::header(*this)->mutex) == 0) {}
    if (header_) ::munmap(header_, kHeaderBytes + size_);
    header_ = nullptr;
    data_ = nullptr;
    if (fd_ < 0) return;
    // The last handle anywhere removes the name: only it can turn its shared lock exclusive.
    if (!path_.empty() && ::flock(fd_, LOCK_EX | LOCK_NB) == 0 && sameFile(fd_, path_)) {
        removeDescriptorRecord(fd_, path_);
        ::unlink(path_.c_str());
    }
    ::close(fd_);
    fd_ = -1;
}

Status NamedObject::set() {
    if (!header_ || kind_ != ObjectKind::Event) return Status::failure(ERROR_INVALID_HANDLE);
    auto* h = NamedObjectAccess::header(*this);
    sharedStore(&h->state, 1u);
    futex(&h->state, FUTEX_WAKE, h->manualReset ? INT_MAX : 1, nullptr);
    return Status::success();
}

Status NamedObject::reset() {
    if (!header_ || kind_ != ObjectKind::Event) return Status::failure(ERROR_INVALID_HANDLE);
    sharedStore(&NamedObjectAccess::header(*this)->state, 0u);
    return Status::success();
}

std::uint32_t NamedObject::wait(std::uint32_t timeoutMs) {
    if (!header_ || kind_ == ObjectKind::Section) return WAIT_FAILED;
    auto* h = NamedObjectAccess::header(*this);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);

    if (kind_ == ObjectKind::Mutex) {
        int result = 0;
        if (timeoutMs == 0) {
            result = pthread_mutex_trylock(&h->mutex);
        } else if (timeoutMs == INFINITE) {
            result = pthread_mutex_lock(&h->mutex);
        } else {
            timespec until{};
            clock_gettime(CLOCK_MONOTONIC, &until);
            until.tv_sec += timeoutMs / 1000;
            until.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1'000'000;
            if (until.tv_nsec >= 1'000'000'000) {
                until.tv_sec += 1;
                until.tv_nsec -= 1'000'000'000;
            }
            result = pthread_mutex_clocklock(&h->mutex, CLOCK_MONOTONIC, &until);
        }
        switch (result) {
            case 0: return WAIT_OBJECT_0;
            case EBUSY:
            case ETIMEDOUT: return WAIT_TIMEOUT;
            case EOWNERDEAD: pthread_mutex_consistent(&h->mutex); return WAIT_ABANDONED;
            default: return WAIT_FAILED;
        }
    }

    for (;;) {
        if (h->manualReset ? sharedLoad(&h->state) == 1u : sharedCompareExchange(&h->state, 0u, 1u) == 1u)
            return WAIT_OBJECT_0;
        if (timeoutMs == 0) return WAIT_TIMEOUT;
        timespec remaining{};
        const timespec* limit = nullptr;
        if (timeoutMs != INFINITE) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::nanoseconds::zero()) return WAIT_TIMEOUT;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            remaining.tv_sec = ns / 1'000'000'000;
            remaining.tv_nsec = ns % 1'000'000'000;
            limit = &remaining;
        }
        futex(&h->state, FUTEX_WAIT, 0, limit);  // returns at once when the word is no longer 0
    }
}

Status NamedObject::release() {
    if (!header_ || kind_ != ObjectKind::Mutex) return Status::failure(ERROR_INVALID_HANDLE);
    return pthread_mutex_unlock(&NamedObjectAccess::header(*this)->mutex) == 0 ? Status::success()
                                                                               : Status::failure(ERROR_NOT_OWNER);
}

// ---------------------------------------------------------------------------------------------
// Creating and opening
// ---------------------------------------------------------------------------------------------

Result<std::filesystem::path> namedObjectPath(std::string_view name) {
    std::string folder = "Local-" + std::to_string(::getuid());
    if (name.starts_with("Global\\")) {
        folder = "Global";
        name.remove_prefix(7);
    } else if (name.starts_with("Local\\")) {
        name.remove_prefix(6);
    }
    // A name is one path element here; a backslash inside it stays part of the name.
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
        return Status::failure(ERROR_INVALID_NAME);
    auto root = platformRoot();
    if (!root) return root.status();
    return *root / "objects" / folder / std::string(name);
}

Result<NamedObject> createEvent(std::string_view name, bool manualReset, bool initiallySet,
                                std::string_view descriptorSddl) {
    return NamedObjectAccess::create(ObjectKind::Event, name, manualReset, initiallySet, 0, descriptorSddl);
}

Result<NamedObject> createMutex(std::string_view name, bool initiallyOwned, std::string_view descriptorSddl) {
    return NamedObjectAccess::create(ObjectKind::Mutex, name, false, initiallyOwned, 0, descriptorSddl);
}

Result<NamedObject> createSection(std::string_view name, std::size_t size, std::string_view descriptorSddl) {
    if (size == 0) return Status::failure(ERROR_INVALID_PARAMETER);
    return NamedObjectAccess::create(ObjectKind::Section, name, false, false, size, descriptorSddl);
}

Result<NamedObject> openNamedObject(ObjectKind kind, std::string_view name, std::uint32_t access) {
    auto path = namedObjectPath(name);
    if (!path) return path.status();
    auto object = NamedObjectAccess::openExisting(*path, 0);
    if (!object) return object.code() == ERROR_PATH_NOT_FOUND ? Status::failure(ERROR_FILE_NOT_FOUND) : object.status();
    if (object->kind() != kind) return Status::failure(ERROR_INVALID_HANDLE);
    if (auto status = checkAccess(NamedObjectAccess::descriptor(*object), *path, kind, access); !status) return status;
    return object;
}

}  // namespace platform
