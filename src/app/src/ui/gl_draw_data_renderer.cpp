/*
 * Draws the ImGui interface with OpenGL 3.3: it turns draw data into indexed, scissored, textured
 * triangles and keeps the textures those draws may use. All of it works on one process-wide state,
 * so every renderer object shares the same program, buffers and textures, and each call needs the
 * GL context and the ImGui context current. After the one-time setup, a frame begins by emptying
 * the streaming buffers and counters, then one or more viewports are drawn into them. A draw list
 * that no longer fits goes to a buffer pair of its own, which later frames reuse. Textures are
 * known by their GL name widened to 64 bits, and a draw command whose texture is not registered is
 * skipped.
 */
#include "ui/gl_draw_data_renderer.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "ui/gl_functions.hpp"
#include "ui/imgui_compat.hpp"

namespace zemb {

namespace {

// Maps pixels with the origin at the top left to clip space, where y points up. With a width of
// 800, x = 0 gives -1, 400 gives 0 and 800 gives 1; y = 0 gives 1, the top edge.
constexpr const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_texcoord0;
layout(location = 2) in vec4 a_color0;
uniform vec2 u_viewTexel;
out vec2 v_texcoord0;
out vec4 v_color0;
void main() {
  v_texcoord0 = a_texcoord0;
  v_color0 = a_color0;
  gl_Position = vec4(2.0 * a_position.x * u_viewTexel.x - 1.0, 1.0 - 2.0 * a_position.y * u_viewTexel.y, 0.0, 1.0);
}
)";

constexpr const char* kFragmentShader = R"(#version 330 core
uniform sampler2D s_tex;
in vec2 v_texcoord0;
in vec4 v_color0;
out vec4 o_color;
void main() { o_color = texture(s_tex, v_texcoord0) * v_color0; }
)";

// Measured on ImGui's clock: a slot last used at 5 s can be freed from the first frame after 15 s.
constexpr double kSlotIdleSeconds = 10.0;

// The size given at creation, kept because updates are checked against it.
struct GlTexture {
    uint32_t width = 0, height = 0;
};

struct State {
    GLuint program = 0;
    GLint viewTexelLocation = -1;
    GLint samplerLocation = -1;
    GLuint vertexArray = 0;
    GLuint transientVertices = 0, transientIndices = 0;
    // Offsets of the next free byte; they carry on across the viewports of one frame, so a later
    // viewport does not overwrite vertices an earlier one has queued.
    uint32_t transientVertexUsed = 0, transientIndexUsed = 0;  // bytes used this frame
    GLuint fontTexture = 0;
    uint32_t frameWidth = 0, frameHeight = 0;
    // Handed out from the front each frame; the first slotsUsed entries are taken, so slots no
    // longer needed gather at the back.
    std::vector<UiGlBufferSlot> bufferSlots;
    uint32_t slotsUsed = 0;
    // Keyed by GL name. The font texture is registered here too, which is what lets draw commands
    // find it and shutdown delete it.
    std::unordered_map<uint64_t, GlTexture> textures;
    UiFrameStats stats;
    // Holds the shifted copy of one list at a time and keeps its memory between lists.
    std::vector<ImDrawVert> scratch;
};

State& state() {
    static State s;
    return s;
}

// Returns 0 when compilation fails, with the shader object already deleted.
GLuint compile(GLenum kind, const char* source) {
    GLuint shader = gl.CreateShader(kind);
    gl.ShaderSource(shader, 1, &source, nullptr);
    gl.CompileShader(shader);
    GLint ok = 0;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        gl.DeleteShader(shader);
        return 0;
    }
    return shader;
}

bool createProgram(State& s) {
    GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader);
    GLuint fs = compile(GL_FRAGMENT_SHADER, kFragmentShader);
    if (!vs || !fs) {
        if (vs) gl.DeleteShader(vs);
        if (fs) gl.DeleteShader(fs);
        return false;
    }
    s.program = gl.CreateProgram();
    gl.AttachShader(s.program, vs);
    gl.AttachShader(s.program, fs);
    gl.LinkProgram(s.program);
    // The shaders stay attached, so GL only marks them here and frees them together with the
    // program.
    gl.DeleteShader(vs);
    gl.DeleteShader(fs);
    GLint ok = 0;
    gl.GetProgramiv(s.program, GL_LINK_STATUS, &ok);
    if (!ok) {
        gl.DeleteProgram(s.program);
        s.program = 0;
        return false;
    }
    s.viewTexelLocation = gl.GetUniformLocation(s.program, "u_viewTexel");
    s.samplerLocation = gl.GetUniformLocation(s.program, "s_tex");
    return true;
}

