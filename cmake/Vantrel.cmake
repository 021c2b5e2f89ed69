# Build conventions shared by every folder.

find_program(VANTREL_CCACHE ccache)
if(VANTREL_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${VANTREL_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VANTREL_CCACHE})
endif()

if(VANTREL_ASAN AND VANTREL_TSAN)
  message(FATAL_ERROR "VANTREL_ASAN and VANTREL_TSAN exclude each other")
endif()
if(VANTREL_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VANTREL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # Every test runs with the suppressions for the uninstrumented outside libraries.
  set(VANTREL_SANITIZER_ENV ";TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/testsupport/tsan_suppressions.txt")
endif()
if(VANTREL_FUZZ)
  # Everything the fuzz targets call is instrumented, so coverage guides them into the parsers.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The relocatable stage tree: programs in bin/, shared libraries in lib/.
set(VANTREL_STAGE ${PROJECT_BINARY_DIR}/stage)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${VANTREL_STAGE}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${VANTREL_STAGE}/lib)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/archive)
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
set(CMAKE_INSTALL_RPATH "$ORIGIN/../lib;$ORIGIN/../../lib;$ORIGIN")
set(VANTREL_TEST_OUTPUT ${PROJECT_BINARY_DIR}/tests)
# Test and bench programs find the stage's libraries and the SDK's folders from build/tests.
set(VANTREL_TEST_RPATH "$ORIGIN/../stage/lib;$ORIGIN/../stage/bin/Zolvo.Tarnix5.Core;$ORIGIN/../stage/bin/Zolvo.Tarnix5.Kelta;$ORIGIN/../stage/bin/Zolvo.Tarnix5.TavikA")

set(VANTREL_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND VANTREL_WARNINGS -Wshadow=local)
endif()

# vantrel_library(NAME [SHARED|STATIC] SOURCES ... LINK ...)
function(vantrel_library name)
  cmake_parse_arguments(A "SHARED;STATIC" "" "SOURCES;LINK;PUBLIC_LINK" ${ARGN})
  set(kind SHARED)
  if(A_STATIC)
    set(kind STATIC)
  endif()
  add_library(${name} ${kind} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${VANTREL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LINK} PUBLIC ${A_PUBLIC_LINK})
endfunction()

# vantrel_tests(NAME LABELS l1 [l2] SOURCES ... LINK ... [TIMEOUT s] [FIXTURES f ...])
# One GoogleTest executable per folder; every TEST becomes a ctest case. FIXTURES: ctest
# fixtures (tests that make what these need) every case requires.
function(vantrel_tests name)
  if(NOT VANTREL_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "LABELS;SOURCES;LINK;FIXTURES" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VANTREL_TEST_OUTPUT}
    INSTALL_RPATH "${VANTREL_TEST_RPATH}")
  target_compile_options(${name} PRIVATE ${VANTREL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LINK} vantrel_test_main vantrel_lsan_suppressions GTest::gtest GTest::gmock)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen${VANTREL_SANITIZER_ENV}"
               FIXTURES_REQUIRED "${A_FIXTURES}")
endfunction()

# vantrel_bench(NAME SOURCES ... LINK ...)
function(vantrel_bench name)
  if(NOT VANTREL_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench
    INSTALL_RPATH "${VANTREL_TEST_RPATH}")
  target_link_libraries(${name} PRIVATE ${A_LINK} benchmark::benchmark)
endfunction()

# vantrel_fuzz(NAME SOURCES ... LINK ... CORPUS dir [RUNS n])
# With VANTREL_FUZZ (clang) a libFuzzer binary that the suite runs briefly on its corpus; the
# target `fuzz-targets` builds all of them. Without it, a replay driver feeds every corpus file
# and deterministic variants through the same entry point, so ordinary builds exercise it too.
if(VANTREL_FUZZ AND NOT TARGET fuzz-targets)
  add_custom_target(fuzz-targets)
endif()
function(vantrel_fuzz name)
  cmake_parse_arguments(A "" "CORPUS;RUNS" "SOURCES;LINK" ${ARGN})
  if(NOT A_RUNS)
    set(A_RUNS 20000)
  endif()
  if(NOT VANTREL_TESTS AND NOT VANTREL_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VANTREL_TEST_OUTPUT}
    INSTALL_RPATH "${VANTREL_TEST_RPATH}")
  target_link_libraries(${name} PRIVATE ${A_LINK})
  if(VANTREL_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    add_dependencies(fuzz-targets ${name})
    # libFuzzer adds what it finds to its first corpus folder: give it one in the build tree,
    # so the committed seeds stay as they are.
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    file(MAKE_DIRECTORY ${work})
    add_test(NAME ${name} COMMAND ${name} -runs=${A_RUNS} -max_len=65536 -seed=1 ${work} ${A_CORPUS})
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    add_test(NAME ${name} COMMAND ${name} ${A_CORPUS})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  foreach(src ${A_SOURCES})
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY VANTREL_FUZZ_SOURCES ${src})
  endforeach()
endfunction()

# Every source that defines a fuzz entry point must belong to a target the suite runs: at the
# end of the configure, the sources of the registered targets go to a list, and a test of the
# fuzz label compares it with the entry points found in the source tree.
function(_vantrel_fuzz_check)
  get_property(sources GLOBAL PROPERTY VANTREL_FUZZ_SOURCES)
  string(REPLACE ";" "\n" text "${sources}")
  file(WRITE ${PROJECT_BINARY_DIR}/fuzz-sources.txt "${text}\n")
  add_test(NAME fuzz_targets_all_run
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DLIST=${PROJECT_BINARY_DIR}/fuzz-sources.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckFuzzTargets.cmake)
  set_tests_properties(fuzz_targets_all_run PROPERTIES LABELS "fuzz;unit" TIMEOUT 60)
endfunction()
if(VANTREL_TESTS OR VANTREL_FUZZ)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _vantrel_fuzz_check)
endif()

# vantrel_area(NAME DEPS ...): a shared library of every .cpp in the calling folder (an
# interface target while it has none) and one test executable of every tests/*.cpp.
function(vantrel_area name)
  cmake_parse_arguments(A "" "TEST_NAME" "DEPS;TEST_LINK" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    vantrel_library(${name} SHARED SOURCES ${srcs} PUBLIC_LINK ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    if(NOT A_TEST_NAME)
      set(A_TEST_NAME ${name}_tests)
    endif()
    vantrel_tests(${A_TEST_NAME} LABELS unit SOURCES ${tests} LINK ${name} ${A_TEST_LINK})
  endif()
endfunction()
