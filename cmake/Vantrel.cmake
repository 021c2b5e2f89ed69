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
  # (one ENVIRONMENT_MODIFICATION entry: test properties cannot carry lists)
  set(VANTREL_SANITIZER_ENV "TSAN_OPTIONS=set:suppressions=${PROJECT_SOURCE_DIR}/testsupport/tsan_suppressions.txt")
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

option(VANTREL_WERROR "Treat compiler warnings as errors" OFF)
set(VANTREL_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND VANTREL_WARNINGS -Wshadow=local)
endif()
if(VANTREL_WERROR)
  list(APPEND VANTREL_WARNINGS -Werror)
endif()

# Layering: nothing of the source tree is on a project-wide include path. A library makes its
# public headers visible through a folder of its own in the build tree, include/<target>/, that
# holds a link per header under the header's path from the project root ("platform/com/ptr.h").
# A folder therefore sees exactly the headers of the libraries it links; a test program sees its
# own folder's tests/ headers as well.
#
# vantrel_expose(TARGET DIRS dir... [HEADERS h...] [AS prefix] [RECURSE] [PRIVATE])
# Exposes the .h files of each dir (relative to the calling folder), or only the HEADERS named, to
# TARGET's users (to TARGET alone for a program, or with PRIVATE). AS puts them under another path
# than the one from the project root.
function(vantrel_expose target)
  cmake_parse_arguments(A "RECURSE;PRIVATE" "AS" "DIRS;HEADERS" ${ARGN})
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  # Links of headers that are gone are dropped at each configure.
  get_property(cleaned GLOBAL PROPERTY VANTREL_EXPOSED_${target})
  if(NOT cleaned)
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root})
    set_property(GLOBAL PROPERTY VANTREL_EXPOSED_${target} TRUE)
  endif()
  foreach(dir ${A_DIRS})
    get_filename_component(dir ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(A_AS)
      set(prefix ${A_AS})
    else()
      file(RELATIVE_PATH prefix ${PROJECT_SOURCE_DIR} ${dir})
    endif()
    if(A_HEADERS)
      set(headers ${A_HEADERS})
    elseif(A_RECURSE)
      file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*.h)
    else()
      file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*.h)
    endif()
    foreach(header ${headers})
      get_filename_component(parent ${root}/${prefix}/${header} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${dir}/${header} ${root}/${prefix}/${header} SYMBOLIC)
    endforeach()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(A_PRIVATE)
    target_include_directories(${target} PRIVATE ${root})
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  elseif(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# A test program's own helpers: the headers of the tests/ folder (with its sub-folders) that
# each of its sources lies in.
function(vantrel_expose_test_helpers target)
  set(dirs)
  foreach(src ${ARGN})
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(src MATCHES "^(${PROJECT_SOURCE_DIR}/.*/[a-z]*tests)/")
      list(APPEND dirs ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  if(dirs)
    vantrel_expose(${target} DIRS ${dirs} RECURSE PRIVATE)
  endif()
endfunction()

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

# The folder of the media files the suite's fixture test (tarnix_test_media) makes.
set(VANTREL_TEST_MEDIA ${VANTREL_TEST_OUTPUT}/tarnix-media)

# What a test program finds at run time, built before it and named to it by compile definitions:
# PLUGINS, libraries it loads (NAME_LIBRARY, NAME the target's name in capitals); PROGRAMS,
# programs it runs (NAME_PROGRAM); MEDIA, the media fixture's folder (TARNIX_TEST_MEDIA); STAGE,
# the stage tree (VANTREL_STAGE_DIR); DEPENDS, what it finds by itself (registrations in the
# stage's registry, the program). The caller requires the media fixture.
function(vantrel_test_paths name)
  cmake_parse_arguments(A "MEDIA;STAGE" "" "PLUGINS;PROGRAMS;DEPENDS" ${ARGN})
  set(defs)
  foreach(kind LIBRARY PROGRAM)
    if(kind STREQUAL "LIBRARY")
      set(targets ${A_PLUGINS})
    else()
      set(targets ${A_PROGRAMS})
    endif()
    foreach(target ${targets})
      string(TOUPPER "${target}" macro)
      string(MAKE_C_IDENTIFIER "${macro}" macro)
      list(APPEND defs "${macro}_${kind}=\"$<TARGET_FILE:${target}>\"")
    endforeach()
  endforeach()
  if(A_MEDIA)
    list(APPEND defs "TARNIX_TEST_MEDIA=\"${VANTREL_TEST_MEDIA}\"")
  endif()
  if(A_STAGE)
    list(APPEND defs "VANTREL_STAGE_DIR=\"${VANTREL_STAGE}\"")
  endif()
  if(defs)
    target_compile_definitions(${name} PRIVATE ${defs})
  endif()
  if(A_PLUGINS OR A_PROGRAMS OR A_DEPENDS)
    add_dependencies(${name} ${A_PLUGINS} ${A_PROGRAMS} ${A_DEPENDS})
  endif()
endfunction()

# The ctest properties of a test program or script in `out`: labels, timeout, the environment the
# programs need (the offscreen platform, the sanitizer options for the outside libraries), the
# fixtures it requires (FIXTURES) or makes (SETUP). Only what is set (an empty value would shift
# the property names after it), lists escaped (they would split into names).
function(vantrel_test_properties out)
  cmake_parse_arguments(A "" "TIMEOUT" "LABELS;FIXTURES;SETUP" ${ARGN})
  string(REPLACE ";" "\\;" labels "${A_LABELS}")
  set(props LABELS "${labels}" TIMEOUT ${A_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(VANTREL_SANITIZER_ENV)
    list(APPEND props ENVIRONMENT_MODIFICATION "${VANTREL_SANITIZER_ENV}")
  endif()
  if(A_FIXTURES)
    string(REPLACE ";" "\\;" fixtures "${A_FIXTURES}")
    list(APPEND props FIXTURES_REQUIRED "${fixtures}")
  endif()
  if(A_SETUP)
    string(REPLACE ";" "\\;" setup "${A_SETUP}")
    list(APPEND props FIXTURES_SETUP "${setup}")
  endif()
  set(${out} "${props}" PARENT_SCOPE)
endfunction()

# vantrel_tests(NAME LABELS l1 [l2] SOURCES ... LINK ... [TIMEOUT s] [FIXTURES f ...]
#               [ALONE pattern ...] [PLUGINS t ...] [PROGRAMS t ...] [MEDIA] [STAGE] [DEPENDS t ...])
# One GoogleTest executable, one ctest test per program: a process start (loading
# Qt and the project's libraries) costs more than most cases do. With VANTREL_TEST_CASES every
# TEST becomes a ctest case of its own process instead, TIMEOUT bounding each. FIXTURES: ctest
# fixtures (tests that make what these need) the program requires. ALONE: cases (gtest patterns)
# that make child processes, run one per process as the ctest test NAME_alone. PLUGINS, PROGRAMS,
# MEDIA, STAGE, DEPENDS: what the program finds at run time (vantrel_test_paths); MEDIA requires
# the media fixture.
option(VANTREL_TEST_CASES "Register every test case with ctest, each in a process of its own" OFF)
function(vantrel_tests name)
  if(NOT VANTREL_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "MEDIA;STAGE" "TIMEOUT" "LABELS;SOURCES;LINK;FIXTURES;ALONE;PLUGINS;PROGRAMS;DEPENDS"
    ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  set_property(TARGET ${name} PROPERTY VANTREL_TEST_CODE TRUE)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VANTREL_TEST_OUTPUT}
    INSTALL_RPATH "${VANTREL_TEST_RPATH}")
  target_compile_options(${name} PRIVATE ${VANTREL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LINK} vantrel_testsupport vantrel_test_main vantrel_lsan_suppressions
    GTest::gtest GTest::gmock)
  vantrel_expose_test_helpers(${name} ${A_SOURCES})
  set(found PLUGINS ${A_PLUGINS} PROGRAMS ${A_PROGRAMS} DEPENDS ${A_DEPENDS})
  if(A_MEDIA)
    list(APPEND found MEDIA)
    list(APPEND A_FIXTURES tarnix_media)
  endif()
  if(A_STAGE)
    list(APPEND found STAGE)
  endif()
  vantrel_test_paths(${name} ${found})
  # A case's timeout bounds one case; a whole program gets room for all of its cases.
  if(VANTREL_TEST_CASES)
    set(timeout ${A_TIMEOUT})
  else()
    set(timeout 1500)
  endif()
  vantrel_test_properties(props LABELS ${A_LABELS} TIMEOUT ${timeout} FIXTURES ${A_FIXTURES})
  if(VANTREL_TEST_CASES)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
  else()
    # A failing program's log ends with its failing cases; a case that hangs or crashes is the
    # last one the log shows starting.
    # ALONE: gtest patterns of cases that make child processes; each runs in a process of its
    # own (cmake/run_each_case.cmake), the rest of the program in one.
    if(A_ALONE)
      list(JOIN A_ALONE ":" alone)
      add_test(NAME ${name} COMMAND ${name} --gtest_filter=-${alone})
      add_test(NAME ${name}_alone COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${name}>
        -DFILTER=${alone} -P ${PROJECT_SOURCE_DIR}/cmake/run_each_case.cmake)
    else()
      add_test(NAME ${name} COMMAND ${name})
    endif()
    # Without timings of an earlier run, ctest starts the costlier first: end-to-end programs
    # are the long ones, so a parallel run does not end waiting on one started last.
    set(cost 1)
    if("e2e" IN_LIST A_LABELS)
      set(cost 10)
    elseif("gui" IN_LIST A_LABELS)
      set(cost 5)
    endif()
    set_tests_properties(${name} PROPERTIES ${props} COST ${cost})
    if(A_ALONE)
      set_tests_properties(${name}_alone PROPERTIES ${props} COST ${cost})
    endif()
  endif()
endfunction()

# vantrel_script_test(NAME COMMAND ... LABELS l ... TIMEOUT s [FIXTURES f ...] [SETUP f ...])
# A test a script runs (over what test programs left, or making a fixture, SETUP, for them): the
# programs it starts get the environment vantrel_tests gives (the offscreen platform, the
# sanitizer options for the outside libraries).
function(vantrel_script_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "COMMAND;LABELS;FIXTURES;SETUP" ${ARGN})
  add_test(NAME ${name} COMMAND ${A_COMMAND})
  vantrel_test_properties(props LABELS ${A_LABELS} TIMEOUT ${A_TIMEOUT} FIXTURES ${A_FIXTURES} SETUP ${A_SETUP})
  set_tests_properties(${name} PROPERTIES ${props})
endfunction()

# vantrel_bench(NAME SOURCES ... LINK ...)
function(vantrel_bench name)
  if(NOT VANTREL_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_property(TARGET ${name} PROPERTY VANTREL_TEST_CODE TRUE)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench
    INSTALL_RPATH "${VANTREL_TEST_RPATH}")
  target_link_libraries(${name} PRIVATE ${A_LINK} vantrel_bench_support benchmark::benchmark)
endfunction()

# vantrel_fuzz(NAME SOURCES ... LINK ... CORPUS dir [RUNS n] [PLUGINS t ...])
# With VANTREL_FUZZ (clang) a libFuzzer binary that the suite runs briefly on its corpus; the
# target `fuzz-targets` builds all of them. Without it, a replay driver feeds every corpus file
# and deterministic variants through the same entry point, so ordinary builds exercise it too.
if(VANTREL_FUZZ AND NOT TARGET fuzz-targets)
  add_custom_target(fuzz-targets)
endif()
function(vantrel_fuzz name)
  cmake_parse_arguments(A "" "CORPUS;RUNS" "SOURCES;LINK;PLUGINS" ${ARGN})
  if(NOT A_RUNS)
    set(A_RUNS 20000)
  endif()
  if(NOT VANTREL_TESTS AND NOT VANTREL_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  set_property(TARGET ${name} PROPERTY VANTREL_TEST_CODE TRUE)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VANTREL_TEST_OUTPUT}
    INSTALL_RPATH "${VANTREL_TEST_RPATH}")
  target_link_libraries(${name} PRIVATE ${A_LINK})
  vantrel_expose_test_helpers(${name} ${A_SOURCES})
  vantrel_test_paths(${name} PLUGINS ${A_PLUGINS})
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
  if(VANTREL_SANITIZER_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION "${VANTREL_SANITIZER_ENV}")
  endif()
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
# interface target while it has none) and one test executable of every tests/*.cpp
# (TEST_ALONE: the cases vantrel_tests runs one per process).
function(vantrel_area name)
  cmake_parse_arguments(A "" "TEST_NAME" "DEPS;TEST_LINK;TEST_ALONE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    vantrel_library(${name} SHARED SOURCES ${srcs} PUBLIC_LINK ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
  vantrel_expose(${name} DIRS ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    if(NOT A_TEST_NAME)
      set(A_TEST_NAME ${name}_tests)
    endif()
    vantrel_tests(${A_TEST_NAME} LABELS unit SOURCES ${tests} LINK ${name} ${A_TEST_LINK} ALONE ${A_TEST_ALONE})
  endif()
endfunction()