// Returns 0 when GL gives no name or refuses the storage. The new texture is not registered; that
// is up to the caller.
GLuint makeTexture(uint32_t w, uint32_t h, const uint8_t* rgba, bool linear) {
    GLuint name = 0;
    gl.GenTextures(1, &name);
    if (!name) return 0;
    gl.BindTexture(GL_TEXTURE_2D, name);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are read as tightly packed; these settings belong to the context, so earlier uploads
    // may have left other values.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Clears errors left by earlier calls, so that the check after the upload reports only this
    // upload.
    while (gl.GetError() != GL_NO_ERROR) {}
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(w), GLsizei(h), 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    if (gl.GetError() != GL_NO_ERROR) {
        gl.DeleteTextures(1, &name);
        return 0;
    }
    return name;
}

// Binds the vertex array to a buffer pair with the UI vertex layout (x, y, u, v as floats, colour
// as four normalised bytes: 20 bytes).
void bindBuffers(State& s, GLuint vertices, GLuint indices) {
    // The order matters: the vertex array records the attribute pointers and the index buffer, and
    // each pointer captures the vertex buffer bound at that moment.
    gl.BindVertexArray(s.vertexArray);
    gl.BindBuffer(GL_ARRAY_BUFFER, vertices);
    gl.EnableVertexAttribArray(0);
    gl.EnableVertexAttribArray(1);
    gl.EnableVertexAttribArray(2);
    gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert), (void*)offsetof(ImDrawVert, pos));
    gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert), (void*)offsetof(ImDrawVert, uv));
    gl.VertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert), (void*)offsetof(ImDrawVert, col));
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
}

// Takes the next slot of this frame and makes it large enough for nV vertices and nI indices.
// Growing discards the old contents, which is fine because the caller uploads the whole list
// afterwards. The pointer holds only until the next call, since adding a slot may move the vector.
// Returns null when GL gives no buffer name.
UiGlBufferSlot* acquireBufferSlot(State& s, uint32_t nV, uint32_t nI) {
    if (s.slotsUsed == s.bufferSlots.size()) s.bufferSlots.emplace_back();
    UiGlBufferSlot& slot = s.bufferSlots[s.slotsUsed++];
    auto ensure = [](GLuint& buffer, uint32_t& capacity, uint32_t need, GLenum target, uint32_t elementBytes) {
        if (capacity < need || buffer == 0) {
            // Capacities count elements, not bytes: a need of 5000 becomes 8192. They never shrink
            // while the slot lives.
            if (capacity < need) capacity = UiGlRenderer::growCapacity(need);
            if (buffer == 0) gl.GenBuffers(1, &buffer);
            gl.BindBuffer(target, buffer);
            gl.BufferData(target, GLsizeiptr(uint64_t(capacity) * elementBytes), nullptr, GL_DYNAMIC_DRAW);
        }
    };
    // The index buffer binding is part of the bound vertex array, so ours must be bound before the
    // index buffer is touched.
    gl.BindVertexArray(s.vertexArray);
    ensure(slot.vertexBuffer, slot.vertexCapacity, nV, GL_ARRAY_BUFFER, UiGlRenderer::kVertexBytes);
    ensure(slot.indexBuffer, slot.indexCapacity, nI, GL_ELEMENT_ARRAY_BUFFER, sizeof(ImDrawIdx));
    if (!slot.vertexBuffer || !slot.indexBuffer) return nullptr;
    slot.lastUsedTime = ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0;
    return &slot;
}

void destroySlot(UiGlBufferSlot& slot) {
    if (slot.vertexBuffer) gl.DeleteBuffers(1, &slot.vertexBuffer);
    if (slot.indexBuffer) gl.DeleteBuffers(1, &slot.indexBuffer);
    slot = UiGlBufferSlot{};
}

