// The OpenGL 3.3 entry points the GPU renderer uses, loaded through SDL from the current context.
#pragma once

#include <SDL_opengl.h>
#include <SDL_opengl_glext.h>

namespace zemb {

struct GlFunctions {
#define ZEMB_GL_FUNCTIONS(X)                                     \
    X(PFNGLCREATESHADERPROC, CreateShader)                       \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                       \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                     \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                         \
    X(PFNGLDELETESHADERPROC, DeleteShader)                       \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                     \
    X(PFNGLATTACHSHADERPROC, AttachShader)                       \
    X(PFNGLBINDATTRIBLOCATIONPROC, BindAttribLocation)           \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                         \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                       \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                     \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                           \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)           \
    X(PFNGLUNIFORM1IPROC, Uniform1i)                             \
    X(PFNGLUNIFORM2FPROC, Uniform2f)                             \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                 \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                 \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)           \
    X(PFNGLGENBUFFERSPROC, GenBuffers)                           \
    X(PFNGLBINDBUFFERPROC, BindBuffer)                           \
    X(PFNGLBUFFERDATAPROC, BufferData)                           \
    X(PFNGLBUFFERSUBDATAPROC, BufferSubData)                     \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                     \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)         \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray) \
    X(PFNGLDRAWELEMENTSBASEVERTEXPROC, DrawElementsBaseVertex)   \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                     \
    X(PFNGLBLENDEQUATIONPROC, BlendEquation)                     \
    X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate)             \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                 \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                 \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)       \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)   \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)
    // OpenGL 1.1 functions come from the same loader so that nothing links against libGL directly.
#define ZEMB_GL11_FUNCTIONS(X) \
    X(Enable)                  \
    X(Disable)                 \
    X(Scissor)                 \
    X(Viewport)                \
    X(ClearColor)              \
    X(Clear)                   \
    X(GenTextures)             \
    X(DeleteTextures)          \
    X(BindTexture)             \
    X(TexParameteri)           \
    X(TexImage2D)              \
    X(TexSubImage2D)           \
    X(PixelStorei)             \
    X(ReadPixels)              \
    X(GetIntegerv)             \
    X(GetError)                \
    X(Finish)
#define ZEMB_GL_MEMBER(type, name) type name = nullptr;
#define ZEMB_GL11_MEMBER(name) decltype(&::gl##name) name = nullptr;
    ZEMB_GL_FUNCTIONS(ZEMB_GL_MEMBER)
    ZEMB_GL11_FUNCTIONS(ZEMB_GL11_MEMBER)
#undef ZEMB_GL_MEMBER
#undef ZEMB_GL11_MEMBER
};

// The process-wide table, filled by loadGlFunctions for the current context.
extern GlFunctions gl;
// Loads every entry point; false when one is missing.
bool loadGlFunctions();

}  // namespace zemb
