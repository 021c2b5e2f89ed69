# The layer table as data (cmake/layers.cmake) and the build's check against it.
#
# vantrel_layer(FOLDER dir... LIBRARIES target... [LINKS target...] [USES outside...] [TEST]
#               HOLDS text)
# One row of the table: the libraries built from a folder (or folders), the project libraries they may link
# (what lies below them: a link is allowed to these and to everything they may link, in turn),
# the outside libraries they link (a lower row's outside libraries may be linked as well) and
# what they hold. TEST: libraries that only test code links. The table also works in script
# mode (cmake -P), where the folder table of docs/README.md is made from it.
function(vantrel_layer)
  cmake_parse_arguments(A "TEST" "HOLDS" "FOLDER;LIBRARIES;LINKS;USES" ${ARGN})
  if(NOT A_FOLDER OR NOT A_LIBRARIES OR NOT A_HOLDS)
    message(FATAL_ERROR "vantrel_layer: FOLDER, LIBRARIES and HOLDS are needed (${ARGN})")
  endif()
  set_property(GLOBAL APPEND PROPERTY VANTREL_LAYERS "${A_LIBRARIES}")
  get_property(n GLOBAL PROPERTY VANTREL_LAYERS)
  list(LENGTH n index)
  foreach(field FOLDER HOLDS LIBRARIES LINKS USES TEST)
    set_property(GLOBAL PROPERTY VANTREL_LAYER_${index}_${field} "${A_${field}}")
  endforeach()
endfunction()

# The table in the form the checker and the docs read: one line per row, tab-separated fields
# (folders, libraries, links, uses, test, holds), the items of a list separated by the ASCII unit separator (a
# generator expression may hold commas).
string(ASCII 31 VANTREL_LIST_SEP)
function(vantrel_layers_write file)
  get_property(layers GLOBAL PROPERTY VANTREL_LAYERS)
  list(LENGTH layers count)
  set(text "")
  foreach(i RANGE 1 ${count})
    set(line "")
    foreach(field FOLDER LIBRARIES LINKS USES TEST HOLDS)
      get_property(value GLOBAL PROPERTY VANTREL_LAYER_${i}_${field})
      string(REPLACE ";" "${VANTREL_LIST_SEP}" value "${value}")
      string(APPEND line "${value}\t")
    endforeach()
    string(APPEND text "${line}\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

# Every target of the build with what the check needs: type, folder, direct links, include
# folders (own and to users), whether it is test code (VANTREL_TEST_CODE, which the programs of
# vantrel_tests, vantrel_fuzz and vantrel_bench carry) and its sources.
function(_vantrel_layering_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    set(fields "")
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES
                 VANTREL_TEST_CODE SOURCES)
      get_target_property(value ${t} ${prop})
      if(NOT value)
        set(value "")
      endif()
      # A pkg-config target stands for the libraries it found (TARNIX_AV: avcodec, avutil).
      if(prop MATCHES "LINK_LIBRARIES")
        set(named "")
        foreach(item IN LISTS value)
          set(libs "${item}")
          if(item MATCHES "^PkgConfig::(.+)$")
            if(DEFINED CACHE{${CMAKE_MATCH_1}_LIBRARIES})
              set(libs $CACHE{${CMAKE_MATCH_1}_LIBRARIES})
            endif()
          endif()
          list(APPEND named ${libs})
        endforeach()
        set(value "${named}")
      endif()
      string(REPLACE ";" "${VANTREL_LIST_SEP}" value "${value}")
      string(APPEND fields "\t${value}")
    endforeach()
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    file(APPEND ${out} "${t}\t${type}\t${rel}${fields}\n")
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _vantrel_layering_targets(${sub} ${out})
  endforeach()
endfunction()

# At the end of the configure step: the table and the targets go to build/layering/, the links
# and include folders of every target are checked (a fault stops the configure, and with it the
# build), and the build's first step checks every source's includes (again whenever a source
# changes). VANTREL_LAYERING_REPORT: list the faults without stopping (the checker's own test).
find_program(VANTREL_PYTHON3 python3 REQUIRED)
set(VANTREL_LAYERING_CHECKER ${CMAKE_CURRENT_LIST_DIR}/layering/check_layers.py)
function(_vantrel_layering_check)
  set(work ${PROJECT_BINARY_DIR}/layering)
  file(MAKE_DIRECTORY ${work})
  vantrel_layers_write(${work}/layers.tsv)
  file(WRITE ${work}/targets.tsv "")
  _vantrel_layering_targets(${PROJECT_SOURCE_DIR} ${work}/targets.tsv)
  set(args ${PROJECT_SOURCE_DIR} --build ${PROJECT_BINARY_DIR})
  # Only a build with its tests and benchmarks has every library of the table.
  if(VANTREL_TESTS AND VANTREL_BENCH)
    list(APPEND args --all-built)
  endif()
  if(NOT VANTREL_LAYERING_REPORT)
    execute_process(COMMAND ${VANTREL_PYTHON3} ${VANTREL_LAYERING_CHECKER} ${args} --links
      RESULT_VARIABLE failed OUTPUT_VARIABLE report ERROR_VARIABLE report)
    if(failed)
      message(FATAL_ERROR "${report}The layer table is cmake/layers.cmake.")
    endif()
    add_custom_command(OUTPUT ${work}/includes.stamp
      COMMAND ${VANTREL_PYTHON3} ${VANTREL_LAYERING_CHECKER} ${args} --includes
              --exclude cmake/layering/fixture --stamp ${work}/includes.stamp --depfile ${work}/includes.d
      DEPFILE ${work}/includes.d
      DEPENDS ${VANTREL_LAYERING_CHECKER} ${work}/layers.tsv ${work}/targets.tsv
      COMMENT "Checking the includes against the layer table"
      VERBATIM)
    add_custom_target(vantrel_layering ALL DEPENDS ${work}/includes.stamp)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _vantrel_layering_check)
