# Lists the test suites of a GoogleTest program and writes one CTest test per suite: the suite's
# cases run in one process, one after the other. Run after the program is built:
#   cmake -D PROGRAM=<program> -D NAME=<name> -D CTEST_FILE=<file> -D TIMEOUT=<s> -D SERIAL=<0|1>
#         -D WORKING_DIRECTORY=<dir> [-D ALONE=<suite,suite...>] -P suite_tests.cmake
# The suites named in ALONE are written one test per case instead, named <name>:<suite>.<case>.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing
                RESULT_VARIABLE status
                TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${listing}")
endif()

# A suite's line starts at the first column and ends its name with a dot; its cases follow,
# indented, and are counted for the suite's time limit.
# Brackets (in the values printed beside parameterised cases) would join list entries.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "[" "<" listing "${listing}")
string(REPLACE "]" ">" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_")
      set(suite "")
    else()
      list(APPEND suites "${suite}")
      set(cases_${suite} 0)
    endif()
  elseif(suite AND line MATCHES "^  ([^ ]+)")
    set(case "${CMAKE_MATCH_1}")
    if(NOT case MATCHES "^DISABLED_")
      math(EXPR cases_${suite} "${cases_${suite}} + 1")
      list(APPEND names_${suite} "${case}")
    endif()
  endif()
endforeach()

# One test: its name, its filter and its limit.
macro(add_one name filter limit)
  string(APPEND script "add_test([=[${NAME}:${name}]=] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n")
  string(APPEND script "set_tests_properties([=[${NAME}:${name}]=] PROPERTIES TIMEOUT ${limit} "
                       "WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]")
  if(SERIAL)
    string(APPEND script " RUN_SERIAL TRUE")
  endif()
  string(APPEND script ")\n")
endmacro()

string(REPLACE "," ";" ALONE "${ALONE}")
set(script "")
foreach(suite IN LISTS suites)
  if(cases_${suite} EQUAL 0)
    continue()
  endif()
  # Parameterised suites are listed as <instance>/<suite>.
  string(REGEX REPLACE "^.*/" "" bare "${suite}")
  if(bare IN_LIST ALONE)
    foreach(case IN LISTS names_${suite})
      add_one("${suite}.${case}" "${suite}.${case}" ${TIMEOUT})
    endforeach()
    continue()
  endif()
  # Each case keeps the limit it had alone, and the suite a minute more per further case.
  math(EXPR limit "${TIMEOUT} + 60 * (${cases_${suite}} - 1)")
  add_one("${suite}" "${suite}.*" ${limit})
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
