# The layers of the native side as libraries whose include roots hold nothing above
# them. Every source names its includes from src/ ("core/json.hpp"), but no target
# sees src/ itself: each layer gets a root in the build folder with one link, to its
# own folder, and sees the roots of the layers it links. An include of a layer it
# does not link (one above it) finds no file and does not compile.
#
#   vpm_layer(<target> <folder under src/> [PUBLIC <deps>...] [PRIVATE <deps>...]
#             [ONLY <globs relative to the folder>...])
#
# Without ONLY, every .cpp under the folder is the layer's.
function(vpm_layer target folder)
  cmake_parse_arguments(PARSE_ARGV 2 LAYER "" "" "PUBLIC;PRIVATE;ONLY")
  set(source_dir ${CMAKE_SOURCE_DIR}/src/${folder})
  set(root ${CMAKE_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${source_dir} ${root}/${folder} SYMBOLIC)
  endif()
  if(LAYER_ONLY)
    set(globs)
    foreach(glob IN LISTS LAYER_ONLY)
      list(APPEND globs ${source_dir}/${glob})
    endforeach()
    file(GLOB sources CONFIGURE_DEPENDS ${globs})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${source_dir}/*.cpp)
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PUBLIC ${LAYER_PUBLIC} PRIVATE ${LAYER_PRIVATE})
endfunction()
