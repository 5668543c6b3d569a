# Read by CTest (through each test program's entry in TEST_INCLUDE_FILES) before it runs tests:
# registers one test per GoogleTest suite of a program, so the suite's cases share one process.
# A sanitizer build's process costs about a second before its first case (loading the shared
# libraries, registering the instrumented globals, the leak scan at exit), most of the suite's
# time when each case had a process of its own.
#
# The program lists its cases with --gtest_list_tests; the list is kept beside the tests and read
# again only when the program is newer. A suite prints as "Suite.", a value-parameterised one as
# "Prefix/Suite." and a typed one as "Suite/0.": each such instance is one GoogleTest suite, and the
# instances of one fixture run in one test named after the fixture. A failure names the case in the
# test's output (GoogleTest's "[  FAILED  ]" lines); run one case alone with the program itself:
#   build/test/tests/dsp/test_dsp --gtest_filter=Suite.Case
#
# ZEMB_EXCLUDE_CASES (environment, a regular expression like ctest -E) leaves out the matching
# cases "Suite.Case" of every program, and a suite whose cases all match. ZEMB_EACH_CASE=1
# (environment) runs every case in a process of its own, named "Suite.Case", to tell a case that
# fails because of a neighbour from one that fails alone.

cmake_policy(VERSION 3.25)  # CTest reads this with no policies set (IN_LIST)

function(zemb_add_suites program list_file labels environment alone)
  if(NOT EXISTS "${program}")
    get_filename_component(name "${program}" NAME)
    add_test("${name}_NOT_BUILT" "${name}_NOT_BUILT")
    return()
  endif()
  if(NOT EXISTS "${list_file}" OR NOT "${list_file}" IS_NEWER_THAN "${program}")
    get_filename_component(dir "${list_file}" DIRECTORY)
    execute_process(COMMAND "${program}" --gtest_list_tests WORKING_DIRECTORY "${dir}"
      TIMEOUT 60 OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${program} --gtest_list_tests failed (${result}):\n${output}\n${errors}")
    endif()
    # One "Suite.Case" a line; the "  # GetParam() = …" and "  # TypeParam = …" remarks dropped.
    string(REPLACE ";" "\\;" output "${output}")
    string(REPLACE "\n" ";" lines "${output}")
    set(suite "")
    set(cases "")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "  #.*$" "" line "${line}")
      if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.$")
        set(suite "${CMAKE_MATCH_1}")
      elseif(suite AND line MATCHES "^  ([A-Za-z0-9_/]+)$")
        string(APPEND cases "${suite}.${CMAKE_MATCH_1}\n")
      endif()
    endforeach()
    file(WRITE "${list_file}" "${cases}")
  endif()

  get_filename_component(dir "${list_file}" DIRECTORY)
  set(exclude "$ENV{ZEMB_EXCLUDE_CASES}")
  file(STRINGS "${list_file}" cases)
  set(fixtures "")
  foreach(case IN LISTS cases)
    string(REGEX MATCH "^[^.]+" suite "${case}")
    # Prefix/Fixture and Fixture/3 are instances of Fixture.
    string(REGEX REPLACE "/[0-9]+$" "" fixture "${suite}")
    string(REGEX REPLACE "^.*/" "" fixture "${fixture}")
    if(fixture IN_LIST alone OR "$ENV{ZEMB_EACH_CASE}" STREQUAL "1")
      set(fixture "${case}")  # a process of its own for each case
    endif()
    if(exclude AND case MATCHES "${exclude}")
      list(APPEND skipped_${fixture} "${case}")
      continue()
    endif()
    if(NOT DEFINED suites_${fixture})
      list(APPEND fixtures "${fixture}")
      set(suites_${fixture} "")
    endif()
    if(fixture STREQUAL case)
      set(suites_${fixture} "${case}")
    elseif(NOT "${suite}.*" IN_LIST suites_${fixture})
      list(APPEND suites_${fixture} "${suite}.*")
    endif()
  endforeach()
  get_filename_component(program_name "${program}" NAME)
  get_property(taken GLOBAL PROPERTY ZEMB_SUITE_TESTS)
  foreach(fixture IN LISTS fixtures)
    list(JOIN suites_${fixture} ":" filter)
    # Two programs may each have a suite of one name: CTest would set the properties of one test on
    # both, so the second is named after its program too.
    set(name "${fixture}")
    if(name IN_LIST taken)
      set(name "${fixture}@${program_name}")
    endif()
    list(APPEND taken "${name}")
    if(skipped_${fixture})
      list(JOIN skipped_${fixture} ":" minus)
      string(APPEND filter "-${minus}")
    endif()
    add_test("${name}" "${program}" "--gtest_filter=${filter}")
    set_tests_properties("${name}" PROPERTIES WORKING_DIRECTORY "${dir}"
      LABELS "${labels}" ENVIRONMENT "${environment}")
  endforeach()
  set_property(GLOBAL PROPERTY ZEMB_SUITE_TESTS "${taken}")
endfunction()
