#include "native_ui/drag_drop/output_batches.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

namespace zemb::DragDrop {

namespace {

namespace fs = std::filesystem;

constexpr int kFolderAttempts = 16;
constexpr std::string_view kForbiddenCharacters = "\\/:*?\"<>|";

// The folders written by this process; removed with their contents when the process ends.
struct OutputFolders {
    std::mutex mutex;
    std::vector<fs::path> folders;
    ~OutputFolders() {
        for (const fs::path& folder : folders) {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    }
};

OutputFolders& outputFolders() {
    static OutputFolders folders;
    return folders;
}

std::atomic<std::uint64_t> folderAttempts{0};

bool isForbiddenByte(unsigned char c) {
    return c < 0x20 || c == 0x7F || kForbiddenCharacters.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

fs::path utf8Path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string pathUtf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

void checkBatch(const std::vector<OutputTextFile>& files) {
    if (files.empty() || files.size() > kMaxOutputFiles) {
        throw std::runtime_error("Output requires between one and 512 files.");
    }
    std::set<std::string> seen;
    std::uint64_t total = 0;
    for (const OutputTextFile& file : files) {
        const auto type = static_cast<std::uint8_t>(file.type);
        if (!isValidFileName(file.fileName) || type < 1 || type > 7) {
            throw std::runtime_error("Output filename or file type is invalid.");
        }
        if (!seen.insert(toLowerAscii(file.fileName)).second) {
            throw std::runtime_error("Output filenames must be distinct, including case.");
        }
        total += file.contents.size();
        if (total > kMaxOutputBatchBytes) {
            throw std::runtime_error("Output file batch exceeds 64 MiB.");
        }
    }
}

fs::path createOutputFolder() {
    const fs::path temporary = fs::temp_directory_path();
    std::random_device random;
    for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
        const std::uint64_t c = ++folderAttempts;
        const std::uint32_t r = random();
        const fs::path folder = temporary / ("Zembroline-output-" + std::to_string(r) + "-" + std::to_string(c));
        std::error_code ec;
        if (fs::create_directory(folder, ec)) {
            return folder;
        }
        if (ec) {
            throw fs::filesystem_error("create_directory", folder, ec);
        }
    }
    throw std::runtime_error("Could not allocate an output directory.");
}

}  // namespace

std::shared_ptr<OutputSnapshot> writeOutputBatch(const std::vector<OutputTextFile>& files, std::string& error) {
    error.clear();
    fs::path folder;
    try {
        checkBatch(files);
        folder = createOutputFolder();
        auto snapshot = std::make_shared<OutputSnapshot>();
        snapshot->items.reserve(files.size());
        for (const OutputTextFile& file : files) {
            const fs::path path = folder / utf8Path(file.fileName);
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            if (out) {
                out.write(file.contents.data(), static_cast<std::streamsize>(file.contents.size()));
                out.close();
            }
            if (!out) {
                throw std::runtime_error("Could not write the output file.");
            }
            snapshot->items.emplace_back(file.type, pathUtf8(path));
        }
        const std::lock_guard<std::mutex> lock(outputFolders().mutex);
        outputFolders().folders.push_back(folder);
        return snapshot;
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!folder.empty()) {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    return nullptr;
}

std::string sanitizeFileName(std::string name, std::string_view extension, std::string_view fallback) {
    for (char& c : name) {
        if (isForbiddenByte(static_cast<unsigned char>(c))) c = '_';
    }
    if (!extension.empty() && name.size() >= extension.size() &&
        toLowerAscii(std::string_view(name).substr(name.size() - extension.size())) == toLowerAscii(extension)) {
        name.erase(name.size() - extension.size());
    }
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    const std::size_t first = name.find_first_not_of(' ');
    name.erase(0, first == std::string::npos ? name.size() : first);
    if (name.empty()) {
        name = fallback.empty() ? std::string("Export") : std::string(fallback);
    }
    name += extension;
    if (!isValidFileName(name)) {
        name.insert(0, "_");
    }
    return name;
}

bool isValidFileName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.back() == ' ' || name.back() == '.') {
        return false;
    }
    for (char c : name) {
        if (isForbiddenByte(static_cast<unsigned char>(c))) return false;
    }
    // Device names stay reserved so that exported files can be copied to any file system.
    const std::string stem = upperAscii(name.substr(0, name.find('.')));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") {
        return false;
    }
    if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9') {
        return false;
    }
    return true;
}

}  // namespace zemb::DragDrop
