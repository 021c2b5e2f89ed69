# Writes the layer table of cmake/layers.cmake to OUT without a build tree (scripts/layers-table).
#   cmake -DOUT=file -P cmake/layering/layers_tsv.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../Layering.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../layers.cmake)
vantrel_layers_write(${OUT})
