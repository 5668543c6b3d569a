# Dear ImGui 1.86 from Debian, with the SDL2 platform and SDL renderer backends that the
# package ships as example sources, compiled here into a small library of ours.
find_package(SDL2 REQUIRED)
find_package(Freetype REQUIRED)
find_package(OpenGL REQUIRED)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)

set(imgui_backends /usr/share/doc/libimgui-dev/examples/backends)
add_library(zemb_imgui STATIC
  ${imgui_backends}/imgui_impl_sdl.cpp
  ${imgui_backends}/imgui_impl_sdlrenderer.cpp)
target_include_directories(zemb_imgui SYSTEM PUBLIC /usr/include/imgui /usr/include/imgui/backends)
target_link_libraries(zemb_imgui PUBLIC PkgConfig::IMGUI SDL2::SDL2 Freetype::Freetype OpenGL::GL)
# Third-party example sources: not ours to warn about.
target_compile_options(zemb_imgui PRIVATE -w)
