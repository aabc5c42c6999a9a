# Run after each link of a test binary: lists its GoogleTest suites and writes one ctest test per
# suite (`<binary>:<Suite>`, running `--gtest_filter=<Suite>.*`), so one process runs a whole suite.
# Invoked as `cmake -D SETTINGS=<file> -P BrindleDiscoverSuites.cmake`; the settings file, written
# by brindle_add_tests, sets TEST_BINARY, TEST_NAME, OUTPUT, TIMEOUT, SUITE_TIMEOUTS (Suite=seconds
# entries), LABELS (added to the binary's name as each suite's labels) and TEST_ENVIRONMENT.

cmake_minimum_required(VERSION 3.25)
include("${SETTINGS}")
foreach(required TEST_BINARY TEST_NAME OUTPUT TIMEOUT)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "BrindleDiscoverSuites: ${required} is not set")
    endif()
endforeach()

execute_process(
    COMMAND "${TEST_BINARY}" --gtest_list_tests
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result
    TIMEOUT 120)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TEST_BINARY} --gtest_list_tests failed (${result}):\n${errors}\n${listing}")
endif()

# Suite lines start in the first column and end with "." (a typed suite adds "  # TypeParam = ...");
# anything else the binary prints on its way out starts differently and is skipped.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
        list(APPEND suites "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(REMOVE_DUPLICATES suites)
if(NOT suites)
    message(FATAL_ERROR "${TEST_BINARY} lists no test suite:\n${listing}")
endif()

# Per-suite timeouts given as Suite=seconds override the binary's default.
set(timeouts "")
foreach(entry IN LISTS SUITE_TIMEOUTS)
    if(NOT entry MATCHES "^([^=]+)=([0-9]+)$")
        message(FATAL_ERROR "BrindleDiscoverSuites: SUITE_TIMEOUTS entry \"${entry}\" is not Suite=seconds")
    endif()
    if(NOT "${CMAKE_MATCH_1}" IN_LIST suites)
        message(FATAL_ERROR "BrindleDiscoverSuites: SUITE_TIMEOUTS names \"${CMAKE_MATCH_1}\", which ${TEST_NAME} does not have")
    endif()
    set("timeout_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
endforeach()

set(labels "${TEST_NAME}")
if(LABELS)
    list(APPEND labels ${LABELS})
endif()
set(script "# Written by BrindleDiscoverSuites.cmake from ${TEST_BINARY}; do not edit.\n")
foreach(suite IN LISTS suites)
    set(seconds "${TIMEOUT}")
    if(DEFINED "timeout_${suite}")
        set(seconds "${timeout_${suite}}")
    endif()
    string(APPEND script
        "add_test([==[${TEST_NAME}:${suite}]==] [==[${TEST_BINARY}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${TEST_NAME}:${suite}]==] PROPERTIES TIMEOUT ${seconds} LABELS [==[${labels}]==]")
    if(TEST_ENVIRONMENT)
        string(APPEND script " ENVIRONMENT [==[${TEST_ENVIRONMENT}]==]")
    endif()
    string(APPEND script ")\n")
endforeach()

# Written beside and renamed, so a ctest run never includes half a file.
file(WRITE "${OUTPUT}.new" "${script}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
