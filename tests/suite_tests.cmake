# Read by CTest (a TEST_INCLUDE_FILES entry of tests/CMakeLists.txt, see
# velt_suite_tests there): one CTest test per GoogleTest suite of a test
# program, "<program> --gtest_filter=<Suite>.*", named after the suite.
#
# A test program pays for its start on every run (loading its libraries, the
# sanitizers' set-up, the leak check at its end): about half a second of
# processor time, more than most tests take. One run per suite instead of one
# per test keeps every test and check while the suite's tests share that
# cost. The list comes from the program itself (--gtest_list_tests), so
# parameterised and generated tests are found as they are; it is kept in
# SUITES_FILE and read again only when the program is newer.
#
# Set before the include: SUITES_PROGRAM (its path), SUITES_DIR (working
# folder), SUITES_FILE (the kept list), SUITES_PROPERTIES (properties of
# every test, a list of name;value pairs), SUITES_TIMEOUT (seconds a test of
# the program may take; a suite gets that per test, up to SUITES_TIMEOUT_MAX).

if(NOT EXISTS "${SUITES_PROGRAM}")
  get_filename_component(suites_name "${SUITES_PROGRAM}" NAME)
  add_test(${suites_name}_NOT_BUILT ${suites_name}_NOT_BUILT)
  return()
endif()

if(NOT EXISTS "${SUITES_FILE}" OR NOT "${SUITES_FILE}" IS_NEWER_THAN "${SUITES_PROGRAM}"
   OR NOT "${SUITES_FILE}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}"
   OR NOT "${SUITES_FILE}" IS_NEWER_THAN "${CMAKE_PARENT_LIST_FILE}")
  execute_process(COMMAND "${SUITES_PROGRAM}" --gtest_list_tests
                  WORKING_DIRECTORY "${SUITES_DIR}" TIMEOUT 60
                  OUTPUT_VARIABLE suites_out ERROR_VARIABLE suites_err RESULT_VARIABLE suites_rc)
  if(NOT suites_rc EQUAL 0)
    message(FATAL_ERROR "${SUITES_PROGRAM} --gtest_list_tests failed (${suites_rc}):\n${suites_out}\n${suites_err}")
  endif()
  # Lines that start in column one name a suite ("Suite." or "Prefix/Suite.",
  # a type comment after it); the indented lines under it are its tests.
  string(REPLACE ";" "\\;" suites_out "${suites_out}")
  string(REPLACE "\n" ";" suites_lines "${suites_out}")
  set(suites_names)
  set(suites_current "")
  foreach(line IN LISTS suites_lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
      set(suites_current "${CMAKE_MATCH_1}")
      list(APPEND suites_names "${suites_current}")
      set(suites_count_${suites_current} 0)
    elseif(line MATCHES "^  [^ ]" AND NOT suites_current STREQUAL "")
      math(EXPR suites_count_${suites_current} "${suites_count_${suites_current}} + 1")
    endif()
  endforeach()
  set(suites_text "")
  foreach(suite IN LISTS suites_names)
    math(EXPR limit "${SUITES_TIMEOUT} * ${suites_count_${suite}}")
    if(limit GREATER SUITES_TIMEOUT_MAX)
      set(limit ${SUITES_TIMEOUT_MAX})
    endif()
    string(APPEND suites_text
      "add_test([==[${suite}]==] [==[${SUITES_PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${SUITES_DIR}]==] TIMEOUT ${limit}")
    set(key "")
    foreach(item IN LISTS SUITES_PROPERTIES)
      if(key STREQUAL "")
        set(key "${item}")
      else()
        string(APPEND suites_text " ${key} [==[${item}]==]")
        set(key "")
      endif()
    endforeach()
    string(APPEND suites_text ")\n")
  endforeach()
  file(WRITE "${SUITES_FILE}" "${suites_text}")
endif()
include("${SUITES_FILE}")
