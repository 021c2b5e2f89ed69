# vantrel_com_plugin(TARGET [REGISTRY folder])
# Registers an in-process server library into a machine registry store at build time, by
# running vantrel-regsvr on it whenever the library or the tool changes. The default registry
# is the stage tree's (etc/registry); library paths are written relative to the folder above
# etc/registry when the library lies inside it, so the stage tree stays relocatable.
function(vantrel_com_plugin target)
  cmake_parse_arguments(A "" "REGISTRY" "" ${ARGN})
  if(NOT A_REGISTRY)
    set(A_REGISTRY ${VANTREL_STAGE}/etc/registry)
  endif()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.registered)
  add_custom_command(OUTPUT ${stamp}
    COMMAND $<TARGET_FILE:vantrel-regsvr> --registry ${A_REGISTRY} $<TARGET_FILE:${target}>
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${target} vantrel-regsvr $<TARGET_FILE:${target}> $<TARGET_FILE:vantrel-regsvr>
    COMMENT "Registering ${target} in ${A_REGISTRY}"
    VERBATIM)
  add_custom_target(${target}_registration ALL DEPENDS ${stamp})
endfunction()
