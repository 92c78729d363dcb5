# Fails when an #include runs upward: a file of one layer including a header of a layer
# above it. The layers, lowest first, are folders of the source tree; a file may include its
# own layer and those below it. Linking alone cannot catch this, since every program links
# every layer in the end.
#
#   cmake -DSOURCE_DIR=<tree> -P CheckLayers.cmake
cmake_minimum_required(VERSION 3.20)

set(LAYERS
  numeric
  fcs/base
  fcs/os
  fcs/model
  fcs/save
  fcs
  batch/text
  batch/names
  batch/panel
  batch/plan
  batch/journal
  batch/workspace
  batch/run
  batch/deid)

# The layer of a path below SOURCE_DIR ("batch/names/vocabulary.h" -> index of batch/names),
# or -1 for a path in no layer. The longest folder that holds the path wins: "fcs" (the
# umbrella header, above every layer of fcs/) holds only the files of fcs/ itself.
function(layer_of path result)
  set(found -1)
  set(longest 0)
  set(index 0)
  foreach(layer IN LISTS LAYERS)
    string(LENGTH "${layer}/" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL "${layer}/" AND length GREATER longest)
      set(found ${index})
      set(longest ${length})
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

set(violations "")
foreach(layer IN LISTS LAYERS)
  file(GLOB sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
  foreach(source IN LISTS sources)
    layer_of("${source}" own)
    file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      layer_of("${header}" theirs)
      if(theirs GREATER own)
        string(APPEND violations "\n  ${source} includes ${header}, a layer above its own")
      endif()
      # A header of batch/ outside every sub-library: each folder of batch/ is a layer.
      if(header MATCHES "^batch/[^/]*\\.h$")
        string(APPEND violations "\n  ${source} includes ${header}, which lies in no layer of batch/")
      endif()
      # The same for fcs/, whose one file of its own is the umbrella header.
      if(header MATCHES "^fcs/[^/]*\\.h$" AND NOT header STREQUAL "fcs/fcs.h")
        string(APPEND violations "\n  ${source} includes ${header}, which lies in no layer of fcs/")
      endif()
    endforeach()
  endforeach()
endforeach()

file(GLOB loose RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/batch/*.h" "${SOURCE_DIR}/batch/*.cpp")
foreach(source IN LISTS loose)
  string(APPEND violations "\n  ${source} lies in no layer of batch/: put it in the folder of its layer")
endforeach()
file(GLOB loose RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/fcs/*.h" "${SOURCE_DIR}/fcs/*.cpp")
list(REMOVE_ITEM loose "fcs/fcs.h")
foreach(source IN LISTS loose)
  string(APPEND violations "\n  ${source} lies in no layer of fcs/: put it in the folder of its layer")
endforeach()

if(violations)
  message(FATAL_ERROR "Includes that run against the layers (lowest first: ${LAYERS}):${violations}")
endif()
