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

# Pictures are encoded with stb.
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
target_link_libraries(zemb_imgui PUBLIC PkgConfig::STB)

# The shipped fonts folder of a build: Noto Sans from fonts-noto-core and Noto Sans Mono from
# fonts-noto-mono, linked under the file names the shipped themes use (Noto Sans Mono takes the
# monospaced role; weights the package does not carry fall back to its nearest face), and the two
# Noto symbol faces that every atlas font takes its arrows and symbols from.
set(ZEMB_BUILD_FONTS_DIR ${CMAKE_BINARY_DIR}/assets/fonts)
file(MAKE_DIRECTORY ${ZEMB_BUILD_FONTS_DIR})
set(noto_dir /usr/share/fonts/truetype/noto)
foreach(pair
    "NotoSans-Regular.ttf=NotoSans-Regular.ttf"
    "NotoSans-Bold.ttf=NotoSans-Bold.ttf"
    "NotoSans-Italic.ttf=NotoSans-Italic.ttf"
    "NotoSans-BoldItalic.ttf=NotoSans-BoldItalic.ttf"
    "NotoSansMono-Regular.ttf=NotoSansMono-Regular.ttf"
    "NotoSansMono-Bold.ttf=NotoSansMono-Bold.ttf"
    "NotoSans-SemiBold.ttf=NotoSans-Bold.ttf"
    "NotoSans-Black.ttf=NotoSans-Bold.ttf"
    "NotoSans-VariableFont_wdth,wght.ttf=NotoSans-Regular.ttf"
    "CascadiaCode.ttf=NotoSansMono-Regular.ttf"
    "NotoSansSymbols-Regular.ttf=NotoSansSymbols-Regular.ttf"
    "NotoSansSymbols2-Regular.ttf=NotoSansSymbols2-Regular.ttf")
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 shipped_name)
  list(GET parts 1 system_name)
  if(EXISTS ${noto_dir}/${system_name} AND NOT EXISTS ${ZEMB_BUILD_FONTS_DIR}/${shipped_name})
    file(CREATE_LINK ${noto_dir}/${system_name} ${ZEMB_BUILD_FONTS_DIR}/${shipped_name} SYMBOLIC)
  endif()
endforeach()
target_compile_definitions(zemb_imgui PUBLIC ZEMB_BUILD_FONTS_DIR="${ZEMB_BUILD_FONTS_DIR}")
