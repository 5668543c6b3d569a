#pragma once
// The program's answers to the extension UI capability: every callback draws through the
// immediate-mode UI, the theme and the shared widgets into the window, panel or canvas that is
// current when the host calls it (inside an extension panel's tab content).
//
// Thread: the UI thread only.
#include "extensions/v1/ui_callbacks.hpp"
#include "ui/theme.hpp"
#include "widgets/containers.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <imgui.h>

namespace zemb {

class UiRenderer;

// Whether an extension canvas is open and where its surface lies on the screen.
struct ExtensionCanvasRenderState {
    bool open = false;
    ImVec2 origin{0, 0};
};

// A canvas colour role (0 to 7) as a packed colour; the roles that follow the current style (0, 1,
// 2 and the text colour that any other role gives) keep the style colour's alpha and its global alpha.
ImU32 canvasColorForRole(std::uint32_t role);

// The program's tile frame for a module's tile record; `title` and `button` hold its texts.
widgets::TileFrameDesc tileFrameDescription(const ZEMBUiTileV1& tile, const std::string& title, const std::string& button);

struct ExtensionUiDrawingContext {
    std::function<const Theme&()> theme;
    std::shared_ptr<ExtensionCanvasRenderState> canvas = std::make_shared<ExtensionCanvasRenderState>();
    UiRenderer* renderer = nullptr;  // textures; none without a renderer
};

// Every drawing callback of the UI capability except panel registration (7), activation (8, left
// empty) and redraw requests (9), which belong to the application shell.
extensions::v1::UiCallbacks makeExtensionUiDrawing(ExtensionUiDrawingContext context);

}  // namespace zemb
