# zephra_layer(NAME [USES LAYER...]): the static library zephra_NAME from src/NAME/*.cpp, linked
# to the libraries of the layers it uses. The allowed uses are recorded for the layering check.
function(zephra_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  add_library(zephra_${name} STATIC ${sources})
  target_include_directories(zephra_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(used ${arg_USES})
    target_link_libraries(zephra_${name} PUBLIC zephra_${used})
  endforeach()
  string(REPLACE ";" ":" uses "${name};${arg_USES}")
  set_property(GLOBAL APPEND PROPERTY ZEPHRA_LAYERS "${name}=${uses}")
endfunction()

# Adds the check that runs before any layer compiles: every #include "FOLDER/..." in a layer's
# files names that layer or one it uses.
function(zephra_layer_check)
  get_property(layers GLOBAL PROPERTY ZEPHRA_LAYERS)
  string(REPLACE ";" "|" encoded "${layers}")
  add_custom_target(check_layers
    COMMAND ${CMAKE_COMMAND} "-DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}" "-DLAYERS=${encoded}"
            -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
    COMMENT "Checking that includes follow the layers"
    VERBATIM)
  foreach(entry ${layers})
    string(REGEX REPLACE "=.*" "" name "${entry}")
    add_dependencies(zephra_${name} check_layers)
  endforeach()
endfunction()