// Vertex positions relative to the view: the UI places every viewport in desktop coordinates.
const ImDrawVert* viewVertices(State& s, const ImDrawList& list, ImVec2 origin) {
    // With the view at the origin the list's own vertices serve without a copy. Otherwise the
    // result points into the scratch buffer and must be uploaded before the next list overwrites
    // it.
    if (origin.x == 0.0f && origin.y == 0.0f) return list.VtxBuffer.Data;
    s.scratch.assign(list.VtxBuffer.Data, list.VtxBuffer.Data + list.VtxBuffer.Size);
    for (ImDrawVert& v : s.scratch) {
        v.pos.x -= origin.x;
        v.pos.y -= origin.y;
    }
    return s.scratch.data();
}

}  // namespace

bool UiGlRenderer::init() {
    State& s = state();
    if (!createProgram(s)) return false;
    gl.GenVertexArrays(1, &s.vertexArray);
    gl.GenBuffers(1, &s.transientVertices);
    gl.GenBuffers(1, &s.transientIndices);
    gl.BindVertexArray(s.vertexArray);
    gl.BindBuffer(GL_ARRAY_BUFFER, s.transientVertices);
    gl.BufferData(GL_ARRAY_BUFFER, kTransientVertexBytes, nullptr, GL_STREAM_DRAW);
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.transientIndices);
    gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, kTransientIndexBytes, nullptr, GL_STREAM_DRAW);
    ImGuiIO& io = ImGui::GetIO();
    // Lets ImGui put more than 65,536 vertices in one list despite 16-bit indices; the draw call
    // adds each command's vertex offset as its base vertex.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.BackendRendererName = "opengl3";
    return rebuildFontTexture();
}

void UiGlRenderer::shutdown() {
    State& s = state();
    for (UiGlBufferSlot& slot : s.bufferSlots) destroySlot(slot);
    s.bufferSlots.clear();
    s.slotsUsed = 0;
    // This also deletes the font texture, so its name only needs resetting below.
    for (auto& [id, texture] : s.textures) {
        auto name = GLuint(id);
        gl.DeleteTextures(1, &name);
    }
    s.textures.clear();
    s.fontTexture = 0;
    if (s.transientVertices) gl.DeleteBuffers(1, &s.transientVertices);
    if (s.transientIndices) gl.DeleteBuffers(1, &s.transientIndices);
    if (s.vertexArray) gl.DeleteVertexArrays(1, &s.vertexArray);
    if (s.program) gl.DeleteProgram(s.program);
    s.transientVertices = s.transientIndices = s.vertexArray = s.program = 0;
}

void UiGlRenderer::newFrame(uint32_t width, uint32_t height, float deltaSeconds) {
    State& s = state();
    s.frameWidth = width;
    s.frameHeight = height;
    double now = ImGui::GetTime();
    // Here slotsUsed still holds the previous frame's count, so this must run before the reset
    // below. Only slots at the back that the last frame did not need are freed.
    while (s.bufferSlots.size() > s.slotsUsed && s.bufferSlots.back().lastUsedTime < now - kSlotIdleSeconds) {
        destroySlot(s.bufferSlots.back());
        s.bufferSlots.pop_back();
    }
    s.slotsUsed = 0;
    s.stats = {};
    for (const UiGlBufferSlot& slot : s.bufferSlots) s.stats.dynamicBufferBytes += slot.vertexCapacity * kVertexBytes;
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(width), float(height));
    // ImGui requires a positive time step, so zero or negative input counts as one sixtieth of a
    // second.
    io.DeltaTime = deltaSeconds > 0.0f ? deltaSeconds : 1.0f / 60.0f;
    // The streaming buffers start each frame empty; orphaning lets the driver keep the old storage
    // for draws still in flight.
    s.transientVertexUsed = s.transientIndexUsed = 0;
    gl.BindVertexArray(s.vertexArray);
    gl.BindBuffer(GL_ARRAY_BUFFER, s.transientVertices);
    gl.BufferData(GL_ARRAY_BUFFER, kTransientVertexBytes, nullptr, GL_STREAM_DRAW);
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.transientIndices);
    gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, kTransientIndexBytes, nullptr, GL_STREAM_DRAW);
}

// Needs newFrame for the size and ImGui::Render for the draw data; without draw data nothing is
// drawn.
void UiGlRenderer::renderMainViewport() {
    State& s = state();
    renderDrawData(ImGui::GetDrawData(), s.frameWidth, s.frameHeight);
}

