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

set(VANTREL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local
    -Wno-missing-field-initializers)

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

# vantrel_tests(NAME LABELS l1 [l2] SOURCES ... LINK ... [TIMEOUT s])
# One GoogleTest executable per folder; every TEST becomes a ctest case.
function(vantrel_tests name)
  if(NOT VANTREL_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "LABELS;SOURCES;LINK" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VANTREL_TEST_OUTPUT}
    INSTALL_RPATH "$ORIGIN/../stage/lib")
  target_compile_options(${name} PRIVATE ${VANTREL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LINK} vantrel_test_main GTest::gtest GTest::gmock)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# vantrel_bench(NAME SOURCES ... LINK ...)
function(vantrel_bench name)
  if(NOT VANTREL_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench
    INSTALL_RPATH "$ORIGIN/../stage/lib")
  target_link_libraries(${name} PRIVATE ${A_LINK} benchmark::benchmark)
endfunction()

# vantrel_fuzz(NAME SOURCES ... LINK ... CORPUS dir)
# With VANTREL_FUZZ (clang) a libFuzzer binary; the suite runs it briefly on its corpus.
# Without it, a replay driver feeds every corpus file through the same entry point, so the
# corpus is still exercised on every test run.
function(vantrel_fuzz name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LINK" ${ARGN})
  if(NOT VANTREL_TESTS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VANTREL_TEST_OUTPUT}
    INSTALL_RPATH "$ORIGIN/../stage/lib")
  target_link_libraries(${name} PRIVATE ${A_LINK})
  if(VANTREL_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    add_test(NAME ${name} COMMAND ${name} -runs=20000 -max_len=65536 -seed=1 ${A_CORPUS})
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    add_test(NAME ${name} COMMAND ${name} ${A_CORPUS})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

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
