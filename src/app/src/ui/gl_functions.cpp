#include "ui/gl_functions.hpp"

#include <SDL.h>

namespace zemb {

GlFunctions gl;

bool loadGlFunctions() {
    bool ok = true;
#define ZEMB_GL_LOAD(type, name)                                         \
    gl.name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name)); \
    ok = ok && gl.name != nullptr;
#define ZEMB_GL11_LOAD(name) ZEMB_GL_LOAD(decltype(&::gl##name), name)
    ZEMB_GL_FUNCTIONS(ZEMB_GL_LOAD)
    ZEMB_GL11_FUNCTIONS(ZEMB_GL11_LOAD)
#undef ZEMB_GL_LOAD
#undef ZEMB_GL11_LOAD
    return ok;
}

}  // namespace zemb
