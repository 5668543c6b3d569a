# Read by CTest (through each test program's entry in TEST_INCLUDE_FILES) before it runs tests:
# registers the program's GoogleTest suites as CTest tests, the cases of a suite in one process.
# A sanitizer build's process costs about a second before its first case (loading the shared
# libraries, registering the instrumented globals, the leak scan at exit), most of a small suite's
# time. So the small suites of a program share one process too, a few at a time: a test named
# "SuiteA+SuiteB+…" (ctest -R SuiteB still finds it). A suite whose cost is listed
# (zemb_case_costs) is long enough to be a test of its own and starts first.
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
# fails because of a neighbour from one that fails alone; ZEMB_EACH_SUITE=1 gives every suite a
# process of its own, to tell a suite that fails because of a suite before it in its group.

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
      set(count_${fixture} 0)
    endif()
    math(EXPR count_${fixture} "${count_${fixture}} + 1")
    if(fixture STREQUAL case)
      set(suites_${fixture} "${case}")
    elseif(NOT "${suite}.*" IN_LIST suites_${fixture})
      list(APPEND suites_${fixture} "${suite}.*")
    endif()
  endforeach()

  # The tests, each a "+"-joined list of fixtures: a case of its own, a suite with a listed cost or
  # every suite with ZEMB_EACH_SUITE=1 alone; the other suites in order, grouped up to a number of
  # cases (a group stays short enough for CTest to share the work out evenly at the end).
  set(costed "")
  if(ARGC GREATER 5 AND EXISTS "${ARGV5}")
    file(STRINGS "${ARGV5}" costed)
  endif()
  set(most_cases 40)
  set(most_suites 8)
  set(tests "")
  set(group "")
  set(group_suites 0)
  set(group_cases 0)
  foreach(fixture IN LISTS fixtures)
    if(fixture MATCHES "[.]" OR fixture IN_LIST costed OR "$ENV{ZEMB_EACH_SUITE}" STREQUAL "1")
      list(APPEND tests "${fixture}")
      continue()
    endif()
    math(EXPR cases_after "${group_cases} + ${count_${fixture}}")
    if(group AND (cases_after GREATER most_cases OR group_suites EQUAL most_suites))
      list(APPEND tests "${group}")
      set(group "")
      set(group_suites 0)
      set(cases_after ${count_${fixture}})
    endif()
    if(group)
      string(APPEND group "+${fixture}")
    else()
      set(group "${fixture}")
    endif()
    math(EXPR group_suites "${group_suites} + 1")
    set(group_cases ${cases_after})
  endforeach()
  if(group)
    list(APPEND tests "${group}")
  endif()

  get_filename_component(program_name "${program}" NAME)
  get_property(taken GLOBAL PROPERTY ZEMB_SUITE_TESTS)
  foreach(test IN LISTS tests)
    string(REPLACE "+" ";" members "${test}")
    set(included "")
    set(excluded "")
    foreach(fixture IN LISTS members)
      list(APPEND included ${suites_${fixture}})
      list(APPEND excluded ${skipped_${fixture}})
    endforeach()
    list(JOIN included ":" filter)
    if(excluded)
      list(JOIN excluded ":" minus)
      string(APPEND filter "-${minus}")
    endif()
    # Two programs may each have a suite of one name: CTest would set the properties of one test on
    # both, so the second is named after its program too.
    set(name "${test}")
    if(name IN_LIST taken)
      set(name "${test}@${program_name}")
    endif()
    list(APPEND taken "${name}")
    add_test("${name}" "${program}" "--gtest_filter=${filter}")
    set_tests_properties("${name}" PROPERTIES WORKING_DIRECTORY "${dir}"
      LABELS "${labels}" ENVIRONMENT "${environment}")
  endforeach()
  set_property(GLOBAL PROPERTY ZEMB_SUITE_TESTS "${taken}")
endfunction()
