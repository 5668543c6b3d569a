# Helpers that keep each folder's CMakeLists short.

# zemb_include_root(<target> <dir>)
# Layering: a library's include path holds only its own folder (under the prefix the code
# includes it by, "storage/…", "platform/…", "tabs/Equalizer/…") and, through its links, the
# folders of what it links. Each library gets a staging folder in the build tree with one link
# to its source folder, so an include of a higher layer fails to compile.
function(zemb_include_root target dir)
  set(app_root ${CMAKE_SOURCE_DIR}/src/app/src)
  cmake_path(IS_PREFIX app_root ${dir} NORMALIZE in_app)
  if(in_app)
    file(RELATIVE_PATH prefix ${app_root} ${dir})
  else()
    file(RELATIVE_PATH prefix ${CMAKE_SOURCE_DIR} ${dir})
  endif()
  set(stage ${CMAKE_BINARY_DIR}/include/${target})
  set(link ${stage}/${prefix})
  cmake_path(GET link PARENT_PATH parent)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${link})
    file(CREATE_LINK ${dir} ${link} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${stage})
  else()
    target_include_directories(${target} PUBLIC ${stage})
  endif()
endfunction()

# zemb_library(NAME <target> [DIR <dir>] [DEPS ...] [SKIP <subfolder>...] [STRICT_FP])
# One static library from every .cpp in DIR (default: the current folder) and its subfolders,
# except the subfolders named in SKIP (a layer of their own).
# STRICT_FP keeps each multiply and add separately rounded (no FMA contraction),
# as the DSP, fitting and drawing code expects bit-identical results on every machine.
function(zemb_library)
  cmake_parse_arguments(ARG "STRICT_FP" "NAME;DIR" "DEPS;SKIP" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*/*.cpp)
  foreach(sub IN LISTS ARG_SKIP)
    list(FILTER sources EXCLUDE REGEX "^${ARG_DIR}/${sub}/")
  endforeach()
  if(NOT sources)
    # A folder of headers only still names its dependencies.
    add_library(${ARG_NAME} INTERFACE)
    zemb_include_root(${ARG_NAME} ${ARG_DIR})
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${ARG_NAME} STATIC ${sources})
  zemb_include_root(${ARG_NAME} ${ARG_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
  if(ARG_STRICT_FP)
    target_compile_options(${ARG_NAME} PRIVATE -ffp-contract=off)
  endif()
  zemb_unity(${ARG_NAME} ${ZEMB_UNITY})
endfunction()

# zemb_unity(<target> <enabled> [<files per batch>])
# Compiles the target's files in batches (ZEMB_UNITY_BATCH files, 0 for all of them in one): most
# of a library file's compile time is parsing the headers it shares with its neighbours (the JSON
# library, <filesystem>) and compiling the inline code they share, done once per batch instead of
# once per file. Flags stay per target (STRICT_FP holds for the whole batch), and
# CMake keeps a file with its own compile options or definitions out of every batch.
# The test UnityBatches.NoFileSharesABatchItCouldChange (tools/unity_hazards.py) lists any batched
# library file that could change a neighbour silently.
function(zemb_unity target enabled)
  set(size ${ZEMB_UNITY_BATCH})
  if(ARGC GREATER 2)
    set(size ${ARGV2})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${enabled} UNITY_BUILD_BATCH_SIZE ${size})
  # Xlib defines the types Status and Bool as macros. Left defined for a batch neighbour, they
  # change the return type it sees of a function declared later (platform::Status becomes int)
  # while the function's name stays the same, so caller and callee disagree on how the result is
  # returned: it crashes at run time rather than failing to compile. Such a file compiles alone.
  set_target_properties(${target} PROPERTIES UNITY_BUILD_CODE_AFTER_INCLUDE
    "#if defined(Status) || defined(Bool)\n#error \"this file leaves Xlib's type macros defined for its batch: compile it alone (zemb_compile_alone)\"\n#endif")
  # (Not if(on): CMake reads a bare "on" as the constant ON, whatever the variable holds.)
  if(enabled)
    # In a batch every file is an included file, where GCC warns of a class outside an anonymous
    # namespace holding a type from inside one; that is sound within one file.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# The fixtures whose cases each keep a process of their own (cmake/ZembSuites.cmake), each with
# why: a case that leaves the process changed for the next in a way no test can undo. None does.
set(ZEMB_CASE_PER_PROCESS "")

# zemb_test(NAME <target> LABEL <area> SOURCES ... [DEPS ...])
# One GoogleTest program; CTest runs its suites (a suite's cases in one process, small suites a
# few together, cmake/ZembSuites.cmake), labelled with their area.
function(zemb_test)
  cmake_parse_arguments(ARG "" "NAME;LABEL" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  # Compiling a test program's files together emits the code they share (GoogleTest's
  # assertions, the library templates they instantiate) once instead of once per file: about a
  # third of the compile time on a machine with few cores. Each file's own helpers therefore live
  # in a namespace named after the file, or carry names no neighbour uses.
  zemb_unity(${ARG_NAME} ${ZEMB_UNITY_TESTS} ${ZEMB_UNITY_TESTS_BATCH})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${ARG_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_definitions(${ARG_NAME} PRIVATE
    ZEMB_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/data/frequency-responses"
    ZEMB_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    ZEMB_BINARY_DIR="${CMAKE_BINARY_DIR}")
  zemb_discover_suites(${ARG_NAME} ${ARG_LABEL})
endfunction()

# zemb_discover_suites(<target> <area>)
# Lists the program's suites when CTest starts (as gtest_discover_tests' PRE_TEST does for cases).
function(zemb_discover_suites target area)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  file(GENERATE OUTPUT ${base}_suites.cmake CONTENT
"include([==[${CMAKE_SOURCE_DIR}/cmake/ZembSuites.cmake]==])
zemb_add_suites([==[$<TARGET_FILE:${target}>]==] [==[${base}_cases.txt]==]
  [==[${area}]==] [==[ZEMB_TEST_AREA=${area}]==] [==[${ZEMB_CASE_PER_PROCESS}]==]
  [==[${CMAKE_BINARY_DIR}/costed_tests.txt]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_suites.cmake)
endfunction()

# zemb_case_costs(<test> <seconds> ...), called after the folders below the current one
# The tests (a suite; a case, of a program whose cases CTest lists one by one) that take far
# longer than the rest, with about how long each takes in the sanitizer build. CTest starts the
# costliest first; without this, a clean build has no record of past runs and a half-minute test
# may start last and keep one core busy while the others idle. The costs are read in every folder
# below once its tests are listed (CTest reads a folder's included files after its own tests). A
# name that no longer exists is ignored: a renamed test only loses its place in the queue.
# A suite named here is a test of its own; the others share a process a few at a time. Those
# also listed after SERIAL run with no other test beside them (end-to-end walks whose timing a
# loaded machine would change).
function(zemb_case_costs)
  cmake_parse_arguments(ARG "" "" "SERIAL" ${ARGN})
  set(pairs ${ARG_UNPARSED_ARGUMENTS})
  set(text "")
  get_property(names GLOBAL PROPERTY ZEMB_COSTED_TESTS)
  while(pairs)
    list(POP_FRONT pairs name seconds)
    string(APPEND text "set_tests_properties([=[${name}]=] PROPERTIES COST ${seconds})\n")
    list(APPEND names "${name}")
  endwhile()
  foreach(name IN LISTS ARG_SERIAL)
    string(APPEND text "set_tests_properties([=[${name}]=] PROPERTIES RUN_SERIAL TRUE)\n")
  endforeach()
  set_property(GLOBAL PROPERTY ZEMB_COSTED_TESTS "${names}")
  list(JOIN names "\n" lines)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/costed_tests.txt CONTENT "${lines}\n" @ONLY)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/case_costs.cmake)
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}" @ONLY)
  set(folders ${CMAKE_CURRENT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(listed DIRECTORY ${folder} PROPERTY TEST_INCLUDE_FILES)
    if(listed)
      set_property(DIRECTORY ${folder} APPEND PROPERTY TEST_INCLUDE_FILES ${file})
    endif()
    get_property(below DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${below})
  endwhile()
endfunction()

# zemb_compile_alone(<file>...)
# Files of a library or test program compiled on their own rather than in a batch with their
# neighbours: those that see a declaration a neighbour cannot see beside its own (the presets' and
# the DSP core's bass-effect settings share one name), that bring a whole namespace into scope, or
# whose file-local helpers would become overloads of a neighbour's. Relative names are taken from
# the current folder.
function(zemb_compile_alone)
  set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# zemb_simd_paths(<target> LABEL <area> FILTER <gtest filter>)
# The cases that hold each run-time vector path to its reference, run once more on every path
# ZEMB_SIMD forces (a level the processor lacks runs its widest own path instead).
function(zemb_simd_paths target)
  cmake_parse_arguments(ARG "" "LABEL;FILTER" "" ${ARGN})
  foreach(level scalar avx2 avx512)
    add_test(NAME ${target}.simd.${level} COMMAND ${target} --gtest_filter=${ARG_FILTER})
    set_tests_properties(${target}.simd.${level} PROPERTIES LABELS "${ARG_LABEL};simd"
      ENVIRONMENT "ZEMB_SIMD=${level};ZEMB_TEST_AREA=${ARG_LABEL}")
  endforeach()
endfunction()

# zemb_area_tests(<area> DEPS ...): every .cpp in the current folder becomes one test program.
function(zemb_area_tests area)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    zemb_test(NAME test_${area} LABEL ${area} SOURCES ${sources} DEPS ${ARG_DEPS})
  endif()
endfunction()

# zemb_bench(NAME <target> SOURCES ... [DEPS ...])
function(zemb_bench)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_compile_definitions(${ARG_NAME} PRIVATE ZEMB_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/data/frequency-responses")
  if(ZEMB_SANITIZE)
    # Benchmarks run from the release build; the sanitizer build only proves they compile, and their
    # own files skip the instrumentation nothing here would run (the libraries keep theirs).
    target_compile_options(${ARG_NAME} PRIVATE -fno-sanitize=all)
  endif()
endfunction()
