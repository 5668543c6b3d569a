#include "platform/modules.hpp"

#include "platform/clock.hpp"
#include "platform/files.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

namespace platform {
namespace {

std::uint64_t readLittle(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = value << 8 | bytes[at + i];
    return value;
}

constexpr std::string_view kVersionKey = "TallomirVersion=";

}  // namespace

Module& Module::operator=(Module&& other) noexcept {
    if (this != &other) {
        unload();
        handle_ = other.handle_;
        path_ = std::move(other.path_);
        other.handle_ = nullptr;
    }
    return *this;
}

Module::~Module() { unload(); }

void* Module::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

void Module::unload() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
}

Result<Module> loadModule(const std::filesystem::path& path) {
    if (::access(path.c_str(), F_OK) != 0) return Status::failure(ERROR_MOD_NOT_FOUND);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return Status::failure(ERROR_BAD_EXE_FORMAT);
    Module module;
    module.handle_ = handle;
    module.path_ = path;
    return module;
}

Result<std::filesystem::path> modulePathOfAddress(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || !info.dli_fname) return Status::failure(ERROR_MOD_NOT_FOUND);
    std::error_code ec;
    auto path = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::filesystem::path(info.dli_fname) : path;
}

std::optional<std::string> parseVersionNote(std::span<const std::uint8_t> bytes) {
    // ELF64, little-endian.
    if (bytes.size() < 64 ||
        std::memcmp(bytes.data(),
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        bytes[4] != 2 || bytes[5] != 1)
        return std::nullopt;
    const std::uint64_t sectionTable = readLittle(bytes, 0x28, 8);
    const std::uint64_t entrySize = readLittle(bytes, 0x3A, 2);
    const std::uint64_t count = readLittle(bytes, 0x3C, 2);
    if (entrySize < 64 || sectionTable > bytes.size() || count > (bytes.size() - sectionTable) / entrySize)
        return std::nullopt;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t header = sectionTable + i * entrySize;
        if (readLittle(bytes, header + 4, 4) != 7) continue;  // SHT_NOTE
        const std::uint64_t offset = readLittle(bytes, header + 0x18, 8);
        const std::uint64_t size = readLittle(bytes, header + 0x20, 8);
        if (offset > bytes.size() || size > bytes.size() - offset) continue;
        // Notes: name size, description size, type, then name and description, each 4-aligned.
        for (std::uint64_t at = offset; at + 12 <= offset + size;) {
            const std::uint64_t nameSize = readLittle(bytes, at, 4);
            const std::uint64_t descSize = readLittle(bytes, at + 4, 4);
            const std::uint64_t nameAt = at + 12;
            const std::uint64_t descAt = nameAt + (nameSize + 3) / 4 * 4;
            const std::uint64_t next = descAt + (descSize + 3) / 4 * 4;
            if (nameSize > size || descSize > size || next > offset + size) break;
            const std::string_view name(reinterpret_cast<const char*>(bytes.data() + nameAt), nameSize);
            std::string_view desc(reinterpret_cast<const char*>(bytes.data() + descAt), descSize);
            if (name == std::string_view("Tallomir\0", 9)) {
                desc = desc.substr(0, desc.find('\0'));
                if (desc.starts_with(kVersionKey)) return std::string(desc.substr(kVersionKey.size()));
            }
            at = next;
        }
    }
    return std::nullopt;
}

Result<ModuleToken> moduleToken(const std::filesystem::path& path) {
    auto bytes = readFile(path);
    if (!bytes) return bytes.status();
    auto writeTime = lastWriteFileTime(path);
    if (!writeTime) return writeTime.status();
    ModuleToken token;
    token.text = parseVersionNote(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()))
                     .value_or(std::string());
    token.writeTime = *writeTime;
    token.size = bytes->size();
    return token;
}

}  // namespace platform