void UiGlRenderer::renderDrawData(const ImDrawData* drawData, uint32_t width, uint32_t height) {
    State& s = state();
    if (!drawData || drawData->CmdListsCount == 0) return;
    gl.Viewport(0, 0, GLsizei(width), GLsizei(height));
    gl.Enable(GL_BLEND);
    gl.BlendEquation(GL_FUNC_ADD);
    gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.Disable(GL_CULL_FACE);
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_STENCIL_TEST);
    gl.Enable(GL_SCISSOR_TEST);
    gl.UseProgram(s.program);
    gl.Uniform1i(s.samplerLocation, 0);
    // A zero size counts as 1 to avoid dividing by zero.
    gl.Uniform2f(s.viewTexelLocation, 1.0f / float(std::max(width, 1u)), 1.0f / float(std::max(height, 1u)));
    gl.ActiveTexture(GL_TEXTURE0);

    const ImVec2 origin = drawData->DisplayPos;
    const ImVec2 size = drawData->DisplaySize;
    for (int l = 0; l < drawData->CmdListsCount; ++l) {
        const ImDrawList& list = *drawData->CmdLists[l];
        auto nV = uint32_t(list.VtxBuffer.Size), nI = uint32_t(list.IdxBuffer.Size);
        if (nV == 0 || nI == 0) continue;
        const uint32_t vBytes = nV * kVertexBytes, iBytes = nI * uint32_t(sizeof(ImDrawIdx));
        GLint baseVertex = 0;
        uintptr_t indexByteOffset = 0;
        const ImDrawVert* vertices = viewVertices(s, list, origin);
        // Both parts must fit or the whole list moves to a slot; a smaller list after it may still
        // use the streaming buffers. The used counts grow only after passing this test, so the
        // subtractions cannot wrap.
        if (kTransientVertexBytes - s.transientVertexUsed < vBytes ||
            kTransientIndexBytes - s.transientIndexUsed < iBytes) {
            UiGlBufferSlot* slot = acquireBufferSlot(s, nV, nI);
            if (!slot) continue;
            ++s.stats.overflowLists;
            bindBuffers(s, slot->vertexBuffer, slot->indexBuffer);
            gl.BufferSubData(GL_ARRAY_BUFFER, 0, vBytes, vertices);
            gl.BufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, iBytes, list.IdxBuffer.Data);
        } else {
            bindBuffers(s, s.transientVertices, s.transientIndices);
            gl.BufferSubData(GL_ARRAY_BUFFER, s.transientVertexUsed, vBytes, vertices);
            gl.BufferSubData(GL_ELEMENT_ARRAY_BUFFER, s.transientIndexUsed, iBytes, list.IdxBuffer.Data);
            // The indices are relative to their own list, so the base vertex shifts them to where
            // the list starts: after 100 streamed vertices it is 100. The division is exact
            // because only whole vertices are added.
            baseVertex = GLint(s.transientVertexUsed / kVertexBytes);
            indexByteOffset = s.transientIndexUsed;
            s.transientVertexUsed += vBytes;
            s.transientIndexUsed += iBytes;
        }
        s.stats.vertices += nV;
        s.stats.indices += nI;
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback) {
                // ImDrawCallback_ResetRenderState is a marker value, not a function, and must not
                // be called.
                if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(&list, &cmd);
                continue;
            }
            auto range = commandRange(nV, nI, cmd.VtxOffset, cmd.IdxOffset, cmd.ElemCount);
            if (!range) continue;
            // Geometry from outside (an extension's) may point past its vertices; the driver would read
            // beyond the list, so such a command is skipped.
            const ImDrawIdx* first = list.IdxBuffer.Data + range->firstIndex;
            if (*std::max_element(first, first + range->indexCount) >= range->vertexCount) continue;
            // Clip rectangles use desktop coordinates, so they are moved by the view's origin and
            // cut to its size. With a height of 600, a clip from y = 100 to 150 becomes a scissor
            // box starting at row 450, 50 rows high.
            float x0 = std::max(0.0f, cmd.ClipRect.x - origin.x);
            float x1 = std::min(size.x, cmd.ClipRect.z - origin.x);
            float y0 = std::max(0.0f, cmd.ClipRect.y - origin.y);
            float y1 = std::min(size.y, cmd.ClipRect.w - origin.y);
            float w = x1 - x0, h = y1 - y0;
            if (w <= 0 || h <= 0) continue;
            auto texture = s.textures.find(imgui_compat::fromTextureId(cmd.TextureId));
            if (texture == s.textures.end()) continue;
            // The framebuffer's rows count from the bottom.
            gl.Scissor(GLint(x0), GLint(height) - GLint(y0) - GLint(h), GLsizei(w), GLsizei(h));
            gl.BindTexture(GL_TEXTURE_2D, GLuint(texture->first));
            gl.DrawElementsBaseVertex(GL_TRIANGLES, GLsizei(range->indexCount), GL_UNSIGNED_SHORT,
                                      reinterpret_cast<void*>(indexByteOffset + range->firstIndex * sizeof(ImDrawIdx)),
                                      baseVertex + GLint(range->firstVertex));
            // The limit is only counted, not enforced: draws beyond it are still issued.
            if (++s.stats.drawCalls > kMaxDrawCalls) ++s.stats.drawCallsOverLimit;
        }
    }
    // A scissor left enabled would also restrict later clears of the framebuffer.
    gl.Disable(GL_SCISSOR_TEST);
    gl.BindVertexArray(0);
}

