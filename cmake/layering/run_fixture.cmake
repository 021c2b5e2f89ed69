# The layering check's own test: configures the fixture tree (its faults reported, not stopping
# the configure) into WORK and expects exactly the faults of fixture/expected.txt.
#   cmake -DWORK=dir -DPYTHON=python3 [-DGENERATOR=Ninja] -P run_fixture.cmake
set(here ${CMAKE_CURRENT_LIST_DIR})
file(REMOVE_RECURSE ${WORK})
if(NOT GENERATOR)
  set(GENERATOR Ninja)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${here}/fixture -B ${WORK} -G "${GENERATOR}" -DVANTREL_LAYERING_REPORT=ON
  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed)
  message(FATAL_ERROR "The fixture tree does not configure:\n${out}")
endif()
execute_process(COMMAND ${PYTHON} ${here}/check_layers.py ${here}/fixture --build ${WORK} --links --includes
  --all-built --expect ${here}/fixture/expected.txt
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "The checker's faults differ from fixture/expected.txt")
endif()
