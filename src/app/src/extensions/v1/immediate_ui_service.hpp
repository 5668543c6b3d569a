#pragma once
// The immediate-UI capability, host side: a module submits one command record per UI call
// while one of its panels is being drawn; the record is checked and handed to the program's
// command interpreter, which performs it at once and writes the results back.
//
// Thread: the UI thread only; no lock.
#include "extensions/v1/capability_registry.hpp"
#include "extensions/v1/extension_interface.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace zemb::extensions::v1 {

using ImmediateUiCommandCallback = std::function<ZEMBResult(ZEMBImmediateUiCommandV1&)>;

class ExtensionImmediateUiService {
public:
    explicit ExtensionImmediateUiService(ImmediateUiCommandCallback command) : command_(std::move(command)) {}

    // --- host side (provider and release) ---
    const ZEMBHostImmediateUiV1* tableFor(ModuleHandle module);
    void release(ModuleHandle module);

    // --- the UI service says whose panel is being drawn ---
    void beginOwnerDraw(ModuleHandle module) { currentOwner_ = module; }
    void endOwnerDraw() { currentOwner_ = nullptr; }
    ModuleHandle currentOwner() const { return currentOwner_; }
    // The position (from 1) of the module's active entry; 0 when it has none.
    std::size_t ownerKey(ModuleHandle module) const;

    ZEMBResult submitCommand(void* context, ZEMBImmediateUiCommandV1* command);

private:
    struct Entry {
        ExtensionImmediateUiService* service = nullptr;
        ModuleHandle module = nullptr;
        bool active = true;
        ZEMBHostImmediateUiV1 table{};
    };
    ImmediateUiCommandCallback command_;
    // Inactive entries stay until the host ends, so a stale table answers "not found".
    std::vector<std::unique_ptr<Entry>> entries_;
    ModuleHandle currentOwner_ = nullptr;
};

}  // namespace zemb::extensions::v1
