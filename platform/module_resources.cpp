#include "platform/module_resources.hpp"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <string>

namespace platform {

namespace {

template <typename T>
bool readAt(std::ifstream& file, std::uint64_t offset, T& out) {
    file.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(file.read(reinterpret_cast<char*>(&out), sizeof out));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> loadModuleResource(int id) {
    std::ifstream file("/proc/self/exe", std::ios::binary);
    Elf64_Ehdr header{};
    if (!readAt(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shstrndx >= header.e_shnum) {
        return std::nullopt;
    }
    Elf64_Shdr names{};
    if (!readAt(file, header.e_shoff + std::uint64_t{header.e_shstrndx} * sizeof(Elf64_Shdr), names)) {
        return std::nullopt;
    }
    const std::string wanted = ".zemb.rsrc." + std::to_string(id);
    for (std::uint16_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section{};
        if (!readAt(file, header.e_shoff + std::uint64_t{i} * sizeof(Elf64_Shdr), section)) return std::nullopt;
        if (section.sh_name >= names.sh_size) continue;
        std::string name(wanted.size() + 1, '\0');
        file.seekg(static_cast<std::streamoff>(names.sh_offset + section.sh_name));
        file.read(name.data(), static_cast<std::streamsize>(name.size()));
        if (!file || name.compare(0, wanted.size(), wanted) != 0 || name[wanted.size()] != '\0') {
            file.clear();
            continue;
        }
        std::vector<std::uint8_t> bytes(section.sh_size);
        file.seekg(static_cast<std::streamoff>(section.sh_offset));
        if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
            return std::nullopt;
        }
        return bytes;
    }
    return std::nullopt;
}

}  // namespace platform
