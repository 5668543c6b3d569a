#pragma once
// A shared library opened on first use instead of linked: the program's start then maps and
// relocates neither it nor the libraries it needs. Each loader lists the functions it calls and
// finds them here, so a missing library or function is told by name instead of ending the program.
#include <memory>
#include <string>

namespace platform {

class LibraryFunctions {
public:
    // Opens `file` for the rest of the process (never closed: its exit handlers may be registered).
    explicit LibraryFunctions(const char* file);

    // Sets `slot` to the function `name`, or to null and notes the first one missing.
    template <typename Function>
    void find(Function& slot, const char* name) {
        slot = reinterpret_cast<Function>(address(name));
    }

    // The table once every function was found; else null, with `why` the `unavailable` text, ": "
    // and the problem.
    template <typename Table>
    std::unique_ptr<const Table> complete(std::unique_ptr<Table> table, const char* unavailable,
                                          std::string& why) const {
        if (!problem_.empty()) {
            why = std::string(unavailable) + ": " + problem_;
            return nullptr;
        }
        why.clear();
        return table;
    }

    // Empty when the file opened and every function was found; else the loader's reason or
    // "<file> has no <function>".
    const std::string& problem() const { return problem_; }

private:
    void* address(const char* name);

    const char* file_;
    void* handle_ = nullptr;
    std::string problem_;
};

}  // namespace platform
