# Runs each case of a test program that matches FILTER in a process of its own:
#   cmake -DPROGRAM=<test program> -DFILTER=<gtest filter> -P run_each_case.cmake
# For cases that make a child process (fork, QProcess): ThreadSanitizer loses track of a thread
# that started a child while others ran, so every later case of the same process would report
# races that are none.
execute_process(COMMAND ${PROGRAM} --gtest_list_tests --gtest_filter=${FILTER}
  OUTPUT_VARIABLE listing RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} could not list its cases (${listed})")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(cases)
set(suite)
foreach(line IN LISTS lines)
  # "Suite." lines, then "  Case" lines, either with a "# GetParam() = ..." comment.
  string(REGEX REPLACE "[ ]*#.*$" "" line "${line}")
  if(line MATCHES "^([^ ]+\\.)$")
    set(suite ${CMAKE_MATCH_1})
  elseif(line MATCHES "^  ([^ ]+)$" AND suite)
    list(APPEND cases "${suite}${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT cases)
  message(FATAL_ERROR "${PROGRAM} has no case that matches ${FILTER}")
endif()
set(failed)
foreach(case IN LISTS cases)
  execute_process(COMMAND ${PROGRAM} --gtest_filter=${case} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(APPEND failed ${case})
  endif()
endforeach()
if(failed)
  string(REPLACE ";" "\n  " failed "${failed}")
  message(FATAL_ERROR "Failed:\n  ${failed}")
endif()
