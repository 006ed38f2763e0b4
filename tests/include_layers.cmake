# Fails when a file under src/ includes a project header from a folder above its own layer.
# Layers, top-down: driver > multipage > convert, inspect > imaging > core > platform, where
# imaging (what only the run-time-loaded module uses) is reached from convert alone: the
# executable's own layers never include it. batch stands beside driver at the top, runs the
# program as a child and uses only the platform layer.
# Run as: cmake -DSOURCE_DIR=<repository> -P include_layers.cmake
cmake_minimum_required(VERSION 3.24)
set(allowed_platform platform)
set(allowed_core core platform)
set(allowed_imaging imaging core platform)
set(allowed_inspect inspect core platform)
set(allowed_convert convert imaging core platform)
set(allowed_multipage multipage convert core platform)
set(allowed_driver driver multipage convert inspect core platform)
set(allowed_batch batch platform)

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
set(violations "")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" layer "${source}")
  if(NOT DEFINED allowed_${layer})
    string(APPEND violations "  src/${source}: not in a known layer\n")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/src/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
    string(REGEX MATCH "^[^/]+" target "${header}")
    if(NOT header MATCHES "/" OR NOT target IN_LIST allowed_${layer})
      string(APPEND violations "  src/${source} (${layer}) includes \"${header}\"\n")
    endif()
  endforeach()
endforeach()
if(violations)
  message(FATAL_ERROR "Includes that point up or sideways:\n${violations}")
endif()
list(LENGTH sources checked)
message(STATUS "${checked} files, every include points down")