bool UiGlRenderer::rebuildFontTexture() {
    State& s = state();
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Build();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    if (!pixels || w <= 0 || h <= 0) return false;
    // The old texture goes only once the atlas has delivered pixels, so an empty atlas leaves it
    // in place. If the upload then fails, there is no font texture until a later rebuild succeeds.
    if (s.fontTexture) destroyTexture(s.fontTexture);
    s.fontTexture = makeTexture(uint32_t(w), uint32_t(h), pixels, true);
    if (!s.fontTexture) return false;
    s.textures[s.fontTexture] = GlTexture{uint32_t(w), uint32_t(h)};
    // Text commands carry this id, so it must be set anew whenever the texture is replaced.
    io.Fonts->SetTexID(imgui_compat::toTextureId(s.fontTexture));
    return true;
}

// Uses nearest filtering, unlike the font texture, so scaled pictures show hard pixel edges. The
// caller releases the texture with destroyTexture; otherwise it lives until shutdown.
uint64_t UiGlRenderer::createTexture(uint32_t width, uint32_t height, const uint8_t* rgba) {
    GLuint name = makeTexture(width, height, rgba, false);
    if (!name) return kNoTexture;
    state().textures[name] = GlTexture{width, height};
    return name;
}

// Writes from the texture's first texel; a smaller picture leaves the rest as it was, and the
// recorded size does not change.
bool UiGlRenderer::updateTexture(uint64_t id, uint32_t width, uint32_t height, const uint8_t* rgba) {
    State& s = state();
    auto it = s.textures.find(id);
    // A larger picture than the texture holds would write outside it.
    if (it == s.textures.end() || width > it->second.width || height > it->second.height) return false;
    gl.BindTexture(GL_TEXTURE_2D, GLuint(id));
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return true;
}

bool UiGlRenderer::ownsTexture(uint64_t id) { return state().textures.contains(id); }

void UiGlRenderer::destroyTexture(uint64_t id) {
    State& s = state();
    // Only registered names reach GL, so an unknown id or a second call for the same one does
    // nothing.
    if (!s.textures.erase(id)) return;
    auto name = GLuint(id);
    gl.DeleteTextures(1, &name);
    if (name == s.fontTexture) s.fontTexture = 0;
}

UiFrameStats UiGlRenderer::frameStats() { return state().stats; }

// Rounds up to a power of two, at least 4096: 4096 stays, 4097 gives 8192.
uint32_t UiGlRenderer::growCapacity(uint32_t n) {
    if (n <= 4096) return 4096;
    // Beyond this the doubling would wrap to 0 and the loop would never end, so the exact need is
    // returned.
    if (n > 0x80000000u) return n;
    uint32_t c = 4096;
    while (c < n) c <<= 1;
    return c;
}

// Checks a command against its list and returns nothing if it is empty or leaves the list. The
// vertex count is all that follows the offset: with 100 vertices and offset 40 it is 60, so the
// caller accepts indices up to 59.
std::optional<UiGlCommandRange> UiGlRenderer::commandRange(uint32_t nV, uint32_t nI, uint32_t vertexOffset,
                                                           uint32_t indexOffset, uint32_t elementCount) {
    // The sum is taken in 64 bits; in 32 bits an offset of 4294967295 plus 2 would wrap to 1 and
    // pass.
    if (elementCount == 0 || vertexOffset >= nV || uint64_t(indexOffset) + elementCount > nI) return std::nullopt;
    return UiGlCommandRange{vertexOffset, nV - vertexOffset, indexOffset, elementCount};
}

}  // namespace zemb
