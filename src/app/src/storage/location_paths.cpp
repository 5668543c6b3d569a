#include "storage/location_paths.hpp"

#include <system_error>

#include "storage/json_files.hpp"

namespace zemb::storage {

namespace {

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

std::filesystem::path resolvedLocation(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec) throw std::filesystem::filesystem_error("weakly_canonical", path, ec);
    return normalizedLocation(resolved);
}

}  // namespace

std::filesystem::path normalizedLocation(const std::filesystem::path& path) {
    std::filesystem::path result = path.lexically_normal();
    while (result.has_relative_path() && result.filename().empty()) result = result.parent_path();
    return result;
}

bool isSameOrInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const std::filesystem::path child = resolvedLocation(path);
    const std::filesystem::path parent = resolvedLocation(folder);
    auto c = child.begin();
    for (auto p = parent.begin(); p != parent.end(); ++p, ++c) {
        if (c == child.end()) return false;
        if (!equalIgnoringAsciiCase(p->string(), c->string())) return false;
    }
    return true;
}

bool locationsOverlap(const std::filesystem::path& first, const std::filesystem::path& second) {
    return isSameOrInside(first, second) || isSameOrInside(second, first);
}

std::string locationKey(const std::filesystem::path& path) {
    std::string key = pathToUtf8(normalizedLocation(path));
    for (char& c : key) c = foldAscii(c);
    return key;
}

bool isAtOrUnder(const std::filesystem::path& path, const std::filesystem::path& root) {
    const std::string pathKey = locationKey(path);
    const std::string rootKey = locationKey(root);
    if (pathKey == rootKey) return true;
    if (rootKey.empty() || pathKey.size() <= rootKey.size()) return false;
    if (pathKey.compare(0, rootKey.size(), rootKey) != 0) return false;
    const auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
    return isSeparator(rootKey.back()) || isSeparator(pathKey[rootKey.size()]);
}

}  // namespace zemb::storage
